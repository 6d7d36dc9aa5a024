/*
 * Maps each runtime component type to its download archive name, the name part searched for in
 * paths, the accepted digest and the file it unpacks to. A downloaded path is matched back to a
 * type through the name parts, and its MD5 is checked against the digests in the settings.
 * compareVersions parses dotted numeric versions and compares them part by part.
 */
#include "tool_types.h"

#include "repair_settings.h"

#include <QStringList>

namespace tollis {

// Each switch case returns the complete entry, so no entry is left half filled.
DependencyEntry dependencyFor(InstalledToolType type, bool cpu64) {
    switch (type) {
    case InstalledToolType::VcRuntime:
        return {type, QStringLiteral("vc_redist.x86.exe.7z"), QStringLiteral("vc_redist.x86")};
    case InstalledToolType::D3DCompiler:
        return {type, QStringLiteral("D3Dcompiler_47.7z"), QStringLiteral("D3Dcompiler_47")};
    case InstalledToolType::D3DX9: return {type, QStringLiteral("D3DX9_43.7z"), QStringLiteral("D3DX9_43")};
    case InstalledToolType::XInput: return {type, QStringLiteral("xinput1_3.7z"), QStringLiteral("xinput1_3")};
    // Only the update package depends on the processor; its name part is the same for both, so
    // path matching does not depend on cpu64.
    case InstalledToolType::KBPatch:
        return {type,
                cpu64 ? QStringLiteral("windows6.1-kb4474419-v3-x64_b5614c6cea5cb4e198717789633dca16308ef79c.msu")
                      : QStringLiteral("windows6.1-kb4474419-v3-x86_0f687d50402790f340087c576886501b3223bec6.msu"),
                QStringLiteral("kb4474419")};
    }
    // Reached only for values outside the enum: both names are empty.
    return {type, QString(), QString()};
}

// Types are tried in order and the first one found wins, case-sensitively; for example
// "C:/dl/D3DX9_43.7z" gives type 3. Passing true for cpu64 is enough because name parts never
// depend on it.
std::optional<InstalledToolType> typeForDownloadedPath(const QString& path) {
    for (int t = 1; t <= 5; ++t) {
        const auto type = static_cast<InstalledToolType>(t);
        if (path.contains(dependencyFor(type, true).namePart, Qt::CaseSensitive))
            return type;
    }
    return std::nullopt;
}

// The update package is accepted with either processor's digest, because the check does not know
// which of the two was downloaded.
bool digestAccepted(InstalledToolType type, const QString& md5Hex, const RepairSettings& s) {
    // An unset digest is empty and matches nothing: an unknown file is never installed.
    auto same = [&](const QString& expected) { return !expected.isEmpty() && expected == md5Hex; };
    switch (type) {
    case InstalledToolType::VcRuntime: return same(s.vcRuntimeDigest);
    case InstalledToolType::D3DCompiler: return same(s.d3dCompilerDigest);
    case InstalledToolType::D3DX9: return same(s.d3dx9Digest);
    case InstalledToolType::XInput: return same(s.xinputDigest);
    case InstalledToolType::KBPatch: return same(s.updateX64Digest) || same(s.updateX86Digest);
    }
    return false;
}

// The runtime and the update package are not DLLs and get empty names.
QString dllFileName(InstalledToolType type) {
    switch (type) {
    case InstalledToolType::D3DCompiler: return QStringLiteral("D3Dcompiler_47.dll");
    case InstalledToolType::D3DX9: return QStringLiteral("D3DX9_43.dll");
    case InstalledToolType::XInput: return QStringLiteral("xinput1_3.dll");
    default: return QString();
    }
}

// Type 1 unpacks to its installer, and types 2 to 4 unpack to their DLL.
QString unpackedFileName(InstalledToolType type) {
    if (type == InstalledToolType::VcRuntime)
        return QStringLiteral("vc_redist.x86.exe");
    return dllFileName(type);
}

// Missing trailing parts count as 0, so "1.2" equals "1.2.0", and "10.0" against "9.9.9" gives 1.
std::optional<int> compareVersions(const QString& a, const QString& b) {
    auto parse = [](const QString& text) -> std::optional<QList<qulonglong>> {
        // Empty text splits into one empty part, and "1..2" has an empty middle part; both are
        // rejected below.
        const QStringList parts = text.trimmed().split(QLatin1Char('.'));
        QList<qulonglong> numbers;
        for (const QString& part : parts) {
            bool ok = false;
            // Only plain digits: "+1" or " 2" are no version parts.
            if (part.isEmpty() || part.size() > 9)
                return std::nullopt;
            for (const QChar c : part)
                if (c < QLatin1Char('0') || c > QLatin1Char('9'))
                    return std::nullopt;
            numbers << part.toULongLong(&ok);
            if (!ok)
                return std::nullopt;
        }
        return numbers;
    };
    const auto left = parse(a);
    const auto right = parse(b);
    if (!left || !right)
        return std::nullopt;
    const int n = std::max(left->size(), right->size());
    for (int i = 0; i < n; ++i) {
        const qulonglong l = i < left->size() ? left->at(i) : 0;
        const qulonglong r = i < right->size() ? right->at(i) : 0;
        if (l != r)
            return l < r ? -1 : 1;
    }
    return 0;
}

} // namespace tollis
