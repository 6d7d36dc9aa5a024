/*
 * Replaces files of the program folder with a package's files so that a power cut or an end
 * partway through can be undone. prepareSwitch checks the package against the folder, then copies
 * each package file into a backup area inside the folder. It records every file, whether that file
 * already existed, and every folder it will have to create. switchPrepared must come next: it
 * writes a durable journal marked switching, then renames each existing file into the kept area
 * and its new copy into place, and finally marks the journal done. When a step fails,
 * undoInstallSwitch moves the kept files back, removes files that are new and folders left empty,
 * and drops the journal. A later start can read a leftover journal with readInstallJournal, and
 * prepareSwitch refuses to begin while one is there.
 */
#include "install_journal.h"

#include "pub_fun.h"

#include <QDebug>
#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>
#include <QThread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>

namespace nimbo {

namespace {

// Written into every journal and required on reading; a journal of any other format is refused.
constexpr int kJournalFormat = 1;

QString journalPath(const QString& folder) { return folder + QLatin1Char('/') + kInstallJournalName; }
// Where a journal is written before it replaces the journal whole (writeDurably).
QString journalPartPath(const QString& folder) { return journalPath(folder) + QStringLiteral(".part"); }
// The backup area holds new/, the copies waiting to be renamed in, and old/, the files moved out
// of their place.
QString backupRoot(const QString& folder) { return folder + QLatin1Char('/') + kInstallBackupName; }
QString newCopies(const QString& folder) { return backupRoot(folder) + QStringLiteral("/new"); }
QString keptFiles(const QString& folder) { return backupRoot(folder) + QStringLiteral("/old"); }

QByteArray native(const QString& path) { return QFile::encodeName(path); }

// Uses lstat, so a link is never followed and a dangling link still counts as present.
bool lexists(const QString& path) {
    struct stat st {};
    return lstat(native(path).constData(), &st) == 0;
}

// Reads errno, so it must run straight after the failing call, before another call can change it.
QString systemError() { return QString::fromLocal8Bit(std::strerror(errno)); }

// Flushes a file's or a folder's entries to the disk, so that a rename made before
// it outlives a power cut.
void syncPath(const QString& path) {
    // A path that cannot be opened is skipped and fsync's result is not used, so a sync never
    // fails a step.
    const int fd = ::open(native(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return;
    ::fsync(fd);
    ::close(fd);
}

// Keeps the text before the last slash: "/p/a/b" gives "/p/a", and a path with no slash gives an
// empty string.
QString parentOf(const QString& path) { return path.left(std::max<int>(0, path.lastIndexOf(QLatin1Char('/')))); }

// A path from the journal names something inside the folder: relative, no empty,
// "." or ".." part.
bool staysInside(const QString& relative) {
    // "lib/x.so" passes, while "/x", "lib//x", "./x" and "a/../b" fail.
    if (relative.isEmpty() || relative.startsWith(QLatin1Char('/')))
        return false;
    for (const QString& part : relative.split(QLatin1Char('/')))
        if (part.isEmpty() || part == QLatin1String(".") || part == QLatin1String(".."))
            return false;
    return true;
}

// A plain rename, so both paths must lie on one file system; a file already at the target is
// replaced in the same step.
bool moveEntry(const QString& from, const QString& to, QString* why) {
    if (::rename(native(from).constData(), native(to).constData()) == 0)
        return true;
    *why = QStringLiteral("cannot move %1 to %2: %3").arg(from, to, systemError());
    return false;
}

// Replaces the file whole: a reader finds the old journal or the new one.
// Only the rename makes a journal of it: a ".part" left by an end mid-write is never
// read, and goes at the next start (removeStaleJournalPart).
bool writeDurably(const QString& path, const QByteArray& bytes) {
    const QString part = path + QStringLiteral(".part");
    // O_TRUNC empties any ".part" left behind by an earlier write.
    const int fd = ::open(native(part).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    qint64 written = 0;
    // Short writes are continued and EINTR is retried; an error or a zero-byte write stops the
    // loop and leaves the file counted as not whole.
    while (written < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.constData() + written, size_t(bytes.size() - written));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        written += n;
    }
    // The fsync comes before the rename, so a journal reached by its name already has its bytes on
    // disk.
    const bool whole = written == bytes.size() && ::fsync(fd) == 0;
    ::close(fd);
    // On any failure the ".part" is removed and the previous journal, if there was one, stays as
    // it was.
    if (!whole || ::rename(native(part).constData(), native(path).constData()) != 0) {
        ::unlink(native(part).constData());
        return false;
    }
    // Syncs the parent folder so that the rename itself survives a power cut.
    syncPath(parentOf(path));
    return true;
}

bool writeJournal(const QString& folder, const InstallJournal& journal) {
    QJsonArray files;
    for (const InstallJournal::File& f : journal.files)
        files.append(QJsonObject{{QStringLiteral("path"), f.path}, {QStringLiteral("existed"), f.existed}});
    const QJsonObject root{
        {QStringLiteral("format"), kJournalFormat},
        {QStringLiteral("state"),
         journal.state == InstallJournal::State::Done ? QStringLiteral("done") : QStringLiteral("switching")},
        {QStringLiteral("version"), journal.version},
        {QStringLiteral("files"), files},
        {QStringLiteral("createdFolders"), QJsonArray::fromStringList(journal.createdFolders)},
    };
    return writeDurably(journalPath(folder), QJsonDocument(root).toJson(QJsonDocument::Indented));
}

// Every folder a file of the list lies in, from the top folder down.
QStringList foldersOf(const QString& root, const std::vector<InstallJournal::File>& files,
                      const QStringList& extraFolders) {
    // Root is always included, and each file adds its parents up to root. For root "/p" and the
    // file "a/b/c" this gives "/p", "/p/a" and "/p/a/b". The sort puts a parent before its
    // children.
    QSet<QString> seen{root};
    for (const InstallJournal::File& f : files)
        for (QString p = parentOf(root + QLatin1Char('/') + f.path); p.size() > root.size(); p = parentOf(p))
            seen.insert(p);
    for (const QString& extra : extraFolders)
        seen.insert(root + QLatin1Char('/') + extra);
    QStringList list = seen.values();
    std::sort(list.begin(), list.end());
    return list;
}

} // namespace

// Counts every call made in the process. When two environment variables name this step's number
// and a note path, it writes what to the note and polls every 10 ms until the note file is
// removed. Otherwise it returns at once, but the step is still counted.
void installHoldPoint(const QString& what) {
    static std::atomic<int> steps{0};
    const int step = ++steps;
    const QString holdAt = qEnvironmentVariable("NIMBO_TEST_INSTALL_HOLD_AT");
    const QString note = qEnvironmentVariable("NIMBO_TEST_INSTALL_HOLD_NOTE");
    if (holdAt.isEmpty() || note.isEmpty() || holdAt.toInt() != step)
        return;
    QFile file(note);
    if (!file.open(QIODevice::WriteOnly))
        return;
    file.write(what.toUtf8());
    file.close();
    while (QFile::exists(note))
        QThread::msleep(10);
}

bool readInstallJournal(const QString& folder, InstallJournal* journal, bool* found, QString* why) {
    // Returns false both when no journal exists and when it cannot be read; why is set only in the
    // second case, which found tells apart.
    QFile file(journalPath(folder));
    *found = file.exists();
    if (!*found)
        return false;
    if (!file.open(QIODevice::ReadOnly)) {
        *why = QStringLiteral("cannot be opened");
        return false;
    }
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(file.readAll(), &error);
    const QJsonObject root = doc.object();
    const QString state = root.value(QStringLiteral("state")).toString();
    // A missing createdFolders reads as an empty list, but a missing files array refuses the
    // journal.
    if (error.error != QJsonParseError::NoError || !doc.isObject() ||
        root.value(QStringLiteral("format")).toInt() != kJournalFormat ||
        (state != QLatin1String("switching") && state != QLatin1String("done")) ||
        !root.value(QStringLiteral("files")).isArray()) {
        *why = QStringLiteral("is not a journal this launcher writes");
        return false;
    }
    InstallJournal read;
    read.state = state == QLatin1String("done") ? InstallJournal::State::Done : InstallJournal::State::Switching;
    read.version = root.value(QStringLiteral("version")).toString();
    for (const QJsonValue& v : root.value(QStringLiteral("files")).toArray()) {
        const QJsonObject entry = v.toObject();
        const QString path = entry.value(QStringLiteral("path")).toString();
        // One bad entry refuses the whole journal, and *journal is left untouched; it is assigned
        // only after every entry has passed.
        if (!staysInside(path) || !entry.value(QStringLiteral("existed")).isBool()) {
            *why = QStringLiteral("names a file outside the folder: ") + path;
            return false;
        }
        read.files.push_back({path, entry.value(QStringLiteral("existed")).toBool()});
    }
    for (const QJsonValue& v : root.value(QStringLiteral("createdFolders")).toArray()) {
        if (!staysInside(v.toString())) {
            *why = QStringLiteral("names a folder outside the folder: ") + v.toString();
            return false;
        }
        read.createdFolders << v.toString();
    }
    *journal = read;
    return true;
}

void removeStaleInstallBackup(const QString& folder) {
    const QString root = backupRoot(folder);
    // A failed removal is tried once more; the result of the second try is not used.
    if (lexists(root) && !QPubFun::DelDir(root))
        QPubFun::DelDir(root);
}

void removeStaleJournalPart(const QString& folder) {
    const QString part = journalPartPath(folder);
    if (lexists(part) && ::unlink(native(part).constData()) != 0)
        qWarning().noquote() << "[UnZipAndStartThread]: cannot remove" << part << systemError();
}

void dropInstallJournal(const QString& folder) {
    // The backups go first: a journal without them is undone or finished again
    // harmlessly, while backups without a journal would be anybody's.
    removeStaleInstallBackup(folder);
    removeStaleJournalPart(folder);
    QFile::remove(journalPath(folder));
    // Syncs the folder so that the journal's removal survives a power cut.
    syncPath(folder);
}

// Walks the files in reverse journal order. A file with a kept copy gets it moved back over the
// target. A new file that is still present is unlinked. A failure is logged and the remaining
// files are still tried.
bool undoInstallSwitch(const QString& folder, const InstallJournal& journal) {
    bool ok = true;
    const QString kept = keptFiles(folder);
    for (auto it = journal.files.rbegin(); it != journal.files.rend(); ++it) {
        const QString target = folder + QLatin1Char('/') + it->path;
        const QString backup = kept + QLatin1Char('/') + it->path;
        QString why;
        if (lexists(backup)) {
            if (!moveEntry(backup, target, &why)) {
                qCritical().noquote() << "[UnZipAndStartThread]: undo:" << why;
                ok = false;
            }
        } else if (!it->existed && lexists(target) && ::unlink(native(target).constData()) != 0) {
            qCritical().noquote() << "[UnZipAndStartThread]: undo: cannot remove" << target << systemError();
            ok = false;
        }
        // Else the file was never touched, or was put back by an earlier undo.
    }
    // The created folders are in sorted order, so going backwards removes children before parents,
    // "a/b" before "a". rmdir leaves alone any folder that still holds something.
    for (auto it = journal.createdFolders.crbegin(); it != journal.createdFolders.crend(); ++it)
        ::rmdir(native(folder + QLatin1Char('/') + *it).constData()); // only when left empty
    for (const QString& f : foldersOf(folder, journal.files, {}))
        if (QFileInfo(f).isDir())
            syncPath(f);
    // When any step failed the journal stays, so a later start can run the undo again.
    if (ok)
        dropInstallJournal(folder);
    return ok;
}

bool prepareSwitch(const QString& staging, const QString& folder, const QString& version, InstallJournal* prepared,
                   QString* why) {
    if (lexists(journalPath(folder))) {
        *why = QStringLiteral("an earlier install is still unfinished");
        return false;
    }
    // Removes a backup area left by an end that came before any journal was written.
    removeStaleInstallBackup(folder);

    // What the package holds, parents before children; the caller has made sure it
    // holds only plain folders and regular files.
    InstallJournal journal;
    journal.version = version;
    QStringList folders;
    const QDir stagingDir(staging);
    QDirIterator it(staging, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QString relative = stagingDir.relativeFilePath(path);
        // A link to a folder is listed as a file, so it is never walked into.
        if (it.fileInfo().isDir() && !it.fileInfo().isSymLink())
            folders << relative;
        else
            journal.files.push_back({relative, false});
    }
    // Sorted so parents come before children, which is the order the folders are created in and
    // the reverse of the order they are removed in.
    std::sort(folders.begin(), folders.end());
    // The switch's own names in the folder are not the package's to fill.
    QStringList entries = folders;
    for (const InstallJournal::File& f : journal.files)
        entries << f.path;
    for (const QString& relative : entries) {
        const QString top = relative.section(QLatin1Char('/'), 0, 0);
        // The startsWith test also catches the journal's ".part" name.
        if (top == kInstallBackupName || top.startsWith(kInstallJournalName)) {
            *why = QStringLiteral("the package holds an entry of the install's own name: ") + relative;
            return false;
        }
    }
    // The switch moves files in this order, and the undo walks it backwards.
    std::sort(journal.files.begin(), journal.files.end(),
              [](const InstallJournal::File& a, const InstallJournal::File& b) { return a.path < b.path; });

    // Nothing is switched that would have to go through a link or swap a folder for
    // a file: the folder keeps what it has.
    for (const QString& relative : folders) {
        struct stat st {};
        const QString target = folder + QLatin1Char('/') + relative;
        if (lstat(native(target).constData(), &st) != 0)
            journal.createdFolders << relative;
        else if (!S_ISDIR(st.st_mode)) {
            *why = QStringLiteral("the program folder holds a file or link where the package has the folder ") +
                   relative;
            return false;
        }
    }
    // A folder where the package has a file refuses the switch. Any other entry there, a link
    // included, is marked existed so it is moved to the kept area rather than overwritten.
    for (InstallJournal::File& f : journal.files) {
        struct stat st {};
        if (lstat(native(folder + QLatin1Char('/') + f.path).constData(), &st) == 0) {
            if (S_ISDIR(st.st_mode)) {
                *why = QStringLiteral("the program folder holds a folder where the package has the file ") + f.path;
                return false;
            }
            f.existed = true;
        }
    }

    // The package's files beside the folder's, on its file system, so that placing
    // each is a rename. Nothing the programs use changes yet.
    const QString copies = newCopies(folder);
    const QString kept = keptFiles(folder);
    // Each package folder is made under both new/ and old/, so a moved-out file always has its
    // parent folder in the kept area.
    bool copied = QDir().mkpath(copies) && QDir().mkpath(kept);
    for (const QString& relative : folders)
        copied = copied && QDir().mkpath(copies + QLatin1Char('/') + relative) &&
                 QDir().mkpath(kept + QLatin1Char('/') + relative);
    // Stops at the first copy that fails. The new/ area was emptied above, so QFile::copy, which
    // will not overwrite, has no old copy in its way.
    for (size_t i = 0; copied && i < journal.files.size(); ++i) {
        const QString& relative = journal.files[i].path;
        const QString copy = copies + QLatin1Char('/') + relative;
        copied = QFile::copy(staging + QLatin1Char('/') + relative, copy);
        if (!copied)
            *why = QStringLiteral("cannot copy %1 beside the program folder").arg(relative);
        syncPath(copy);
        installHoldPoint(QStringLiteral("copy %1/%2").arg(i + 1).arg(journal.files.size()));
    }
    // On failure the whole backup area goes, and the program folder is left unchanged.
    if (!copied) {
        if (why->isEmpty())
            *why = QStringLiteral("cannot make the folders beside the program folder");
        removeStaleInstallBackup(folder);
        return false;
    }
    // The package's folders are passed as extras, so empty folders get synced too.
    for (const QString& f : foldersOf(copies, journal.files, folders))
        syncPath(f);
    *prepared = journal;
    return true;
}

// Expects the journal and copies made by prepareSwitch. Writing the journal before any rename is
// what lets a later start undo a switch cut short; if that write fails, nothing in the folder has
// changed yet.
bool switchPrepared(const QString& folder, InstallJournal& journal, QString* why) {
    const QString copies = newCopies(folder);
    const QString kept = keptFiles(folder);
    if (!writeJournal(folder, journal)) {
        *why = QStringLiteral("cannot write the install journal");
        removeStaleInstallBackup(folder);
        return false;
    }
    installHoldPoint(QStringLiteral("journal"));

    // The switch: from here a start that finds the journal undoes what was done.
    bool placed = true;
    for (const QString& relative : journal.createdFolders) {
        // An existing folder is accepted, which covers a folder made by an earlier attempt.
        if (::mkdir(native(folder + QLatin1Char('/') + relative).constData(), 0755) != 0 && errno != EEXIST) {
            *why = QStringLiteral("cannot make the folder %1: %2").arg(relative, systemError());
            placed = false;
            break;
        }
    }
    for (size_t i = 0; placed && i < journal.files.size(); ++i) {
        const InstallJournal::File& f = journal.files[i];
        const QString target = folder + QLatin1Char('/') + f.path;
        // An existing file moves to the kept area before its copy takes its place. The && stops at
        // the first failure, and why then holds that rename's error.
        placed = (!f.existed || moveEntry(target, kept + QLatin1Char('/') + f.path, why)) &&
                 moveEntry(copies + QLatin1Char('/') + f.path, target, why);
        installHoldPoint(QStringLiteral("move %1/%2").arg(i + 1).arg(journal.files.size()));
    }
    // Both trees are synced, so every rename is on disk before the journal says done.
    for (const QString& f : foldersOf(folder, journal.files, {}))
        syncPath(f);
    for (const QString& f : foldersOf(kept, journal.files, {}))
        syncPath(f);
    journal.state = InstallJournal::State::Done;
    // If a move failed, or the done mark could not be written, the switch is undone now. With
    // three files where the second copy fails to move in, the second file's original comes back
    // from the kept area and the first is restored too. The third was never touched and is
    // skipped.
    if (!placed || !writeJournal(folder, journal)) {
        if (placed)
            *why = QStringLiteral("cannot mark the install journal done");
        if (!undoInstallSwitch(folder, journal))
            *why += QStringLiteral("; the undo is left to the next start");
        return false;
    }
    // On success the journal stays, marked done, with the kept files beside it; dropInstallJournal
    // removes both.
    installHoldPoint(QStringLiteral("done"));
    return true;
}

} // namespace nimbo
