/*
 * One shared context, created on the first call to context() and returned by reference to every
 * caller.
 */
#include "repair_context.h"

#include <QSysInfo>

namespace tollis {

RepairContext& context() {
    static RepairContext instance;
    return instance;
}

bool cpuIs64Bit() {
    const QString arch = QSysInfo::currentCpuArchitecture();
    // Example: "x86_64" and "arm64" count as 64-bit; "i386" does not.
    return arch.size() >= 3 && arch.endsWith(QStringLiteral("64"));
}

QString systemFolder(const RepairContext& ctx) {
    return ctx.settings.componentFolder + (cpuIs64Bit() ? QStringLiteral("/SysWOW64") : QStringLiteral("/System32"));
}

} // namespace tollis
