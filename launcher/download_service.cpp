#include "download_service.h"

#include "http_transfer.h"

#include <QDebug>
#include <QFile>
#include <QTimer>

#include <atomic>

// One download, shared by the service and the thread that runs it.
struct DownloadService::Transfer {
    std::atomic<bool> stop{false};
    std::atomic<bool> progressQueued{false};
    std::atomic<qint64> received{0};
    std::atomic<qint64> total{-1};
    // Opened by the service, then written and closed by the transfer's thread only.
    QFile file;
    // Written by the transfer's thread; read by the service once it has joined it.
    nimbo::HttpResult result;
    QString endReason; // a limit of ours that ended it, for the log
    qint64 written = 0;
    bool writeFailed = false;
};

namespace {

// A package is taken whole only when its end can be told from a cut: by its length,
// or by the last of its chunks. Without either, the host's closing the connection is
// all that ends it, which a cut connection does as well; such an answer, or any other
// than 200, is refused at its headers rather than written to the ceiling first.
QString refusedAtHeaders(const nimbo::HttpResult& head) {
    if (head.status != 200)
        return QStringLiteral("HTTP status %1").arg(head.status);
    if (head.contentLength < 0 && !head.chunked)
        return QStringLiteral("neither a length nor chunks: its end could not be told from a cut");
    return QString();
}

} // namespace

DownloadService::DownloadService(QObject* parent, const QUrl& url, const QString& filePath, bool allowPlainHttp,
                                 const Limits& limits)
    : QObject(parent), url_(url), filePath_(filePath), allowPlainHttp_(allowPlainHttp), limits_(limits) {
    start();
}

DownloadService::~DownloadService() {
    // Ended before its end (the window went away): the file is incomplete.
    if (transfer_) {
        stop();
        QFile::remove(filePath_);
    }
}

void DownloadService::restartDownload() {
    stop();
    start();
}

void DownloadService::start() {
    succeeded_ = false;
    lastBytesReceived_ = 0;
    if (QFile::exists(filePath_))
        QFile::remove(filePath_);

    const QString scheme = url_.scheme().toLower();
    if (!url_.isValid() || url_.host().isEmpty() ||
        !(scheme == QLatin1String("https") || (allowPlainHttp_ && scheme == QLatin1String("http")))) {
        failBeforeRequest(QStringLiteral("refused package address (HTTPS only): ") + url_.toString());
        return;
    }
    auto transfer = std::make_shared<Transfer>();
    transfer->file.setFileName(filePath_);
    if (!transfer->file.open(QIODevice::WriteOnly | QIODevice::Append)) {
        failBeforeRequest(QStringLiteral("cannot open ") + filePath_);
        return;
    }
    transfer_ = transfer;
    lastTime_.start();
    // A host that stops sending, or sends a byte now and then, would otherwise hold
    // the road, and the main client's start, for ever; the ceiling keeps it from
    // filling the disk.
    thread_ = std::thread([this, transfer, url = url_, limits = limits_] {
        Transfer& t = *transfer;
        QElapsedTimer clock;
        clock.start();
        nimbo::HttpHandlers handlers;
        handlers.judgeHeaders = &refusedAtHeaders;
        handlers.sink = [&](const char* data, size_t size) {
            if (t.written + qint64(size) > limits.maxBytes) {
                t.endReason = QStringLiteral("more than the ceiling of %1 bytes").arg(limits.maxBytes);
                return false;
            }
            if (t.file.write(data, qint64(size)) != qint64(size)) {
                t.writeFailed = true;
                return false;
            }
            t.written += qint64(size);
            return true;
        };
        handlers.progress = [&](qint64 received, qint64 total) {
            t.received = received;
            t.total = total;
            // One hand-over at a time: a held GUI thread gathers no queue of them.
            if (!t.progressQueued.exchange(true))
                QMetaObject::invokeMethod(
                    this, [this, transfer] { onProgress(transfer); }, Qt::QueuedConnection);
        };
        handlers.shouldStop = [&] {
            if (!t.stop && t.endReason.isEmpty() && clock.elapsed() >= limits.deadlineMs)
                t.endReason = QStringLiteral("not done within %1 s").arg(limits.deadlineMs / 1000);
            return t.stop || !t.endReason.isEmpty();
        };
        nimbo::HttpRequest request;
        request.url = url;
        t.result = nimbo::httpTransfer(request, nimbo::HttpLimits{limits.maxBytes, limits.stallMs, 0}, handlers);
        if (!t.file.flush())
            t.writeFailed = true;
        t.file.close();
        QMetaObject::invokeMethod(
            this, [this, transfer] { onEnd(transfer); }, Qt::QueuedConnection);
    });
}

void DownloadService::stop() {
    if (transfer_)
        transfer_->stop = true;
    if (thread_.joinable())
        thread_.join();
    transfer_.reset();
}

void DownloadService::onProgress(const std::shared_ptr<Transfer>& transfer) {
    if (transfer != transfer_)
        return; // from a transfer stopped since
    transfer->progressQueued = false;
    on_downloadProgress(transfer->received, transfer->total);
}

void DownloadService::onEnd(const std::shared_ptr<Transfer>& transfer) {
    if (transfer != transfer_)
        return;
    thread_.join();
    transfer_.reset();
    const Transfer& t = *transfer;
    const nimbo::HttpResult& r = t.result;
    // A reason of ours first: the client's own for the same end is only that the
    // sink or the caller ended it.
    if (!t.endReason.isEmpty())
        qCritical().noquote() << "[DownloadService]: download given up:" << t.endReason;
    else if (t.writeFailed)
        qCritical().noquote() << "[DownloadService]: writing" << filePath_ << "failed";
    else if (!r.error.isEmpty())
        qCritical().noquote() << "[DownloadService]: download given up:" << r.error;
    else if (r.contentLength >= 0 && r.contentLength != t.written)
        qCritical().noquote() << "[DownloadService]: length" << t.written << "of announced" << r.contentLength;
    else
        succeeded_ = true;
    if (!succeeded_)
        QFile::remove(filePath_);
    emit sig_finished();
}

void DownloadService::failBeforeRequest(const QString& why) {
    qCritical().noquote() << "[DownloadService]:" << why;
    QTimer::singleShot(0, this, [this] { emit sig_finished(); });
}

void DownloadService::on_downloadProgress(qint64 bytesReceived, qint64 bytesTotal) {
    const qint64 elapsed = lastTime_.elapsed();
    const qint64 bytesPerSecond = elapsed > 0 ? (bytesReceived - lastBytesReceived_) * 1000 / elapsed : 0;
    const qint64 total = bytesTotal + resumeOffset_;
    // Without a known length there is no percentage to give.
    const qint64 percent = total > 0 ? (bytesReceived + resumeOffset_) * 100 / total : 0;
    emit progress(bytesReceived + resumeOffset_, total, double(bytesPerSecond) * 8 / 1048576.0, double(percent),
                  double(elapsed));
    lastTime_.restart();
    lastBytesReceived_ = bytesReceived;
}
