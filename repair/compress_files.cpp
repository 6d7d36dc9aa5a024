/*
 * Gathers the client's crash dumps and logs under the shared folder, deletes files two or more
 * days old, and packs each kind into a 7-Zip archive named by a hash, for the feedback upload.
 * packLogsAndDumps runs the steps in order: it copies recent dumps, prunes, packs dumps only when
 * a ".dmp" file exists, then prunes and packs the logs. archiveParts then turns whichever archive
 * paths were made into upload parts.
 */
#include "compress_files.h"

#include "login_values.h"
#include "outside_programs.h"
#include "run_program.h"

#include <QCryptographicHash>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

namespace tollis {

namespace {

QString genericConfig() { return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation); }

// daysTo counts midnights passed, not 24-hour spans: a file changed Monday at 23:00 is two days
// old on Wednesday at 00:30.
bool olderThanTwoDays(const QString& path, const QDateTime& now) { return fileTime(path).daysTo(now) >= 2; }

// Searches sub-folders too and skips links; the suffix test is case-sensitive.
bool hasFilesMatching(const QString& folder, const QString& suffix) {
    QDir dir(folder);
    if (!dir.exists())
        return false;
    for (const QFileInfo& entry :
         dir.entryInfoList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot | QDir::NoSymLinks)) {
        if (entry.isDir() ? hasFilesMatching(entry.filePath(), suffix) : entry.fileName().endsWith(suffix))
            return true;
    }
    return false;
}

// 7-Zip packs the matching files of the folder (recursively) into the archive; the
// archive is named only when 7-Zip says so and the file exists.
QString pack(const QString& archive, const QString& folder, const QString& pattern, const RepairContext& ctx,
             const CancelFlag& cancel) {
    const ProgramRun run =
        runProgram(nimbo::sevenZipProgram(ctx.programFolder), nimbo::sevenZipPackArgs(archive, folder + pattern),
                   sharedFolder(), ctx.limits.processWaitMs, ctx.limits.processWaitMs, cancel);
    if (!run.finished || run.exitCode != 0 || !QFileInfo(archive).isFile()) {
        qCritical().noquote() << "compress file failed:" << archive << run.exitCode;
        // Any partial archive is deleted, so a failed pack leaves no file behind.
        QFile::remove(archive);
        return QString();
    }
    return archive;
}

} // namespace

// Both paths empty give an empty map, and the upload then sends only the text.
QMap<QString, QString> archiveParts(const QString& logArchive, const QString& dumpArchive) {
    QMap<QString, QString> files;
    if (!logArchive.isEmpty())
        files.insert(QStringLiteral("error_log_file"), logArchive);
    if (!dumpArchive.isEmpty())
        files.insert(QStringLiteral("error_dump_file"), dumpArchive);
    return files;
}

QString sharedFolder() { return genericConfig() + QStringLiteral("/Quillon5g/"); }
QString dumpFolder() { return sharedFolder() + QStringLiteral("dump/"); }
QString logFolder() { return sharedFolder() + QStringLiteral("log/"); }

// Kind 0 names the log archive and kind 1 the dump archive. The millisecond time makes each call's
// name differ.
QString archiveName(int kind) {
    const QString text =
        userId() + getMacAddress() + QString::number(QDateTime::currentMSecsSinceEpoch()) + QString::number(kind);
    return QString::fromLatin1(QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Md5).toHex());
}

QDateTime fileTime(const QString& path) { return QFileInfo(path).lastModified(); }

void removeOldFiles(const QString& path, const QDateTime& now) {
    // The test looks at the whole path text, case-insensitive, not only the last folder's name;
    // any other path is left untouched.
    if (!path.contains(QStringLiteral("log"), Qt::CaseInsensitive) &&
        !path.contains(QStringLiteral("dump"), Qt::CaseInsensitive))
        return;
    QDir dir(path);
    if (!dir.exists())
        return;
    // Hidden files are pruned too, links are skipped, and folders stay even when they become
    // empty.
    for (const QFileInfo& entry :
         dir.entryInfoList(QDir::Files | QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot | QDir::NoSymLinks)) {
        if (entry.isDir()) {
            removeOldFiles(entry.filePath(), now);
        } else if (olderThanTwoDays(entry.filePath(), now)) {
            QFile::remove(entry.filePath());
        }
    }
}

void collectCrashDumps(const QDateTime& now) {
    // Old collected dumps go first, so only the last two days' dumps remain to be packed.
    removeOldFiles(dumpFolder(), now);
    QDir crashDumps(genericConfig() + QStringLiteral("/CrashDumps"));
    if (!crashDumps.exists())
        return;
    QDir().mkpath(dumpFolder());
    for (const QFileInfo& entry : crashDumps.entryInfoList(QDir::Files | QDir::NoSymLinks | QDir::NoDotAndDotDot)) {
        // Only dumps whose file name contains the main client's executable name are taken.
        if (!entry.fileName().contains(QStringLiteral("Quillon5g.exe"), Qt::CaseSensitive))
            continue;
        if (olderThanTwoDays(entry.filePath(), now))
            continue;
        const QString target = dumpFolder() + entry.fileName();
        // A dump already collected on an earlier run is not copied again.
        if (!QFileInfo::exists(target))
            QFile::copy(entry.filePath(), target);
    }
}

PackResult packLogsAndDumps(const QString& folder, const RepairContext& ctx, const CancelFlag& cancel) {
    PackResult result;
    // Both calls use the current time as their default.
    collectCrashDumps();
    qDebug().noquote() << dumpFolder();
    removeOldFiles(dumpFolder());
    // This result decides both whether dumps are packed and whether their failure counts.
    const bool anyDump = hasFilesMatching(dumpFolder(), QStringLiteral(".dmp"));
    if (anyDump)
        result.dumpArchive = pack(folder + QLatin1Char('/') + archiveName(1) + QStringLiteral(".7z"), dumpFolder(),
                                  QStringLiteral("*.dmp"), ctx, cancel);
    removeOldFiles(logFolder());
    result.logArchive = pack(folder + QLatin1Char('/') + archiveName(0) + QStringLiteral(".7z"), logFolder(),
                             QStringLiteral("*.log"), ctx, cancel);
    // For example, logs packed and no dumps gives true; dumps present but not packed gives false
    // even when the logs were packed.
    result.success = !result.logArchive.isEmpty() && (!anyDump || !result.dumpArchive.isEmpty());
    return result;
}

} // namespace tollis
