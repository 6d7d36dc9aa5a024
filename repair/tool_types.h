#pragma once
#include <QMetaType>
#include <QString>

#include <optional>

// The runtime components the main client needs, and how their downloads are named.
enum class InstalledToolType : int {
    VcRuntime = 1,
    D3DCompiler = 2,
    D3DX9 = 3,
    XInput = 4,
    KBPatch = 5,
};
Q_DECLARE_METATYPE(InstalledToolType)

namespace tollis {

struct RepairSettings;

struct DependencyEntry {
    InstalledToolType type;
    QString fileName; // in the download folder
    QString namePart; // searched in a downloaded file's path
};

// The download for a type; the update package's name depends on the processor.
DependencyEntry dependencyFor(InstalledToolType type, bool cpu64);
// The type whose name part occurs in the path (types tried 1 to 5), if any.
std::optional<InstalledToolType> typeForDownloadedPath(const QString& path);
// The digest a type's download must have; both update packages' for type 5.
bool digestAccepted(InstalledToolType type, const QString& md5Hex, const RepairSettings& settings);

// The file an archive unpacks to: "vc_redist.x86.exe" for type 1, "<name>.dll" for
// the DLLs; empty for the update package, which is not an archive.
QString unpackedFileName(InstalledToolType type);
// The DLL's name in the system folder, for types 2 to 4.
QString dllFileName(InstalledToolType type);

// Dotted version numbers compared part by part as numbers ("14.27.29016.0" against
// "14.3.1": 27 > 3). Nothing when either is not a dotted list of numbers.
std::optional<int> compareVersions(const QString& a, const QString& b);

} // namespace tollis
