#include "file_upload.h"

#include "network_trust.h"
#include "upload_request.h"

#include <QDebug>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QHttpMultiPart>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>

#include <algorithm>
#include <memory>
#include <vector>

namespace tollis {

void FileUploadService::uploadFiles(const QMap<QString, QString>& params, const QMap<QString, QString>& files,
                                    const QUrl& url) {
    auto* multi = new QHttpMultiPart(QHttpMultiPart::FormDataType);
    for (auto it = params.cbegin(); it != params.cend(); ++it) {
        QHttpPart part;
        part.setHeader(QNetworkRequest::ContentDispositionHeader,
                       QVariant(QStringLiteral("form-data; name=\"%1\"").arg(it.key())));
        part.setBody(it.value().toUtf8());
        multi->append(part);
    }
    for (auto it = files.cbegin(); it != files.cend(); ++it) {
        const QString path = it.value();
        if (!QFileInfo(path).isFile()) {
            qDebug().noquote() << path << "does not exist";
            continue;
        }
        auto* file = new QFile(path, multi); // the body streams from it; freed with the body
        if (!file->open(QIODevice::ReadOnly)) {
            qDebug().noquote() << "can't open the file:" << path;
            delete file;
            continue;
        }
        QHttpPart part;
        part.setHeader(QNetworkRequest::ContentTypeHeader, QVariant(QStringLiteral("application/x-7z-compressed")));
        part.setHeader(
            QNetworkRequest::ContentDispositionHeader,
            QVariant(
                QStringLiteral("form-data; name=\"%1\"; filename=\"%2\";").arg(it.key(), QFileInfo(path).fileName())));
        part.setBodyDevice(file);
        multi->append(part);
    }

    QNetworkRequest request(url);
    applyTrust(request);
    QNetworkAccessManager manager;
    QNetworkReply* reply = manager.post(request, multi);
    multi->setParent(reply);

    qint64 sent = 0;
    UploadStallCheck stall;
    QString endReason;
    QEventLoop loop;
    connect(reply, &QNetworkReply::uploadProgress, this, [&](qint64 bytesSent, qint64 bytesTotal) {
        // Qt reports (0, 0) once the body is out; that is no step back for the watchdog.
        sent = std::max(sent, bytesSent);
        qDebug().noquote() << "upload progress" << bytesSent << bytesTotal;
        if (listener_)
            listener_->uploadProgress(bytesSent, bytesTotal, tag_);
    });
    connect(reply, &QNetworkReply::downloadProgress, this, [&](qint64 received, qint64) {
        if (received <= kMaxUploadReplyBytes || !endReason.isEmpty())
            return;
        endReason = QStringLiteral("upload reply too large");
        loop.quit();
    });
    connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);

    // The stall check runs every period: no progress since the last check ends it.
    QElapsedTimer sinceCheck;
    sinceCheck.start();
    QTimer watch;
    watch.setInterval(100);
    connect(&watch, &QTimer::timeout, this, [&] {
        if (cancel_) {
            endReason = QStringLiteral("stopped");
        } else if (sinceCheck.elapsed() >= limits_.uploadStallMs) {
            sinceCheck.restart();
            if (!stall.stalled(sent))
                return;
            endReason = QStringLiteral("upload file rerquest timeout");
        } else {
            return;
        }
        loop.quit();
    });
    watch.start();
    loop.exec();
    watch.stop();

    if (!endReason.isEmpty()) {
        reply->disconnect(this);
        reply->abort();
        qCritical().noquote() << endReason << loggableUrl(url);
        // A reply past the ceiling is the service failing, as a silent one is.
        if (listener_)
            listener_->uploadFinished(false, tag_, -1, QStringLiteral("请求超时，请稍后重试"));
    } else {
        const QByteArray body = reply->readAll();
        const UploadReply parsed = parseUploadReply(body);
        bool success = true;
        if (reply->error() != QNetworkReply::NoError) {
            qWarning().noquote() << "upload error" << reply->error() << reply->errorString() << loggableUrl(url);
            success = false;
        }
        int code = parsed.code;
        if (success && !parsed.valid) {
            // The transfer went through but the service did not answer as it must:
            // that is the service's failure, not a success.
            success = false;
            code = -1;
        }
        if (listener_)
            listener_->uploadFinished(success, tag_, code, parsed.text);
    }
    delete reply; // frees the body and its files with it
}

} // namespace tollis
