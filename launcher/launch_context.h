#pragma once
#include <QString>

namespace nimbo {

// What the launcher's start-up learns and its road hands on to the main client.
// Written on the GUI thread before the road's threads start, read by them after.
struct LaunchContext {
    QString gameId;       // the launcher's first argument
    int areaId = 0;       // from the update reply
    QString upgradeAlert; // from the update reply
    double dpiFactor = 1.0;
    bool dpiScaled = false;
    QString programFolder; // empty: the folder of the running program
};

LaunchContext& launchContext();

// The program folder the road works in: the context's, else the running program's.
QString launchFolder();

} // namespace nimbo
