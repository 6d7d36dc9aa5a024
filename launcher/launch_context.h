#pragma once
#include <QString>

namespace nimbo {

// What the launcher's start-up learns and its road hands on to the main client.
// Written on the GUI thread before the road's threads start, read by them after.
struct LaunchContext {
    QString gameId;        // the launcher's first argument
    int areaId = 0;        // from the update reply
    QString upgradeAlert;  // from the update reply
    double dpiFactor = 1.0;
    bool dpiScaled = false;
};

LaunchContext &launchContext();

} // namespace nimbo
