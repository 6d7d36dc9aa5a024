#include "http_client.h"

#include "body_encoding.h"
#include "plain_http_get.h"
#include "update_reply.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QThread>
#include <QTimer>
#include <QUrl>

#include <memory>

namespace {

enum class Wait { Finished, TimedOut, Interrupted, TooLarge, Encoded };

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

// Over plain HTTP Qt reads one chunk of a chunked reply whole, inside its network
// thread, for as long as the host keeps bytes waiting: no ceiling or read buffer
// applies before it hands any of it on. Such GETs go through the bounded client
// (nimbo::isPlainHttp).

struct PlainReply {
    Wait outcome = Wait::Finished;
    int status = 0;
    QString encoding;
    QString error;
    QByteArray body;
};

// One GET on the calling thread with the same ends as waitForReply. The limits are
// kept here rather than by the GET itself, whose end would not say which one ended it.
PlainReply plainGet(const QUrl& url, const QList<QPair<QByteArray, QByteArray>>& headers, int timeoutMs,
                    qint64 maxBytes) {
    PlainReply reply;
    QThread* const thread = QThread::currentThread();
    QElapsedTimer clock;
    clock.start();
    const nimbo::PlainGetResult r = nimbo::plainHttpGet(
        url, headers, nimbo::PlainGetLimits{-1, 0, 0},
        [&](const char* data, size_t size) {
            if (reply.body.size() + qint64(size) > maxBytes) {
                reply.outcome = Wait::TooLarge;
                return false;
            }
            reply.body.append(data, int(size));
            return true;
        },
        {},
        [&] {
            if (thread->isInterruptionRequested())
                reply.outcome = Wait::Interrupted;
            else if (clock.elapsed() >= timeoutMs)
                reply.outcome = Wait::TimedOut;
            return reply.outcome != Wait::Finished;
        });
    if (!r.contentEncoding.isEmpty()) {
        reply.outcome = Wait::Encoded;
        reply.encoding = r.contentEncoding;
    }
    reply.status = r.status;
    reply.error = r.error;
    return reply;
}

// The error Qt's own client reports for an HTTP status, so that the log reads the
// same whichever client asked.
QNetworkReply::NetworkError errorOfStatus(int status) {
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

// Runs a local event loop until the reply finishes, the limit runs out, the thread
// is asked to stop, the reply grows past maxBytes (counted as the host sent them),
// or it comes encoded although the request asked for it as it is.
Wait waitForReply(QNetworkReply* reply, int timeoutMs, qint64 maxBytes) {
    if (reply->isFinished())
        return Wait::Finished;
    QEventLoop loop;
    Wait outcome = Wait::Finished;
    QTimer limit;
    limit.setSingleShot(true);
    QObject::connect(&limit, &QTimer::timeout, &loop, [&] {
        outcome = Wait::TimedOut;
        loop.quit();
    });
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (QThread::currentThread()->isInterruptionRequested()) {
            outcome = Wait::Interrupted;
            loop.quit();
        }
    });
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    QObject::connect(reply, &QNetworkReply::metaDataChanged, &loop, [&] {
        if (!nimbo::unaskedContentEncoding(*reply).isEmpty()) {
            outcome = Wait::Encoded;
            loop.quit();
        }
    });
    QObject::connect(reply, &QNetworkReply::downloadProgress, &loop, [&](qint64 received, qint64) {
        if (received > maxBytes) {
            outcome = Wait::TooLarge;
            loop.quit();
        }
    });
    limit.start(timeoutMs);
    poll.start(50);
    loop.exec();
    return outcome;
}

} // namespace

void HttpClient::runRequest(const QString& url, const QByteArray& body, const QMap<QString, QString>& headers, int verb,
                            const Callback& callback) const {
    int code = -1;
    QString message;
    QJsonValue data;
    const QUrl address(url, QUrl::TolerantMode);
    if (!url.isEmpty() && verb == Get && nimbo::isPlainHttp(address)) {
        QList<QPair<QByteArray, QByteArray>> raw{{"Content-Type", "application/json"}};
        for (auto it = headers.cbegin(); it != headers.cend(); ++it)
            raw.append({it.key().toUtf8(), it.value().toUtf8()});
        const PlainReply reply = plainGet(address, raw, timeoutMs_, kMaxReplyBytes);
        if (reply.outcome != Wait::Finished) {
            message = waitMessage(reply.outcome, reply.encoding);
        } else if (!reply.error.isEmpty()) {
            code = QNetworkReply::UnknownNetworkError;
            message = reply.error;
        } else if (errorOfStatus(reply.status) != QNetworkReply::NoError) {
            code = errorOfStatus(reply.status);
            message = QStringLiteral("Error transferring %1 - server replied: HTTP %2")
                          .arg(address.toString())
                          .arg(reply.status);
        } else {
            code = nimbo::checkReply(reply.body, style_, &message, &data);
        }
    } else if (!url.isEmpty()) {
        QNetworkRequest request(address);
        request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
        for (auto it = headers.cbegin(); it != headers.cend(); ++it)
            request.setRawHeader(it.key().toUtf8(), it.value().toUtf8());
        nimbo::askForBodyAsSent(request);

        QNetworkAccessManager manager;
        QNetworkReply* reply = nullptr;
        switch (verb) {
        case Post: reply = manager.post(request, body); break;
        case Put: reply = manager.put(request, body); break;
        case Delete: reply = manager.deleteResource(request); break;
        default: reply = manager.get(request); break;
        }
        const Wait outcome = waitForReply(reply, timeoutMs_, kMaxReplyBytes);
        if (outcome == Wait::Finished) {
            if (reply->error() != QNetworkReply::NoError) {
                code = reply->error();
                message = reply->errorString();
            } else {
                code = nimbo::checkReply(reply->readAll(), style_, &message, &data);
            }
        } else {
            reply->abort();
            message = waitMessage(outcome, nimbo::unaskedContentEncoding(*reply));
        }
        delete reply;
    }
    callback(code, message, data);
}

QString HttpClient::getWithEventLoop(const QString& url, int timeoutMs) {
    const QUrl address(url, QUrl::TolerantMode);
    if (nimbo::isPlainHttp(address)) {
        const PlainReply reply = plainGet(address, {}, timeoutMs, kMaxReplyBytes);
        if (reply.outcome != Wait::Finished || !reply.error.isEmpty() ||
            errorOfStatus(reply.status) != QNetworkReply::NoError)
            return QString();
        return nimbo::textUpToNul(reply.body);
    }
    QNetworkAccessManager manager;
    QNetworkRequest request(address);
    nimbo::askForBodyAsSent(request);
    std::unique_ptr<QNetworkReply> reply(manager.get(request));
    if (waitForReply(reply.get(), timeoutMs, kMaxReplyBytes) != Wait::Finished) {
        reply->abort();
        return QString();
    }
    if (reply->error() != QNetworkReply::NoError)
        return QString();
    return nimbo::textUpToNul(reply->readAll());
}
