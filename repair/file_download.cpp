#include "file_download.h"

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

void FileDownloadService::writeAvailable() {
    if (!reply_ || !file_.isOpen())
        return;
    const QByteArray bytes = reply_->readAll();
    if (bytes.isEmpty())
        return;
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
    reply_ = manager_->get(request);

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
            endReason_ = QStringLiteral("stopped");
        else if (quiet.elapsed() >= limits_.downloadStallMs)
            endReason_ = QStringLiteral("no data within the stall limit");
        else if (total.elapsed() >= limits_.downloadTotalMs)
            endReason_ = QStringLiteral("longer than the total limit");
        else
            return;
        watch.stop();
        reply_->abort(); // finishes the reply with an error, which ends the loop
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
