#pragma once
#include "repair_settings.h"

#include <QString>

// The process-wide values the pages and workers read: the program folder, the
// deployment's settings, the display scale and the time limits. main() fills it once
// before any window exists; tests fill it for a program folder of their own.
namespace tollis {

struct TimeLimits {
    int pageDelayMs = 2000;          // the pause before every check, repair and restart
    int repairTickLimit = 300;       // one-second ticks before a repair is given up
    int downloadStallMs = 30000;     // no bytes for this long ends a download
    int downloadTotalMs = 600000;    // no download runs longer
    int uploadStallMs = 30000;       // the upload's watchdog period
    int processWaitMs = 30000;       // 7-Zip: start and end each
    int installerWaitMs = 600000;    // an installer program or update package
    int mainClientQuitWaitMs = 2000; // for the main client to end after "quit"
    int joinBoundMs = 5000;          // for workers to stop when the window closes
    // Not times, but bounds of the same kind on what a download host can make the
    // tool do: a component larger than this, announced or received, is refused
    // (the largest, the update package, is some tens of MiB).
    qint64 downloadMaxBytes = qint64(256) << 20;
};

struct RepairContext {
    QString programFolder;
    RepairSettings settings;
    double dpiFactor = 1.0;
    bool dpiScaled = false;
    TimeLimits limits;
};

RepairContext& context();

// The component folder's "system folder" for the DLLs: "SysWOW64" on a 64-bit
// processor, else "System32", as the client's installer would choose.
QString systemFolder(const RepairContext& ctx);
bool cpuIs64Bit();

} // namespace tollis
