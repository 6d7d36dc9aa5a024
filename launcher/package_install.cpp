/*
 * Installs a downloaded package into the program folder and repairs an install an earlier launcher
 * left part-way. installPackage ends the folder's programs, lists the package with 7-Zip and
 * refuses entries that leave the folder or are links or special files. It unpacks into "Install",
 * checks the tree and its main client, and refuses a client version equal to the installed one. It
 * then prepares and switches the files through the install journal and records the version in
 * update.ini. finishOrUndoUnfinishedInstall uses the same journal at start-up, and both hold end
 * signals while the folder may be part-way.
 */
#include "package_install.h"

#include "bounded_process.h"
#include "client_check.h"
#include "document_config.h"
#include "end_signals.h"
#include "folder_processes.h"
#include "install_journal.h"
#include "outside_programs.h"
#include "platform/product_version.h"
#include "program_names.h"
#include "pub_fun.h"
#include "update_reply.h"
#include "update_settings.h"

#include <QDebug>
#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QRegularExpression>

#include <sys/stat.h>

namespace nimbo {

namespace {

const QString kBusyText = QStringLiteral("正在升级客户端，请稍后...");

bool pathLeavesFolder(const QString& path) {
    // Refuses absolute paths with either slash, a drive-letter prefix and any ".." part between
    // either separator: "a/../b" and "C:x" leave the folder, "a/..b" does not.
    if (path.startsWith(QLatin1Char('/')) || path.startsWith(QLatin1Char('\\')))
        return true;
    if (path.size() >= 2 && path.at(1) == QLatin1Char(':'))
        return true; // a drive letter
    const QStringList parts = path.split(QRegularExpression(QStringLiteral("[/\\\\]")));
    return parts.contains(QStringLiteral(".."));
}

// The file type letter of a mode text such as "lrwxrwxrwx"; links, devices, pipes
// and sockets are refused.
bool modeIsSpecial(const QString& attributes) {
    // The mode is the last space-separated token, so text before it is ignored; a mode that is not
    // 10 characters long is never judged special.
    const QStringList tokens = attributes.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    const QString mode = tokens.isEmpty() ? QString() : tokens.last();
    return mode.size() == 10 && QStringLiteral("lcbps").contains(mode.at(0));
}

// The exit code when 7-Zip ended by itself in time, else -1.
int runSevenZip(const QString& program, const QStringList& args, const QString& workingFolder, QString* output) {
    const BoundedRun run =
        runBounded(program, args, workingFolder, QProcessEnvironment::systemEnvironment(), kSevenZipWaitMs, true);
    // On a timeout any output is dropped and -1 returned, which callers handle like any nonzero
    // exit code.
    if (!run.ended) {
        qCritical().noquote() << "[UnZipAndStartThread]: 7-Zip did not finish in time; ended";
        return -1;
    }
    if (output)
        *output = QString::fromUtf8(run.output);
    return run.exitCode;
}

void removeFolder(const QString& path) {
    // A failed first DelDir is followed by a second try; the second's result is not checked.
    if (QFileInfo::exists(path) && !QPubFun::DelDir(path))
        QPubFun::DelDir(path);
}

// What the main client learns of an install: an existing update.ini keeps its other
// keys.
void recordUpdate(const QString& folder, const QString& newVersion) {
    const QString ini = folder + QStringLiteral("/update.ini");
    // The file is created first when missing so setIniValue has one to write into; the old key is
    // written only when the new one was.
    if (!fileExists(ini))
        touchFile(ini);
    const bool recorded = setIniValue(ini, QStringLiteral("update/new"), newVersion) &&
                          setIniValue(ini, QStringLiteral("update/old"), kLauncherVersion);
    if (!recorded)
        qCritical().noquote() << "[UnZipAndStartThread]: update.ini not written";
}

} // namespace

bool packageListingIsSafe(const QString& listing, QString* reason) {
    const QString pathKey = QStringLiteral("Path = ");
    const QString attributesKey = QStringLiteral("Attributes = ");
    const QString linkKey = QStringLiteral("Symbolic Link = ");
    QString current;
    // Walks 7-Zip's technical listing line by line, stripping a trailing carriage return; each
    // "Path = " line names the entry that later attribute or link lines are reported against.
    for (const QString& line : listing.split(QLatin1Char('\n'))) {
        const QString l = line.endsWith(QLatin1Char('\r')) ? line.left(line.size() - 1) : line;
        if (l.startsWith(pathKey)) {
            current = l.mid(pathKey.size());
            // An empty path is refused too, as is every later fault at its first occurrence; lines
            // with other keys are ignored.
            if (current.isEmpty() || pathLeavesFolder(current)) {
                *reason = QStringLiteral("entry outside the folder: ") + current;
                return false;
            }
        } else if (l.startsWith(attributesKey) && modeIsSpecial(l.mid(attributesKey.size()))) {
            *reason = QStringLiteral("link or special entry: ") + current;
            return false;
        } else if (l.startsWith(linkKey) && !l.mid(linkKey.size()).trimmed().isEmpty()) {
            *reason = QStringLiteral("link entry: ") + current;
            return false;
        }
    }
    return true;
}

bool treeHoldsOnlyPlainEntries(const QString& folder, QString* reason) {
    QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        struct stat st {};
        // lstat, not stat, so a link is judged itself rather than its target; a failed lstat also
        // refuses the tree, and hidden and system entries are visited too.
        if (lstat(QFile::encodeName(path).constData(), &st) != 0 || !(S_ISREG(st.st_mode) || S_ISDIR(st.st_mode))) {
            *reason = QStringLiteral("not a plain file or folder: ") + path;
            return false;
        }
    }
    return true;
}

void finishOrUndoUnfinishedInstall(const QString& folder) {
    // Held for the whole repair, so an end asked for meanwhile waits until the folder is
    // consistent.
    const EndSignalsHeld held;
    removeStaleJournalPart(folder);
    InstallJournal journal;
    bool found = false;
    QString why;
    if (!readInstallJournal(folder, &journal, &found, &why)) {
        // A journal that exists but cannot be read or names a path outside the folder is left
        // untouched rather than acted on.
        if (found) {
            qCritical().noquote() << "[UnZipAndStartThread]: the install journal" << why << "; it is left as it is";
            return;
        }
        // A switch that ended before its journal changed nothing; its copies and
        // the unpacked package go.
        if (QFileInfo::exists(folder + QLatin1Char('/') + kInstallBackupName)) {
            removeStaleInstallBackup(folder);
            removeFolder(folder + QStringLiteral("/Install"));
        }
        return;
    }
    // Done means every file is in place, so only the update.ini record and the clean-up remain.
    if (journal.state == InstallJournal::State::Done) {
        qInfo().noquote() << "[UnZipAndStartThread]: finishing the install of" << journal.version
                          << "that an earlier start left";
        recordUpdate(folder, journal.version);
        dropInstallJournal(folder);
        return;
    }
    qCritical().noquote() << "[UnZipAndStartThread]: undoing the install of" << journal.version
                          << "that an earlier start left part-way";
    // The unpacked package goes only after a full undo, so a failed undo leaves everything for the
    // next start.
    if (undoInstallSwitch(folder, journal))
        removeFolder(folder + QStringLiteral("/Install"));
    else
        qCritical().noquote() << "[UnZipAndStartThread]: the undo is not complete; the next start tries again";
}

InstallOutcome installPackage(const QString& folder, const InstallProgress& progress) {
    InstallOutcome outcome;
    const QString package = folder + QStringLiteral("/Install.exe");
    const QString unpacked = folder + QStringLiteral("/Install");
    const QString mainClient = programInFolder(folder, kMainClientImage);

    // Progress runs from 65 to 85 over the unpacking; the three programs are ended before their
    // files can be replaced.
    progress(65, kBusyText);
    for (const QString& image : {kMainClientImage, kRepairToolImage, kTrayDaemonImage})
        endProgramsInFolder(image, folder);

    // Whatever an earlier attempt left in "Install" must not pass for this package.
    removeFolder(unpacked);

    const QString sevenZip = sevenZipProgram(folder);
    QString listing;
    QString reason;
    bool unpackedCleanly = false;
    // Each step runs only when the one before it succeeded, so the first failure's reason is the
    // one logged; unpackedCleanly becomes true only once the tree check passes.
    if (sevenZip.isEmpty()) {
        reason = QStringLiteral("no 7-Zip program");
    } else if (runSevenZip(sevenZip, {QStringLiteral("l"), QStringLiteral("-slt"), QStringLiteral("-ba"), package},
                           folder, &listing) != 0) {
        reason = QStringLiteral("the package cannot be read");
    } else if (packageListingIsSafe(listing, &reason)) {
        const int code = runSevenZip(sevenZip, sevenZipUnpackPackageArgs(package, folder), folder, nullptr);
        if (code != 0)
            reason = QStringLiteral("7-Zip ended with %1").arg(code);
        else if (!QFileInfo(unpacked).isDir() || QFileInfo(unpacked).isSymLink())
            reason = QStringLiteral("no Install folder");
        else
            unpackedCleanly = treeHoldsOnlyPlainEntries(unpacked, &reason);
    }
    // The package file is removed whatever the outcome of the unpacking.
    QFile::remove(package);
    progress(85, kBusyText);

    if (!unpackedCleanly) {
        qCritical().noquote() << "Update faile:" << reason;
        removeFolder(unpacked);
        return outcome;
    }

    // Libraries are looked for in the package first, then in the program folder, as
    // the two will lie over each other once it is installed.
    const QString newClient = programInFolder(unpacked, kMainClientImage);
    if (const QString why = whyStagedClientCannotRun(newClient, {unpacked, folder}); !why.isEmpty()) {
        qCritical().noquote() << "Update faile: the package's main client" << why;
        removeFolder(unpacked);
        return outcome;
    }

    // A package whose main client is the installed version changes nothing and is
    // refused; any other version installs, an older one too, since that is how an
    // operator rolls a release back. This is known before a single file of the
    // program folder is touched.
    const QString newVersion = QString::fromStdString(platform::productVersion(newClient.toStdString()));
    // When the installed client's version cannot be read, the launcher's own version stands in for
    // the comparison.
    QString installed = QString::fromStdString(platform::productVersion(mainClient.toStdString()));
    if (installed.isEmpty())
        installed = kLauncherVersion;
    // An empty version is refused; so is an equal one, e.g. new 2.3.0 against installed 2.3.0,
    // while against 2.4.0 it installs as a rollback.
    if (newVersion.isEmpty() || compareVersions(newVersion, installed) == 0) {
        qCritical().noquote() << "Update faile" << newVersion << installed;
        removeFolder(unpacked);
        return outcome;
    }

    QString why;
    InstallJournal journal;
    // prepareSwitch works only beside the program folder, so a failure here leaves the folder as
    // it was.
    if (!prepareSwitch(unpacked, folder, newVersion, &journal, &why)) {
        qCritical().noquote() << "Update faile: the copy over the program folder failed:" << why;
        removeFolder(unpacked);
        return outcome;
    }
    {
        // From the journal to its removal the folder is part-way; an end asked for
        // meanwhile waits for the switch, which takes only renames.
        const EndSignalsHeld held;
        if (!switchPrepared(folder, journal, &why)) {
            qCritical().noquote() << "Update faile: the copy over the program folder failed:" << why;
            removeFolder(unpacked);
            return outcome;
        }
        qInfo().noquote() << "Update Success";
        // The version is recorded before the journal is dropped, so an end between the two leaves
        // a done journal that the next start finishes by recording again.
        recordUpdate(folder, newVersion);
        installHoldPoint(QStringLiteral("record"));
        dropInstallJournal(folder);
    }
    // The new version and RetInstalled are set only on this path; every earlier return gives the
    // default outcome.
    outcome.newVersion = newVersion;
    outcome.result = RetInstalled;
    return outcome;
}

} // namespace nimbo
