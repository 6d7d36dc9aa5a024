#include "package_install.h"

#include "document_config.h"
#include "folder_processes.h"
#include "outside_programs.h"
#include "platform/product_version.h"
#include "platform/program_image.h"
#include "program_names.h"
#include "pub_fun.h"
#include "update_reply.h"
#include "update_settings.h"

#include <QDebug>
#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>

#include <sys/stat.h>
#include <unistd.h>

namespace nimbo {

namespace {

const QString kBusyText = QStringLiteral("正在升级客户端，请稍后...");

bool pathLeavesFolder(const QString& path) {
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
    const QStringList tokens = attributes.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    const QString mode = tokens.isEmpty() ? QString() : tokens.last();
    return mode.size() == 10 && QStringLiteral("lcbps").contains(mode.at(0));
}

// Runs 7-Zip to its end or kills it: the install never goes on while it may still
// be writing. The exit code when it ended by itself, else -1.
int runSevenZip(const QString& program, const QStringList& args, const QString& workingFolder, QString* output) {
    QProcess process;
    process.setProgram(program);
    process.setArguments(args);
    process.setWorkingDirectory(workingFolder);
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(QIODevice::ReadOnly);
    if (!process.waitForStarted(kSevenZipWaitMs))
        return -1;
    if (!process.waitForFinished(kSevenZipWaitMs)) {
        qCritical().noquote() << "[UnZipAndStartThread]: 7-Zip did not finish in time; ended";
        process.kill();
        process.waitForFinished(-1);
        return -1;
    }
    if (output)
        *output = QString::fromUtf8(process.readAll());
    return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
}

// A client the launcher could not start is no update: an installed one would fail to
// start now and at every later start, with nothing left that could mend it. Empty
// when it can start, else why not.
QString whyClientCannotRun(const QString& path) {
    struct stat st {};
    const QByteArray name = QFile::encodeName(path);
    if (lstat(name.constData(), &st) != 0 || !S_ISREG(st.st_mode) || access(name.constData(), X_OK) != 0)
        return QStringLiteral("is missing or cannot be run");
    // Executable is not enough: a program for another machine, or one whose loader
    // or script interpreter is missing, fails only when it is started.
    const std::string why = platform::whyProgramCannotRunHere(name.toStdString());
    return why.empty() ? QString() : QStringLiteral("cannot be run here: ") + QString::fromStdString(why);
}

void removeFolder(const QString& path) {
    if (QFileInfo::exists(path) && !QPubFun::DelDir(path))
        QPubFun::DelDir(path);
}

} // namespace

bool packageListingIsSafe(const QString& listing, QString* reason) {
    const QString pathKey = QStringLiteral("Path = ");
    const QString attributesKey = QStringLiteral("Attributes = ");
    const QString linkKey = QStringLiteral("Symbolic Link = ");
    QString current;
    for (const QString& line : listing.split(QLatin1Char('\n'))) {
        const QString l = line.endsWith(QLatin1Char('\r')) ? line.left(line.size() - 1) : line;
        if (l.startsWith(pathKey)) {
            current = l.mid(pathKey.size());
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
        if (lstat(QFile::encodeName(path).constData(), &st) != 0 || !(S_ISREG(st.st_mode) || S_ISDIR(st.st_mode))) {
            *reason = QStringLiteral("not a plain file or folder: ") + path;
            return false;
        }
    }
    return true;
}

InstallOutcome installPackage(const QString& folder, const InstallProgress& progress) {
    InstallOutcome outcome;
    const QString package = folder + QStringLiteral("/Install.exe");
    const QString unpacked = folder + QStringLiteral("/Install");
    const QString mainClient = programInFolder(folder, kMainClientImage);

    progress(65, kBusyText);
    for (const QString& image : {kMainClientImage, kRepairToolImage, kTrayDaemonImage})
        endProgramsInFolder(image, folder);

    // Whatever an earlier attempt left in "Install" must not pass for this package.
    removeFolder(unpacked);

    const QString sevenZip = sevenZipProgram(folder);
    QString listing;
    QString reason;
    bool unpackedCleanly = false;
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
    QFile::remove(package);
    progress(85, kBusyText);

    if (!unpackedCleanly) {
        qCritical().noquote() << "Update faile:" << reason;
        removeFolder(unpacked);
        return outcome;
    }

    const QString newClient = programInFolder(unpacked, kMainClientImage);
    if (const QString why = whyClientCannotRun(newClient); !why.isEmpty()) {
        qCritical().noquote() << "Update faile: the package's main client" << why;
        removeFolder(unpacked);
        return outcome;
    }

    // A package whose main client is the installed version changes nothing and is
    // refused; any other version installs, an older one too, since that is how an
    // operator rolls a release back. This is known before a single file of the
    // program folder is touched.
    const QString newVersion = QString::fromStdString(platform::productVersion(newClient.toStdString()));
    QString installed = QString::fromStdString(platform::productVersion(mainClient.toStdString()));
    if (installed.isEmpty())
        installed = kLauncherVersion;
    if (newVersion.isEmpty() || compareVersions(newVersion, installed) == 0) {
        qCritical().noquote() << "Update faile" << newVersion << installed;
        removeFolder(unpacked);
        return outcome;
    }

    if (!QPubFun::CopyDir(unpacked, folder, true) ||
        QString::fromStdString(platform::productVersion(mainClient.toStdString())) != newVersion) {
        qCritical().noquote() << "Update faile: the copy over the program folder failed";
        return outcome;
    }

    qInfo().noquote() << "Update Success";
    const QString ini = folder + QStringLiteral("/update.ini");
    if (!fileExists(ini))
        touchFile(ini);
    const bool recorded = setIniValue(ini, QStringLiteral("update/new"), newVersion) &&
                          setIniValue(ini, QStringLiteral("update/old"), kLauncherVersion);
    if (!recorded)
        qCritical().noquote() << "[UnZipAndStartThread]: update.ini not written";
    outcome.newVersion = newVersion;
    outcome.result = RetInstalled;
    return outcome;
}

} // namespace nimbo
