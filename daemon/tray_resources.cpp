#include "tray_resources.h"

#include <QtGlobal>

// Q_INIT_RESOURCE and Q_CLEANUP_RESOURCE name functions in the global namespace, so
// they are called from here. The pictures live in a static library, whose own
// registration object the linker would drop; these calls keep it.
static void registerTrayResources() { Q_INIT_RESOURCE(daemon); }
static void unregisterTrayResources() { Q_CLEANUP_RESOURCE(daemon); }

namespace brevik {

TrayResources::TrayResources() { registerTrayResources(); }
TrayResources::~TrayResources() { unregisterTrayResources(); }

} // namespace brevik
