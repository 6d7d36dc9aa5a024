#pragma once
#include "listeners.h"
#include "repair_context.h"
#include "worker_threads.h"

#include <QMap>
#include <QObject>
#include <QString>
#include <QUrl>

namespace tollis {

// The upload's watchdog, asked once per period: the upload has stalled when the
// bytes sent have not moved since the previous check. It starts from nothing sent,
// so an upload that sends nothing ends after one period, not two.
class UploadStallCheck {
public:
    bool stalled(qint64 sentNow) {
        if (sentNow == sentAtLastCheck_)
            return true;
        sentAtLastCheck_ = sentNow;
        return false;
    }

private:
    qint64 sentAtLastCheck_ = 0;
};

// The reply is a small JSON envelope; the upload ends rather than buffer more than
// this, the same ceiling the launcher's HTTP client keeps.
inline constexpr qint64 kMaxUploadReplyBytes = 1 << 20;

// One signed multipart upload on one worker thread. It reports success only for a
// reply that is a JSON object with an integer code and came without a network error.
// A watchdog ends the upload when no progress was seen for a whole period; a stop
// request ends it at once.
class FileUploadService : public QObject {
    Q_OBJECT
public:
    FileUploadService(const TimeLimits& limits, const CancelFlag& cancel) : limits_(limits), cancel_(cancel) {}
    void setListener(FileUploadListener* listener) { listener_ = listener; }
    // Text parts in key order, then the files in key order (missing or unreadable
    // files are left out with a log line). Blocks until the upload has ended.
    void uploadFiles(const QMap<QString, QString>& params, const QMap<QString, QString>& files, const QUrl& url);

private:
    QString tag_;
    FileUploadListener* listener_ = nullptr;
    const TimeLimits& limits_;
    const CancelFlag& cancel_;
};

} // namespace tollis
