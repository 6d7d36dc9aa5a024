/*
 * Sends one multipart POST of text parameters and files and turns its end into one uploadFinished
 * report. uploadFiles builds the whole body in memory, then runs the transfer with three handlers
 * that share local state. uploadProgress records the bytes sent, the sink buffers the reply, and
 * shouldStop checks the cancel flag and, once per stall period, the UploadStallCheck. A stop, a
 * stall or a refused reply reports failure with code -1. Otherwise the HTTP status and the parsed
 * reply decide.
 */
#include "file_upload.h"

#include "http_transfer.h"
#include "multipart_body.h"
#include "upload_request.h"

#include <QDebug>
#include <QElapsedTimer>
#include <QFileInfo>

namespace tollis {

void FileUploadService::uploadFiles(const QMap<QString, QString>& params, const QMap<QString, QString>& files,
                                    const QUrl& url) {
    MultipartBody multipart;
    for (auto it = params.cbegin(); it != params.cend(); ++it)
        multipart.addText(it.key(), it.value().toUtf8());
    for (auto it = files.cbegin(); it != files.cend(); ++it) {
        const QString path = it.value();
        // A missing or unreadable file only costs its own part; the upload still goes ahead with
        // the rest.
        if (!QFileInfo(path).isFile())
            qDebug().noquote() << path << "does not exist";
        else if (!multipart.addFile(it.key(), path))
            qDebug().noquote() << "can't open the file:" << path;
    }

    nimbo::HttpRequest request;
    request.url = url;
    request.method = "POST";
    request.headers = {{"Content-Type", multipart.contentType()}};
    request.body = multipart.body();

    qint64 sent = 0;
    UploadStallCheck stall;
    QString endReason;
    QByteArray replyBytes;
    // The stall check runs every period: no progress since the last check ends it.
    QElapsedTimer sinceCheck;
    sinceCheck.start();
    nimbo::HttpHandlers handlers;
    handlers.uploadProgress = [&](qint64 bytesSent, qint64 bytesTotal) {
        sent = bytesSent;
        qDebug().noquote() << "upload progress" << bytesSent << bytesTotal;
        if (listener_)
            listener_->uploadProgress(bytesSent, bytesTotal, tag_);
    };
    handlers.sink = [&](const char* data, size_t size) {
        replyBytes.append(data, int(size));
        return true;
    };
    handlers.shouldStop = [&] {
        // Cancel is checked first, so a stopped upload reports "stopped" even when it has also
        // stalled.
        if (cancel_) {
            endReason = QStringLiteral("stopped");
        } else if (sinceCheck.elapsed() >= limits_.uploadStallMs) {
            sinceCheck.restart();
            if (stall.stalled(sent))
                endReason = QStringLiteral("upload file rerquest timeout");
        }
        return !endReason.isEmpty();
    };
    const nimbo::HttpResult result =
        nimbo::httpTransfer(request, nimbo::HttpLimits{kMaxUploadReplyBytes, 0, 0}, handlers);

    // These endings give the listener a fixed message rather than anything the server sent.
    if (!endReason.isEmpty() || result.refused) {
        // A reply past the ceiling, encoded or with headers that do not end is the
        // service failing, as a silent one is.
        qCritical().noquote() << (endReason.isEmpty() ? QStringLiteral("upload reply refused: ") + result.error
                                                      : endReason)
                              << loggableUrl(url);
        if (listener_)
            listener_->uploadFinished(false, tag_, -1, QStringLiteral("请求超时，请稍后重试"));
        return;
    }
    // The reply is parsed even when the status failed, so the server's code and text still reach
    // the listener.
    const UploadReply parsed = parseUploadReply(replyBytes);
    bool success = true;
    // Example: a 500 carrying a valid JSON envelope reports failure, with that envelope's code and
    // text.
    if (!result.error.isEmpty() || result.status < 200 || result.status >= 300) {
        qWarning().noquote() << "upload error"
                             << (result.error.isEmpty() ? QStringLiteral("HTTP status %1").arg(result.status)
                                                        : result.error)
                             << loggableUrl(url);
        success = false;
    }
    int code = parsed.code;
    if (success && !parsed.valid) {
        // The transfer went through but the service did not answer as it must:
        // that is the service's failure, not a success.
        success = false;
        // -1 matches the code used for stopped, stalled and refused uploads above.
        code = -1;
    }
    if (listener_)
        listener_->uploadFinished(success, tag_, code, parsed.text);
}

} // namespace tollis
