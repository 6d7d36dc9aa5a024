#pragma once
#include "listeners.h"
#include "repair_context.h"
#include "worker_threads.h"

#include <QFile>
#include <QObject>
#include <QString>

class QNetworkAccessManager;
class QNetworkReply;

namespace tollis {

// One download on one worker thread. The file counts as downloaded only when the
// answer is 200 with a Content-Length and exactly that many bytes arrived and were
// written; anything else removes the file and reports failure. A download ends early
// when no byte arrives for the stall limit, when it runs past its total limit, when
// more than the byte ceiling is announced or arrives, or when the worker is asked to
// stop. Plain-HTTP URLs are fetched by nimbo::plainHttpGet, whose memory stays
// bounded even for one endless chunk, where Qt's reader would hold the chunk whole;
// HTTPS ones by Qt, which bounds them already.
class FileDownloadService : public QObject {
    Q_OBJECT
public:
    FileDownloadService(const TimeLimits& limits, const CancelFlag& cancel);
    ~FileDownloadService() override;
    void setListener(FileDownloadListener* listener) { listener_ = listener; }
    // Blocks until the download has ended; reports downloadFinished unless the URL or
    // the path is empty.
    void downloadFile(const QString& url, const QString& filePath);

private slots:
    void downloadProgress(qint64 bytesReceived, qint64 bytesTotal);
    void downloadFinished();

private:
    void downloadPlain();
    void downloadWithQt();
    // The verdict on the file once the transfer has ended, shared by both roads:
    // transferWhole is whether the transfer itself ended without fault.
    void finish(bool transferWhole, int status, qint64 announced);
    void writeAvailable();
    // Ends the running reply as failed; the reason goes into the log line.
    void endEarly(const QString& why);

    QString url_;
    QString filePath_;
    QFile file_;
    QNetworkAccessManager* manager_;
    QNetworkReply* reply_ = nullptr;
    FileDownloadListener* listener_ = nullptr;
    const TimeLimits& limits_;
    const CancelFlag& cancel_;
    qint64 written_ = 0;
    bool writeFailed_ = false;
    QString endReason_;
};

} // namespace tollis
