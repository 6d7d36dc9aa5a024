/*
 * Downloads one file over HTTP straight to disk through the bounded client, then decides whether
 * the file stands. downloadFile opens the target, has the sink lambda write each body chunk while
 * it counts written_, passes progress on to the listener and polls the shared cancel flag. finish
 * then flushes, closes and judges the file, removes it on any failure and sends the one
 * downloadFinished report. written_ and writeFailed_ carry what the sink saw over to finish.
 */
#include "file_download.h"

#include "http_transfer.h"

#include <QDebug>
#include <QUrl>

namespace tollis {

FileDownloadService::FileDownloadService(const TimeLimits& limits, const CancelFlag& cancel)
    : limits_(limits), cancel_(cancel) {}

void FileDownloadService::downloadFile(const QString& url, const QString& filePath) {
    // This early return is the one path that sends no listener report at all.
    if (url.isEmpty() || filePath.isEmpty())
        return;
    url_ = url;
    filePath_ = filePath;
    file_.setFileName(filePath);
    // Truncate keeps bytes left by an earlier attempt out of the count. If the file cannot be
    // opened, failure is reported at once and nothing needs removing.
    if (!file_.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        if (listener_)
            listener_->downloadFinished(false, url, filePath);
        return;
    }
    const nimbo::HttpResult result = nimbo::httpGet(
        QUrl(url_, QUrl::TolerantMode), {},
        {limits_.downloadMaxBytes, limits_.downloadStallMs, limits_.downloadTotalMs},
        [this](const char* data, size_t size) {
            // Returning false makes the client stop the transfer. The flag lets finish blame the
            // file rather than the network.
            if (file_.write(data, qint64(size)) != qint64(size)) {
                writeFailed_ = true;
                return false;
            }
            written_ += qint64(size);
            return true;
        },
        [this](qint64 received, qint64 total) { downloadProgress(received, total); },
        [this] { return cancel_.load(); });
    // A write that failed is the file's fault, said as such by the verdict.
    const bool whole = result.error.isEmpty() || writeFailed_;
    finish(whole, result.status, result.contentLength);
    // A 404 whose body arrived whole passes as whole but is logged here as "status 404", since the
    // client reported no error.
    if (!whole || result.status >= 400) {
        qCritical().noquote() << url_ << "file down load error"
                              << (result.error.isEmpty() ? QStringLiteral("status %1").arg(result.status)
                                                         : result.error);
    }
}

void FileDownloadService::downloadProgress(qint64 bytesReceived, qint64 bytesTotal) {
    if (listener_)
        listener_->downloadProgress(bytesReceived, bytesTotal, url_);
}

void FileDownloadService::finish(bool transferWhole, int status, qint64 announced) {
    // The flush result counts because buffered bytes may still fail to reach the disk. close runs
    // whatever the verdict, so a failed file can be removed.
    const bool flushed = file_.flush();
    file_.close();
    bool success = transferWhole && status == 200;
    // Before the length: a write that failed ends the transfer at once.
    if (success && (writeFailed_ || !flushed)) {
        qCritical().noquote() << filePath_ << "could not be written whole";
        success = false;
    }
    // Example: Content-Length 1000 with 998 bytes written fails. A reply with no Content-Length
    // (announced -1) fails as well, even when complete.
    if (success && (announced < 0 || announced != written_)) {
        qCritical().noquote() << url_ << "incomplete download:" << written_ << "of"
                              << (announced >= 0 ? QString::number(announced) : QStringLiteral("unknown"));
        success = false;
    }
    if (!success) {
        // Status 0 means no status was read, so only a real non-200 answer is logged.
        if (status != 200 && status != 0)
            qCritical().noquote() << url_ << "answered with status" << status;
        // No caller finds a partial or wrong file on disk after a failed download.
        QFile::remove(filePath_);
    }
    if (listener_)
        listener_->downloadFinished(success, url_, filePath_);
}

} // namespace tollis
