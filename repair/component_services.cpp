/*
 * Answers whether each component type 1 to 5 is in place, and installs a downloaded one. Type 1 is
 * the runtime, judged by the DisplayVersion in its uninstall record; types 2 to 4 are DLL files in
 * the system folder; type 5 is the update, whose id must appear in the updates list.
 * installThirdParty checks the download's file and digest, then hands it to installVc, installDll
 * or installKB. The first two unpack it through decompressFile into a fresh folder, which
 * installThirdParty removes afterwards. Each install ends by asking installed again, or by
 * comparing the copied DLL's bytes, and the listener hears the outcome.
 */
#include "component_services.h"

#include "outside_programs.h"
#include "run_program.h"

#include <QCryptographicHash>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QTemporaryDir>

namespace tollis {

namespace {

// A path that names a regular file (not a link) lying inside folder.
bool plainFileInside(const QString& path, const QString& folder) {
    // QFileInfo::isFile follows links, so the link test must come first; otherwise a link pointing
    // at a file would pass as a plain file.
    const QFileInfo info(path);
    if (info.isSymLink() || !info.isFile())
        return false;
    // canonicalFilePath resolves ".." and links and is empty for a path that does not exist, so an
    // empty root fails instead of turning the prefix into "/". The added "/" keeps root
    // "/tmp/u-ab" from matching "/tmp/u-abc/x", and "/tmp/u-ab/../x.exe" resolves to "/tmp/x.exe"
    // and is refused.
    const QString root = QFileInfo(folder).canonicalFilePath();
    const QString canonical = info.canonicalFilePath();
    return !root.isEmpty() && canonical.startsWith(root + QLatin1Char('/'));
}

// Replaces every permission bit: the owner gets read, write and execute, and group and others keep
// nothing.
bool makeOwnerExecutable(const QString& path) {
    return QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

// A file that cannot be opened counts as different. Sizes are compared first, so files of unequal
// length fail without being read; the rest is compared in 64 KiB chunks.
bool sameContent(const QString& a, const QString& b) {
    QFile left(a), right(b);
    if (!left.open(QIODevice::ReadOnly) || !right.open(QIODevice::ReadOnly))
        return false;
    if (left.size() != right.size())
        return false;
    while (!left.atEnd()) {
        if (left.read(1 << 16) != right.read(1 << 16))
            return false;
    }
    return true;
}

// The installer's "a newer version is installed" (1638); an exit status carries only
// its low 8 bits here.
constexpr int kNewerVersionInstalled = 1638 & 0xFF;

// The child sees this process's whole environment plus the component folder, overriding any value
// the variable already had.
QProcessEnvironment installerEnvironment(const RepairContext& ctx) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(kComponentFolderVariable, ctx.settings.componentFolder);
    return env;
}

} // namespace

// For example, a component folder "/c" gives "/c/Uninstall/<product code>.ini".
QString vcRuntimeRecordPath(const RepairContext& ctx) {
    return ctx.settings.componentFolder + QStringLiteral("/Uninstall/") + kVcRuntimeProductCode +
           QStringLiteral(".ini");
}

QString installedUpdatesListPath(const RepairContext& ctx) {
    return ctx.settings.componentFolder + QStringLiteral("/updatelist.txt");
}

// A version that compareVersions cannot read, including the empty default of a record without
// DisplayVersion, gives no value and counts as absent; equal or newer counts as present.
bool vcRuntimeVersionPresent(const QString& displayVersion) {
    const auto order = compareVersions(displayVersion, kVcRuntimeVersion);
    return order.has_value() && *order >= 0;
}

// addData reads the open file to its end; a file that cannot be opened leaves the hash empty,
// which yields the MD5 of no bytes.
QString fileMd5(const QString& path) {
    QCryptographicHash hash(QCryptographicHash::Md5);
    QFile file(path);
    if (file.open(QIODevice::ReadOnly))
        hash.addData(&file);
    return QString::fromLatin1(hash.result().toHex());
}

// Anything other than 1 to 5 falls to the default and is never installed.
bool CheckIsInstalledService::installed(const RepairContext& ctx, int type) {
    switch (type) {
    case 1: {
        const QString record = vcRuntimeRecordPath(ctx);
        if (!QFileInfo(record).isFile())
            return false;
        const QString version =
            QSettings(record, QSettings::IniFormat).value(QStringLiteral("DisplayVersion"), QString()).toString();
        return vcRuntimeVersionPresent(version);
    }
    case 2:
    case 3:
    case 4:
        // The number is cast straight to the tool type, so dllFileName receives the same number
        // that was checked here.
        return QFileInfo(systemFolder(ctx) + QLatin1Char('/') + dllFileName(static_cast<InstalledToolType>(type)))
            .isFile();
    case 5: {
        QFile list(installedUpdatesListPath(ctx));
        if (!list.open(QIODevice::ReadOnly))
            return false;
        // A plain substring test over the whole file: any occurrence of the id, on any line,
        // counts as installed.
        return QString::fromUtf8(list.readAll()).contains(kUpdateId, Qt::CaseSensitive);
    }
    default: return false;
    }
}

bool CheckIsInstalledService::checkKB(int type) {
    // Logs the list path and the id; the answer itself is the one installed gives.
    qDebug().noquote() << "checkKB:" << installedUpdatesListPath(ctx_);
    qDebug().noquote() << kUpdateId;
    return installed(ctx_, type);
}

void CheckIsInstalledService::checkIsInstalled(int type) {
    // Type 5 goes through checkKB only for its log lines, so the reported result matches installed
    // for every type.
    const bool result = type == 5 ? checkKB(type) : installed(ctx_, type);
    if (listener_)
        listener_->isInstalled(static_cast<InstalledToolType>(type), result);
}

void InstallThirdPartyService::installThirdParty(int type, const QString& filePath) {
    mType = static_cast<InstalledToolType>(type);
    mFilePath = filePath;
    bool result = false;
    // The page checked the digest when the download ended; the file is checked again
    // here, where it is unpacked or run, so nothing unchecked is ever used.
    const bool known = type >= 1 && type <= 5;
    // Unknown types skip the file check and report false; mType still holds the cast number.
    if (!known) {
        result = false;
    } else if (!QFileInfo(filePath).isFile() || QFileInfo(filePath).isSymLink() ||
               !digestAccepted(mType, fileMd5(filePath), ctx_.settings)) {
        // The result stays false, and nothing is unpacked or run.
        qCritical().noquote() << "install: file missing or digest mismatch:" << filePath;
    } else if (type == 1) {
        result = installVc();
    } else if (type == 5) {
        result = installKB();
    } else {
        result = installDll();
    }
    // What was unpacked has been installed or run by now (or never will be): the
    // temporary folder is no place to leave a component's hundred MiB.
    if (!mUnpackFolder.isEmpty())
        QDir(mUnpackFolder).removeRecursively();
    if (listener_)
        listener_->installFinished(mType, result);
}

QString InstallThirdPartyService::decompressFile() {
    qDebug().noquote() << "start decompressFile: mType" << static_cast<int>(mType);
    // The unpack folder is made beside the downloaded archive.
    const QString archiveFolder = QFileInfo(mFilePath).absolutePath();
    // Always a fresh folder: a file left from an earlier run is never used.
    QTemporaryDir fresh(archiveFolder + QStringLiteral("/unpack-XXXXXX"));
    if (!fresh.isValid())
        return QString();
    // The folder must outlive this QTemporaryDir object. It is recorded before 7-Zip runs, so even
    // a failed unpack is removed by installThirdParty.
    fresh.setAutoRemove(false);
    mUnpackFolder = fresh.path();
    const QString sevenZip = nimbo::sevenZipProgram(ctx_.programFolder);
    // The same limit serves as both waits; a set cancel flag can end the run early, and then
    // run.finished is false.
    const ProgramRun run = runProgram(sevenZip, nimbo::sevenZipUnpackComponentArgs(mFilePath, fresh.path()),
                                      fresh.path(), ctx_.limits.processWaitMs, ctx_.limits.processWaitMs, cancel_);
    qDebug().noquote() << "end decompressFile: mType" << static_cast<int>(mType);
    if (!run.finished || run.exitCode != 0) {
        qCritical().noquote() << "decompressFile: 7-Zip failed:" << run.exitCode << mFilePath;
        return QString();
    }
    // unpackedFileName gives the one name expected inside the archive for this type; any other
    // files in the archive are ignored.
    const QString unpacked = fresh.path() + QLatin1Char('/') + unpackedFileName(mType);
    if (!plainFileInside(unpacked, fresh.path())) {
        qCritical().noquote() << "decompressFile: no plain file" << unpackedFileName(mType) << "in the archive";
        return QString();
    }
    mUnpackedPath = unpacked;
    return unpacked;
}

bool InstallThirdPartyService::installVc() {
    const QString installer = decompressFile();
    // The unpacked installer must be made executable before it can run; if that fails, nothing is
    // run.
    if (installer.isEmpty() || !makeOwnerExecutable(installer))
        return false;
    // The installer runs in its own folder and gets the longer installerWaitMs as its second
    // limit.
    const ProgramRun run = runProgram(installer, {QStringLiteral("/install"), QStringLiteral("/quiet")},
                                      QFileInfo(installer).absolutePath(), ctx_.limits.processWaitMs,
                                      ctx_.limits.installerWaitMs, cancel_, installerEnvironment(ctx_));
    qDebug().noquote() << "installVc code:" << run.exitCode;
    if (!run.finished)
        return false;
    // Only the newer-version status is accepted besides 0, and then only if the check below finds
    // a runtime at the needed version or newer.
    if (run.exitCode == kNewerVersionInstalled)
        qWarning().noquote() << "Cannot install a product when a newer version is installed.";
    else if (run.exitCode != 0)
        return false;
    // The installer's word is not enough: the runtime must now read as present.
    return CheckIsInstalledService::installed(ctx_, 1);
}

bool InstallThirdPartyService::installDll() {
    const QString dll = decompressFile();
    if (dll.isEmpty())
        return false;
    const QString folder = systemFolder(ctx_);
    // The target carries the unpacked file's name, not the archive's.
    const QString target = folder + QLatin1Char('/') + QFileInfo(dll).fileName();
    qDebug().noquote() << "start copy: mType" << static_cast<int>(mType);
    bool copied = false;
    // A copy is made only when nothing, not even a link, is at the target. An existing file is
    // left in place and judged by its content below. mkpath also succeeds when the folder already
    // exists.
    if (QDir().mkpath(folder) && !QFileInfo(target).isSymLink() && !QFileInfo::exists(target))
        copied = QFile::copy(dll, target);
    qDebug().noquote() << "start copy: mType" << static_cast<int>(mType) << copied;
    // A DLL needs no registration step here; what counts is the file in place.
    qDebug().noquote() << "end reg: mType" << static_cast<int>(mType) << "no registration on this system";
    // The install counts when the target is a plain file with exactly the unpacked bytes, whether
    // it was copied now or already there.
    return !QFileInfo(target).isSymLink() && sameContent(dll, target);
}

bool InstallThirdPartyService::installKB() {
    qDebug().noquote() << "installKB:" << mFilePath;
    // The update is the downloaded file itself, run in place without unpacking, so no unpack
    // folder is made.
    if (!makeOwnerExecutable(mFilePath))
        return false;
    const ProgramRun run = runProgram(mFilePath, {QStringLiteral("/promptrestart"), QStringLiteral("/quiet")},
                                      QFileInfo(mFilePath).absolutePath(), ctx_.limits.processWaitMs,
                                      ctx_.limits.installerWaitMs, cancel_, installerEnvironment(ctx_));
    qDebug().noquote() << "installKB code:" << run.exitCode;
    // Unlike installVc, no exit status other than 0 is accepted.
    if (!run.finished || run.exitCode != 0) {
        qCritical().noquote() << mFilePath << "KB4474419"
                              << ":" << run.exitCode;
        return false;
    }
    // As with the runtime, success means the updates list now names the update.
    return CheckIsInstalledService::installed(ctx_, 5);
}

} // namespace tollis
