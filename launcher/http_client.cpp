#include "http_client.h"

#include "body_encoding.h"
#include "update_reply.h"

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
    if (!url.isEmpty()) {
        QNetworkRequest request(QUrl(url, QUrl::TolerantMode));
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
            message =
                outcome == Wait::TimedOut      ? QStringLiteral("request timeout")
                : outcome == Wait::Interrupted ? QStringLiteral("request interrupted")
                : outcome == Wait::Encoded
                    ? QStringLiteral("reply encoded as %1, not as asked").arg(nimbo::unaskedContentEncoding(*reply))
                    : QStringLiteral("reply too large");
        }
        delete reply;
    }
    callback(code, message, data);
}

QString HttpClient::getWithEventLoop(const QString& url, int timeoutMs) {
    QNetworkAccessManager manager;
    QNetworkRequest request(QUrl(url, QUrl::TolerantMode));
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
