#include "file_download.h"

#include "body_encoding.h"
#include "network_trust.h"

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
    QNetworkRequest request(QUrl(url, QUrl::TolerantMode));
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
        qCritical().noquote() << url << "file down load error" << reply_->error() << reply_->errorString()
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
    const bool flushed = file_.flush();
    file_.close();
    const int status = reply_->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    const QVariant length = reply_->header(QNetworkRequest::ContentLengthHeader);
    bool success = reply_->error() == QNetworkReply::NoError && endReason_.isEmpty() && status == 200;
    if (success && (!length.isValid() || length.toLongLong() != written_)) {
        qCritical().noquote() << url_ << "incomplete download:" << written_ << "of"
                              << (length.isValid() ? QString::number(length.toLongLong()) : QStringLiteral("unknown"));
        success = false;
    }
    if (success && (writeFailed_ || !flushed)) {
        qCritical().noquote() << filePath_ << "could not be written whole";
        success = false;
    }
    if (!success) {
        if (reply_->isRunning())
            reply_->abort();
        if (status != 200 && status != 0)
            qCritical().noquote() << url_ << "answered with status" << status;
        QFile::remove(filePath_);
    }
    if (listener_)
        listener_->downloadFinished(success, url_, filePath_);
}

} // namespace tollis
