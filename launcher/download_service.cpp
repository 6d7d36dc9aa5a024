#include "download_service.h"

#include "body_encoding.h"
#include "plain_http_get.h"

#include <QDebug>
#include <QMetaEnum>
#include <QNetworkRequest>
#include <QTimer>

#include <atomic>

// One plain-HTTP download, shared by the service and the thread that runs it.
struct DownloadService::PlainTransfer {
    std::atomic<bool> stop{false};
    std::atomic<bool> progressQueued{false};
    std::atomic<bool> announcedPastCeiling{false};
    std::atomic<qint64> received{0};
    std::atomic<qint64> total{-1};
    // Opened by the service, then written and closed by the transfer's thread only.
    QFile file;
    // Written by the transfer's thread; read by the service once it has joined it.
    nimbo::PlainGetResult result;
    qint64 written = 0;
    bool overCeiling = false;
    bool pastDeadline = false;
    bool writeFailed = false;
};

DownloadService::DownloadService(QObject* parent, const QUrl& url, const QString& filePath, bool allowPlainHttp,
                                 const Limits& limits)
    : QObject(parent), url_(url), filePath_(filePath), file_(filePath), allowPlainHttp_(allowPlainHttp),
      limits_(limits), deadline_(new QTimer(this)) {
    qRegisterMetaType<QNetworkReply::NetworkError>("QNetworkReply::NetworkError");
    deadline_->setSingleShot(true);
    // Every byte resets the stall limit: a host that sends one now and then would
    // hold the road for as long as it liked without this.
    connect(deadline_, &QTimer::timeout, this,
            [this] { endEarly(QStringLiteral("not done within %1 s").arg(limits_.deadlineMs / 1000)); });
    start();
}

DownloadService::~DownloadService() {
    // Ended before its end (the window went away): the file is incomplete.
    if (plain_) {
        stopPlain();
        QFile::remove(filePath_);
    }
    if (reply_) {
        reply_->disconnect(this);
        reply_->abort();
        delete reply_;
        reply_ = nullptr;
        discardFile();
    }
}

void DownloadService::restartDownload() {
    stopPlain();
    if (reply_) {
        reply_->disconnect(this);
        reply_->abort();
        reply_->deleteLater();
        reply_ = nullptr;
    }
    start();
}

void DownloadService::start() {
    deadline_->stop();
    endReason_.clear();
    succeeded_ = false;
    writeFailed_ = false;
    written_ = 0;
    lastBytesReceived_ = 0;
    if (file_.isOpen())
        file_.close();
    if (QFile::exists(filePath_))
        QFile::remove(filePath_);

    const QString scheme = url_.scheme().toLower();
    if (!url_.isValid() || url_.host().isEmpty() ||
        !(scheme == QLatin1String("https") || (allowPlainHttp_ && scheme == QLatin1String("http")))) {
        failBeforeRequest(QStringLiteral("refused package address (HTTPS only): ") + url_.toString());
        return;
    }
    if (scheme == QLatin1String("http")) {
        startPlain();
        return;
    }
    if (!file_.open(QIODevice::WriteOnly | QIODevice::Append)) {
        failBeforeRequest(QStringLiteral("cannot open ") + filePath_);
        return;
    }

    QNetworkRequest request(url_);
    // A host that stops sending would otherwise hold the road, and the main
    // client's start, for ever.
    request.setTransferTimeout(limits_.stallMs);
    nimbo::askForBodyAsSent(request);
    reply_ = manager_.get(request);
    // Without a bound Qt reads the connection as fast as it comes and keeps whatever
    // this object has not yet written: a flooding host would fill the memory long
    // before the byte ceiling is reached.
    reply_->setReadBufferSize(limits_.readBufferBytes);
    connect(reply_, &QNetworkReply::metaDataChanged, this, [this] {
        if (!reply_)
            return;
        const QVariant length = reply_->header(QNetworkRequest::ContentLengthHeader);
        const QString coding = nimbo::unaskedContentEncoding(*reply_);
        if (!coding.isEmpty())
            endEarly(QStringLiteral("sent encoded as %1, not as asked").arg(coding));
        else if (length.isValid() && length.toLongLong() > limits_.maxBytes)
            endEarly(QStringLiteral("announced %1 bytes, more than the ceiling of %2")
                         .arg(length.toLongLong())
                         .arg(limits_.maxBytes));
    });
    connect(reply_, &QNetworkReply::readyRead, this, &DownloadService::on_readyRead);
    connect(reply_, &QNetworkReply::errorOccurred, this, &DownloadService::on_error);
    connect(reply_, &QNetworkReply::finished, this, &DownloadService::on_finished);
    connect(reply_, &QNetworkReply::downloadProgress, this, &DownloadService::on_downloadProgress);
    lastTime_.start();
    deadline_->start(limits_.deadlineMs);
}

void DownloadService::startPlain() {
    auto transfer = std::make_shared<PlainTransfer>();
    transfer->file.setFileName(filePath_);
    if (!transfer->file.open(QIODevice::WriteOnly | QIODevice::Append)) {
        failBeforeRequest(QStringLiteral("cannot open ") + filePath_);
        return;
    }
    plain_ = transfer;
    lastTime_.start();
    // The limits are kept here rather than by the GET itself, whose end would not
    // say which one ended it; the log names the reason.
    plainThread_ = std::thread([this, transfer, url = url_, limits = limits_] {
        PlainTransfer& t = *transfer;
        QElapsedTimer clock;
        clock.start();
        t.result = nimbo::plainHttpGet(
            url, {}, nimbo::PlainGetLimits{-1, limits.stallMs, 0},
            [&](const char* data, size_t size) {
                if (t.announcedPastCeiling)
                    return false;
                if (t.written + qint64(size) > limits.maxBytes) {
                    t.overCeiling = true;
                    return false;
                }
                if (t.file.write(data, qint64(size)) != qint64(size)) {
                    t.writeFailed = true;
                    return false;
                }
                t.written += qint64(size);
                return true;
            },
            [&](qint64 received, qint64 total) {
                t.received = received;
                t.total = total;
                if (total > limits.maxBytes)
                    t.announcedPastCeiling = true;
                // One hand-over at a time: a held GUI thread gathers no queue of them.
                if (!t.progressQueued.exchange(true))
                    QMetaObject::invokeMethod(
                        this, [this, transfer] { onPlainProgress(transfer); }, Qt::QueuedConnection);
            },
            [&] {
                if (!t.stop && clock.elapsed() >= limits.deadlineMs)
                    t.pastDeadline = true;
                return t.stop || t.pastDeadline;
            });
        if (!t.file.flush())
            t.writeFailed = true;
        t.file.close();
        QMetaObject::invokeMethod(
            this, [this, transfer] { onPlainEnd(transfer); }, Qt::QueuedConnection);
    });
}

void DownloadService::stopPlain() {
    if (plain_)
        plain_->stop = true;
    if (plainThread_.joinable())
        plainThread_.join();
    plain_.reset();
}

void DownloadService::onPlainProgress(const std::shared_ptr<PlainTransfer>& transfer) {
    if (transfer != plain_)
        return; // from a transfer stopped since
    transfer->progressQueued = false;
    on_downloadProgress(transfer->received, transfer->total);
}

void DownloadService::onPlainEnd(const std::shared_ptr<PlainTransfer>& transfer) {
    if (transfer != plain_)
        return;
    plainThread_.join();
    plain_.reset();
    const nimbo::PlainGetResult& r = transfer->result;
    written_ = transfer->written;
    if (!r.contentEncoding.isEmpty())
        endReason_ = QStringLiteral("sent encoded as %1, not as asked").arg(r.contentEncoding);
    else if (transfer->announcedPastCeiling || r.contentLength > limits_.maxBytes)
        endReason_ = QStringLiteral("announced %1 bytes, more than the ceiling of %2")
                         .arg(r.contentLength)
                         .arg(limits_.maxBytes);
    else if (transfer->overCeiling)
        endReason_ = QStringLiteral("more than the ceiling of %1 bytes").arg(limits_.maxBytes);
    else if (transfer->pastDeadline)
        endReason_ = QStringLiteral("not done within %1 s").arg(limits_.deadlineMs / 1000);
    succeeded_ = judge(r.error, r.status, r.contentLength, transfer->writeFailed);
    if (!succeeded_)
        QFile::remove(filePath_);
    emit sig_finished();
}

bool DownloadService::judge(const QString& error, int status, qint64 announced, bool writeFailed) {
    if (!endReason_.isEmpty())
        qCritical().noquote() << "[DownloadService]: download given up:" << endReason_;
    else if (writeFailed)
        qCritical().noquote() << "[DownloadService]: writing" << filePath_ << "failed";
    else if (!error.isEmpty())
        qCritical().noquote() << "[DownloadService]: download failed:" << error;
    else if (status != 200)
        qCritical().noquote() << "[DownloadService]: HTTP status" << status;
    else if (announced < 0 || announced != written_)
        qCritical().noquote() << "[DownloadService]: length" << written_ << "of announced"
                              << (announced < 0 ? QStringLiteral("none") : QString::number(announced));
    else
        return true;
    return false;
}

void DownloadService::endEarly(const QString& why) {
    if (!reply_ || !endReason_.isEmpty())
        return;
    endReason_ = why;
    // Aborting finishes the reply (with an error), which ends the download as failed.
    reply_->abort();
}

void DownloadService::failBeforeRequest(const QString& why) {
    qCritical().noquote() << "[DownloadService]:" << why;
    QTimer::singleShot(0, this, [this] { emit sig_finished(); });
}

void DownloadService::discardFile() {
    if (file_.isOpen())
        file_.close();
    QFile::remove(filePath_);
}

void DownloadService::on_readyRead() {
    if (!reply_ || !reply_->isOpen())
        return;
    const QByteArray bytes = reply_->readAll();
    if (!endReason_.isEmpty())
        return;
    if (written_ + bytes.size() > limits_.maxBytes) {
        endEarly(QStringLiteral("more than the ceiling of %1 bytes").arg(limits_.maxBytes));
        return;
    }
    if (file_.write(bytes) != bytes.size())
        writeFailed_ = true;
    written_ += bytes.size();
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

void DownloadService::on_error(QNetworkReply::NetworkError error) {
    qCritical().noquote() << "[DownloadService]::on_error="
                          << QMetaEnum::fromType<QNetworkReply::NetworkError>().valueToKey(error);
}

void DownloadService::on_finished() {
    if (!reply_)
        return;
    deadline_->stop();
    on_readyRead();
    // Ending early inside the read may already have finished the reply.
    if (!reply_)
        return;
    const int status = reply_->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    const QVariant length = reply_->header(QNetworkRequest::ContentLengthHeader);
    const bool flushed = file_.flush();
    file_.close();
    succeeded_ = judge(reply_->error() != QNetworkReply::NoError ? reply_->errorString() : QString(), status,
                       length.isValid() ? length.toLongLong() : -1, writeFailed_ || !flushed);
    if (!succeeded_)
        QFile::remove(filePath_);
    reply_->deleteLater();
    reply_ = nullptr;
    emit sig_finished();
}
