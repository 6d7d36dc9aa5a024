#include "file_download.h"

#include "body_encoding.h"
#include "network_trust.h"
#include "plain_http_get.h"

#include <QDebug>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>

namespace tollis {

FileDownloadService::FileDownloadService(const TimeLimits& limits, const CancelFlag& cancel)
    : manager_(new QNetworkAccessManager(this)), limits_(limits), cancel_(cancel) {}

FileDownloadService::~FileDownloadService() = default;

void FileDownloadService::endEarly(const QString& why) {
    if (!endReason_.isEmpty() || !reply_)
        return;
    endReason_ = why;
    reply_->abort(); // finishes the reply with an error, which ends the loop
}

void FileDownloadService::writeAvailable() {
    if (!reply_ || !file_.isOpen())
        return;
    const QByteArray bytes = reply_->readAll();
    if (bytes.isEmpty() || !endReason_.isEmpty())
        return;
    if (written_ + bytes.size() > limits_.downloadMaxBytes) {
        endEarly(QStringLiteral("more than the ceiling of %1 bytes").arg(limits_.downloadMaxBytes));
        return;
    }
    if (file_.write(bytes) != bytes.size())
        writeFailed_ = true;
    written_ += bytes.size();
}

void FileDownloadService::downloadFile(const QString& url, const QString& filePath) {
    if (url.isEmpty() || filePath.isEmpty())
        return;
    url_ = url;
    filePath_ = filePath;
    file_.setFileName(filePath);
    if (!file_.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        if (listener_)
            listener_->downloadFinished(false, url, filePath);
        return;
    }
    if (nimbo::isPlainHttp(QUrl(url, QUrl::TolerantMode)))
        downloadPlain();
    else
        downloadWithQt();
}

void FileDownloadService::downloadPlain() {
    const nimbo::PlainGetResult result = nimbo::plainHttpGet(
        QUrl(url_, QUrl::TolerantMode), {},
        {limits_.downloadMaxBytes, limits_.downloadStallMs, limits_.downloadTotalMs},
        [this](const char* data, size_t size) {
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
    if (!whole || result.status >= 400) {
        qCritical().noquote() << url_ << "file down load error"
                              << (result.error.isEmpty() ? QStringLiteral("status %1").arg(result.status)
                                                         : result.error);
    }
}

void FileDownloadService::downloadWithQt() {
    QNetworkRequest request(QUrl(url_, QUrl::TolerantMode));
    applyTrust(request);
    nimbo::askForBodyAsSent(request);
    reply_ = manager_->get(request);
    // Without a bound Qt reads the connection as fast as it comes and keeps whatever
    // has not yet been written: a host sending faster than the disk takes it would
    // fill the memory.
    reply_->setReadBufferSize(limits_.downloadReadBufferBytes);
    connect(reply_, &QNetworkReply::metaDataChanged, this, [this] {
        const QVariant length = reply_->header(QNetworkRequest::ContentLengthHeader);
        const QString coding = nimbo::unaskedContentEncoding(*reply_);
        if (!coding.isEmpty())
            endEarly(QStringLiteral("sent encoded as %1, not as asked").arg(coding));
        else if (length.isValid() && length.toLongLong() > limits_.downloadMaxBytes)
            endEarly(QStringLiteral("announced %1 bytes, more than the ceiling of %2")
                         .arg(length.toLongLong())
                         .arg(limits_.downloadMaxBytes));
    });

    QEventLoop loop;
    QElapsedTimer total, quiet;
    total.start();
    quiet.start();
    connect(reply_, &QNetworkReply::readyRead, this, [this, &quiet] {
        quiet.restart();
        writeAvailable();
    });
    connect(reply_, &QNetworkReply::downloadProgress, this, &FileDownloadService::downloadProgress);
    connect(reply_, &QNetworkReply::finished, this, &FileDownloadService::downloadFinished);
    connect(manager_, &QNetworkAccessManager::finished, &loop, &QEventLoop::quit);
    QTimer watch;
    watch.setInterval(100);
    connect(&watch, &QTimer::timeout, this, [&] {
        if (cancel_)
            endEarly(QStringLiteral("stopped"));
        else if (quiet.elapsed() >= limits_.downloadStallMs)
            endEarly(QStringLiteral("no data within the stall limit"));
        else if (total.elapsed() >= limits_.downloadTotalMs)
            endEarly(QStringLiteral("longer than the total limit"));
        else
            return;
        watch.stop();
    });
    watch.start();
    loop.exec();
    watch.stop();

    if (reply_->error() != QNetworkReply::NoError) {
        qCritical().noquote() << url_ << "file down load error" << reply_->error() << reply_->errorString()
                              << endReason_;
    }
    reply_->deleteLater();
    reply_ = nullptr;
}

void FileDownloadService::downloadProgress(qint64 bytesReceived, qint64 bytesTotal) {
    if (listener_)
        listener_->downloadProgress(bytesReceived, bytesTotal, url_);
}

void FileDownloadService::downloadFinished() {
    writeAvailable();
    const bool whole = reply_->error() == QNetworkReply::NoError && endReason_.isEmpty();
    if (!whole && reply_->isRunning())
        reply_->abort();
    const QVariant length = reply_->header(QNetworkRequest::ContentLengthHeader);
    finish(whole, reply_->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(),
           length.isValid() ? length.toLongLong() : -1);
}

void FileDownloadService::finish(bool transferWhole, int status, qint64 announced) {
    const bool flushed = file_.flush();
    file_.close();
    bool success = transferWhole && status == 200;
    // Before the length: a write that failed ends a plain-HTTP transfer at once.
    if (success && (writeFailed_ || !flushed)) {
        qCritical().noquote() << filePath_ << "could not be written whole";
        success = false;
    }
    if (success && (announced < 0 || announced != written_)) {
        qCritical().noquote() << url_ << "incomplete download:" << written_ << "of"
                              << (announced >= 0 ? QString::number(announced) : QStringLiteral("unknown"));
        success = false;
    }
    if (!success) {
        if (status != 200 && status != 0)
            qCritical().noquote() << url_ << "answered with status" << status;
        QFile::remove(filePath_);
    }
    if (listener_)
        listener_->downloadFinished(success, url_, filePath_);
}

} // namespace tollis
