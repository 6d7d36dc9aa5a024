/*
 * Runs one HTTP request at a time, synchronously on the calling thread, through the bounded
 * client, keeping the reply body in memory. transfer() enforces a byte ceiling, a time limit and
 * the thread's interruption flag through the client's handlers, and records which of them ended
 * the request. runRequest then turns the outcome into the callback's code and message, in a fixed
 * order: a limit of ours, then a client error, then the HTTP status, then the envelope check.
 * getWithEventLoop uses the same path but drops every failure to an empty string.
 */
#include "http_client.h"

#include "http_transfer.h"
#include "update_reply.h"

#include <QElapsedTimer>
#include <QNetworkReply>
#include <QThread>
#include <QUrl>

#include <algorithm>
#include <cstring>
#include <memory>

namespace {

// Finished means none of the limits kept here ended the request; the client may still report an
// error or an error status.
enum class Wait { Finished, TimedOut, Interrupted, TooLarge, Encoded };

// Gives an empty message for Finished, since that outcome needs no message of its own.
QString waitMessage(Wait outcome, const QString& encoding) {
    switch (outcome) {
    case Wait::TimedOut: return QStringLiteral("request timeout");
    case Wait::Interrupted: return QStringLiteral("request interrupted");
    case Wait::Encoded: return QStringLiteral("reply encoded as %1, not as asked").arg(encoding);
    case Wait::TooLarge: return QStringLiteral("reply too large");
    case Wait::Finished: break;
    }
    return QString();
}

// outcome is set by the handlers or just after the transfer; error is the client's own report and
// is kept separately.
struct Reply {
    Wait outcome = Wait::Finished;
    int status = 0;
    QString encoding;
    QString error;
    QByteArray body;
};

// One request on the calling thread through the bounded client. The limits are kept
// here rather than by the client, whose end would not say which one ended it.
Reply transfer(const nimbo::HttpRequest& request, int timeoutMs, qint64 maxBytes) {
    Reply reply;
    // Taken once, so shouldStop watches the thread that called transfer, which is the thread the
    // request runs on.
    QThread* const thread = QThread::currentThread();
    QElapsedTimer clock;
    clock.start();
    nimbo::HttpHandlers handlers;
    // Refuses a chunk that would take the body past maxBytes. With 1,048,000 bytes held and a
    // ceiling of 1,048,576, a 1,000-byte chunk ends the request as TooLarge, and the chunk is not
    // kept.
    handlers.sink = [&](const char* data, size_t size) {
        if (reply.body.size() + qint64(size) > maxBytes) {
            reply.outcome = Wait::TooLarge;
            return false;
        }
        reply.body.append(data, int(size));
        return true;
    };
    // Interruption is checked before the clock, so an interrupted thread that is also past its
    // time reports Interrupted. Once an outcome is set it stays set, so every later call also asks
    // to stop.
    handlers.shouldStop = [&] {
        if (thread->isInterruptionRequested())
            reply.outcome = Wait::Interrupted;
        else if (clock.elapsed() >= timeoutMs)
            reply.outcome = Wait::TimedOut;
        return reply.outcome != Wait::Finished;
    };
    const nimbo::HttpResult r = nimbo::httpTransfer(request, nimbo::HttpLimits{-1, 0, 0}, handlers);
    // An encoded reply counts as Encoded whatever else ended it, even a time-out or TooLarge.
    if (!r.contentEncoding.isEmpty()) {
        reply.outcome = Wait::Encoded;
        reply.encoding = r.contentEncoding;
    } else if (reply.outcome == Wait::Finished && r.contentLength > maxBytes) {
        reply.outcome = Wait::TooLarge;
    }
    reply.status = r.status;
    reply.error = r.error;
    return reply;
}

// The error Qt's own client reports for an HTTP status, so that the log reads the
// same whichever client asked.
QNetworkReply::NetworkError errorOfStatus(int status) {
    // Statuses not listed fall to UnknownServerError for 5xx and UnknownContentError for 4xx.
    // Everything else is NoError: 502 gives UnknownServerError, while 302 or 0 gives NoError and
    // its body goes on to the envelope check.
    switch (status) {
    case 400: return QNetworkReply::ProtocolInvalidOperationError;
    case 401: return QNetworkReply::AuthenticationRequiredError;
    case 403: return QNetworkReply::ContentAccessDenied;
    case 404: return QNetworkReply::ContentNotFoundError;
    case 405: return QNetworkReply::ContentOperationNotPermittedError;
    case 407: return QNetworkReply::ProxyAuthenticationRequiredError;
    case 409: return QNetworkReply::ContentConflictError;
    case 410: return QNetworkReply::ContentGoneError;
    case 418: return QNetworkReply::ProtocolInvalidOperationError;
    case 500: return QNetworkReply::InternalServerError;
    case 501: return QNetworkReply::OperationNotImplementedError;
    case 503: return QNetworkReply::ServiceUnavailableError;
    default: break;
    }
    if (status >= 500)
        return QNetworkReply::UnknownServerError;
    if (status >= 400)
        return QNetworkReply::UnknownContentError;
    return QNetworkReply::NoError;
}

} // namespace

void HttpClient::runRequest(const QString& url, const QByteArray& body, const QMap<QString, QString>& headers, int verb,
                            const Callback& callback) const {
    // With an empty url no request is made, and the callback still gets code -1, an empty message
    // and null data.
    int code = -1;
    QString message;
    QJsonValue data;
    if (!url.isEmpty()) {
        nimbo::HttpRequest request;
        request.url = QUrl(url, QUrl::TolerantMode);
        // Caller headers are appended after this one rather than replacing it.
        request.headers = {{"Content-Type", "application/json"}};
        for (auto it = headers.cbegin(); it != headers.cend(); ++it)
            request.headers.append({it.key().toUtf8(), it.value().toUtf8()});
        // Any verb number not listed, including Get, becomes GET.
        switch (verb) {
        case Post: request.method = "POST"; break;
        case Put: request.method = "PUT"; break;
        case Delete: request.method = "DELETE"; break;
        default: request.method = "GET"; break;
        }
        // Only POST and PUT send a body; for GET and DELETE a given body is ignored.
        if (verb == Post || verb == Put) {
            // The read position lives in a shared counter, so every copy of the reader advances
            // the same one.
            auto at = std::make_shared<qint64>(0);
            request.body.size = body.size();
            // Each call gives at most room bytes from the current position. A 10-byte body read
            // with room 4 yields 4, 4, 2 and then 0.
            request.body.read = [body, at](char* buffer, qint64 room) {
                const qint64 n = std::min(room, qint64(body.size()) - *at);
                std::memcpy(buffer, body.constData() + *at, size_t(n));
                *at += n;
                return n;
            };
        }
        const Reply reply = transfer(request, timeoutMs_, kMaxReplyBytes);
        // When a limit of ours ended the request, the code stays -1.
        if (reply.outcome != Wait::Finished) {
            message = waitMessage(reply.outcome, reply.encoding);
        } else if (!reply.error.isEmpty()) {
            code = QNetworkReply::UnknownNetworkError;
            message = reply.error;
        } else if (errorOfStatus(reply.status) != QNetworkReply::NoError) {
            code = errorOfStatus(reply.status);
            // The URL in the message leaves out the query and any user info.
            message = QStringLiteral("Error transferring %1 - server replied: HTTP %2")
                          .arg(request.url.toString(QUrl::RemoveQuery | QUrl::RemoveUserInfo))
                          .arg(reply.status);
        } else {
            code = nimbo::checkReply(reply.body, style_, &message, &data);
        }
    }
    callback(code, message, data);
}

// Any limit reached, client error or error status gives an empty string, so a caller cannot tell
// an empty body from a failure.
QString HttpClient::getWithEventLoop(const QString& url, int timeoutMs) {
    nimbo::HttpRequest request;
    request.url = QUrl(url, QUrl::TolerantMode);
    const Reply reply = transfer(request, timeoutMs, kMaxReplyBytes);
    if (reply.outcome != Wait::Finished || !reply.error.isEmpty() ||
        errorOfStatus(reply.status) != QNetworkReply::NoError)
        return QString();
    return nimbo::textUpToNul(reply.body);
}
