#include "tollis_resources.h"

#include <QtGlobal>

// Q_INIT_RESOURCE names a function in the global namespace, so it is called from here.
static void registerTollisResources() { Q_INIT_RESOURCE(tollis); }

namespace tollis {

// The resources live in a static library, whose registration object the linker would
// drop unless something refers to it: this call does.
void initTollisResources() {
    static const bool done = (registerTollisResources(), true);
    (void)done;
}

} // namespace tollis
