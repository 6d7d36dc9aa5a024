#pragma once
#include "listeners.h"
#include "repair_context.h"
#include "worker_threads.h"

#include <QMap>
#include <QObject>
#include <QString>
#include <QUrl>

namespace tollis {

// One signed multipart upload on one worker thread. It reports success only for a
// reply that is a JSON object with an integer code and came without a network error.
// A watchdog ends the upload when no progress was seen for a whole period; a stop
// request ends it at once.
class FileUploadService : public QObject {
    Q_OBJECT
public:
    FileUploadService(const TimeLimits &limits, const CancelFlag &cancel) : limits_(limits), cancel_(cancel) {}
    void setListener(FileUploadListener *listener) { listener_ = listener; }
    // Text parts in key order, then the files in key order (missing or unreadable
    // files are left out with a log line). Blocks until the upload has ended.
    void uploadFiles(const QMap<QString, QString> &params, const QMap<QString, QString> &files, const QUrl &url);

private:
    QString tag_;
    FileUploadListener *listener_ = nullptr;
    const TimeLimits &limits_;
    const CancelFlag &cancel_;
};

} // namespace tollis
