#pragma once
#include "update_settings.h"

#include <QElapsedTimer>
#include <QObject>
#include <QUrl>

#include <memory>
#include <thread>

// Streams the update package into a file. The download counts only when it is
// whole and came as asked: HTTP status 200 and exactly the announced length, or,
// without a length, chunks up to the last one; over HTTPS with the certificate
// checked (plain HTTP only when the deployment allows it). Anything else leaves no
// file behind, so nothing half-written is installed. The package comes through the
// bounded client (http_transfer.h) on a thread of the service's own, which writes the
// file as bytes arrive; its progress and its end come back to the service's thread,
// queued.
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
    void on_downloadProgress(qint64 bytesReceived, qint64 bytesTotal);

private:
    struct Transfer;

    void start();
    // Stops the running transfer and waits for its thread; its end is not reported.
    void stop();
    void onProgress(const std::shared_ptr<Transfer>& transfer);
    void onEnd(const std::shared_ptr<Transfer>& transfer);
    // Ends a download that never began; sig_finished still comes, from the event loop.
    void failBeforeRequest(const QString& why);

    qint64 lastBytesReceived_ = 0;
    QElapsedTimer lastTime_;
    QUrl url_;
    const qint64 resumeOffset_ = 0; // a download always starts from the beginning
    QString filePath_;
    bool allowPlainHttp_;
    Limits limits_;
    bool succeeded_ = false;
    std::shared_ptr<Transfer> transfer_;
    std::thread thread_;
};
