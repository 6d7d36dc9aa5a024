#pragma once

namespace nimbo {
// Registers the launcher's pictures with Qt's resource system (once).
void initLauncherResources();
} // namespace nimbo
