#pragma once
#include "update_settings.h"

#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QObject>
#include <QTimer>
#include <QElapsedTimer>
#include <QUrl>

#include <memory>
#include <thread>

// Streams the update package into a file. The download counts only when it is
// whole and came as asked: HTTP status 200, exactly the announced length, over
// HTTPS with the certificate checked (plain HTTP only when the deployment allows
// it). Anything else leaves no file behind, so nothing half-written is installed.
// Over plain HTTP the package comes through a bounded client on a thread of the
// service's own, which writes the file as bytes arrive; its progress and its end
// come back to the service's thread, queued.
class DownloadService : public QObject {
    Q_OBJECT
public:
    using Limits = nimbo::DownloadLimits;

    // Starts the download at once.
    DownloadService(QObject* parent, const QUrl& url, const QString& filePath, bool allowPlainHttp = false,
                    const Limits& limits = Limits());
    ~DownloadService() override;

    // Starts the same download again into the same file.
    void restartDownload();
    // True once sig_finished was sent for a complete, verified download.
    bool succeeded() const { return succeeded_; }

signals:
    void progress(qint64 bytesReceived, qint64 bytesTotal, double speed, double process, double time);
    void sig_finished();

private slots:
    void on_readyRead();
    void on_error(QNetworkReply::NetworkError error);
    void on_finished();
    void on_downloadProgress(qint64 bytesReceived, qint64 bytesTotal);

private:
    struct PlainTransfer;

    void start();
    void startPlain();
    // Stops a plain-HTTP transfer and waits for its thread; its end is not reported.
    void stopPlain();
    void onPlainProgress(const std::shared_ptr<PlainTransfer>& transfer);
    void onPlainEnd(const std::shared_ptr<PlainTransfer>& transfer);
    // The verdict on a download that ran to its end; true when it is whole.
    bool judge(const QString& error, int status, qint64 announced, bool writeFailed);
    // Ends a download that never began; sig_finished still comes, from the event loop.
    void failBeforeRequest(const QString& why);
    void discardFile();
    // Ends the running reply as failed, with the reason logged at its end.
    void endEarly(const QString& why);

    QNetworkAccessManager manager_;
    qint64 lastBytesReceived_ = 0;
    QElapsedTimer lastTime_;
    QUrl url_;
    QNetworkReply* reply_ = nullptr;
    const qint64 resumeOffset_ = 0; // a download always starts from the beginning
    QString filePath_;
    QFile file_;
    bool allowPlainHttp_;
    Limits limits_;
    QTimer* deadline_;
    QString endReason_;
    bool writeFailed_ = false;
    qint64 written_ = 0;
    bool succeeded_ = false;
    std::shared_ptr<PlainTransfer> plain_;
    std::thread plainThread_;
};
