#pragma once
#include "repair_context.h"
#include "worker_threads.h"

#include <QDateTime>
#include <QMap>
#include <QString>

// Gathering and packing of the client's logs and crash dumps for an upload.
namespace tollis {

struct PackResult {
    QString logArchive;   // empty when the logs were not packed
    QString dumpArchive;  // empty when there was no dump or packing failed
    bool success = false; // the logs were packed, and the dumps too when there were any
};

// "<generic config>/Quillon5g/" and its dump and log folders (with trailing "/").
QString sharedFolder();
QString dumpFolder();
QString logFolder();

// Lower-case hex MD5 of userId + MAC text + milliseconds since the epoch + kind.
QString archiveName(int kind);

// A file's age as the tool judges it: the time of its last change (creation times
// are not kept by every file system here).
QDateTime fileTime(const QString& path);
// Deletes files two or more days old under a folder whose path names "log" or "dump".
void removeOldFiles(const QString& path, const QDateTime& now = QDateTime::currentDateTime());
// Copies the main client's dumps of the last two days from "<generic config>/CrashDumps".
void collectCrashDumps(const QDateTime& now = QDateTime::currentDateTime());

// The upload's file parts for what was packed: "error_log_file" and "error_dump_file",
// each only when its archive was made.
QMap<QString, QString> archiveParts(const QString& logArchive, const QString& dumpArchive);

// Packs with 7-Zip into folder; an archive is named only when 7-Zip made it.
PackResult packLogsAndDumps(const QString& folder, const RepairContext& ctx, const CancelFlag& cancel);

} // namespace tollis
