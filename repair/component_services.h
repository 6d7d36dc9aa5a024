#pragma once
#include "listeners.h"
#include "repair_context.h"
#include "worker_threads.h"

#include <QObject>
#include <QString>

// The components stand in for the system's: each is a file in the component folder.
// The runtime's uninstall record holds its DisplayVersion, the DLLs lie in the
// folder's system folder, and the list of installed updates is a text file. An
// installer program, where there is one, is told the component folder through
// TOLLIS_COMPONENT_FOLDER in its environment.
namespace tollis {

inline const QString kVcRuntimeProductCode = QStringLiteral("{1aaa01ad-3069-4288-9c6f-37a140a8f6c7}");
inline const QString kComponentFolderVariable = QStringLiteral("TOLLIS_COMPONENT_FOLDER");
inline const QString kUpdateId = QStringLiteral("KB4474419");

QString vcRuntimeRecordPath(const RepairContext& ctx);
QString installedUpdatesListPath(const RepairContext& ctx);

// The runtime counts as present when its version is the one the client needs or newer.
bool vcRuntimeVersionPresent(const QString& displayVersion);

// A file's MD5 in lower-case hexadecimal; that of no bytes when it cannot be read.
QString fileMd5(const QString& path);

class CheckIsInstalledService : public QObject {
    Q_OBJECT
public:
    explicit CheckIsInstalledService(const RepairContext& ctx) : ctx_(ctx) {}
    void setListener(CheckIsInstalledListener* listener) { listener_ = listener; }
    // Reports isInstalled for every type; types outside 1..5 are never installed.
    void checkIsInstalled(int type);
    bool checkKB(int type);
    // The answer without reporting it.
    static bool installed(const RepairContext& ctx, int type);

private:
    const RepairContext& ctx_;
    CheckIsInstalledListener* listener_ = nullptr;
};

class InstallThirdPartyService : public QObject {
    Q_OBJECT
public:
    InstallThirdPartyService(const RepairContext& ctx, const CancelFlag& cancel) : ctx_(ctx), cancel_(cancel) {}
    void setListener(InstallThirdPartyListener* listener) { listener_ = listener; }
    // Installs the verified download at filePath; reports installFinished. The
    // install counts only when the component is then in place with its content.
    void installThirdParty(int type, const QString& filePath);

    // Unpacks the archive into a fresh folder beside it and gives the checked path
    // of the unpacked file; empty when 7-Zip failed or the file is missing, is a
    // link or lies outside that folder.
    QString decompressFile();
    bool installVc();
    bool installDll();
    bool installKB();

private:
    const RepairContext& ctx_;
    const CancelFlag& cancel_;
    InstallThirdPartyListener* listener_ = nullptr;
    InstalledToolType mType = InstalledToolType::VcRuntime;
    QString mFilePath;
    QString mUnpackedPath;
    QString mUnpackFolder; // made by decompressFile, removed when the install is done
};

} // namespace tollis
