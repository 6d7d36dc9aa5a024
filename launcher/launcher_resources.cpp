#include "launcher_resources.h"

#include <QtGlobal>

// Q_INIT_RESOURCE names a function in the global namespace, so it is called from here.
static void registerLauncherResources() { Q_INIT_RESOURCE(launcher); }

namespace nimbo {

// The pictures live in a static library, whose registration object the linker
// would drop unless something refers to it: this call does.
void initLauncherResources() {
    static const bool done = (registerLauncherResources(), true);
    (void)done;
}

} // namespace nimbo
