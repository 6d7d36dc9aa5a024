#pragma once
#include "listeners.h"
#include "repair_context.h"
#include "worker_threads.h"

#include <QFile>
#include <QObject>
#include <QString>

namespace tollis {

// One download on one worker thread. The file counts as downloaded only when the
// answer is 200 with a Content-Length and exactly that many bytes arrived and were
// written; anything else removes the file and reports failure. A download ends early
// when no byte arrives for the stall limit, when it runs past its total limit, when
// more than the byte ceiling is announced or arrives, or when the worker is asked to
// stop. It goes through the bounded client (http_transfer.h), over HTTP or HTTPS,
// which hands the body on a 64 KiB read at a time whatever the host sends.
class FileDownloadService : public QObject {
    Q_OBJECT
public:
    FileDownloadService(const TimeLimits& limits, const CancelFlag& cancel);
    void setListener(FileDownloadListener* listener) { listener_ = listener; }
    // Blocks until the download has ended; reports downloadFinished unless the URL or
    // the path is empty.
    void downloadFile(const QString& url, const QString& filePath);

private slots:
    void downloadProgress(qint64 bytesReceived, qint64 bytesTotal);

private:
    // The verdict on the file once the transfer has ended: transferWhole is whether
    // the transfer itself ended without fault.
    void finish(bool transferWhole, int status, qint64 announced);

    QString url_;
    QString filePath_;
    QFile file_;
    FileDownloadListener* listener_ = nullptr;
    const TimeLimits& limits_;
    const CancelFlag& cancel_;
    qint64 written_ = 0;
    bool writeFailed_ = false;
};

} // namespace tollis
