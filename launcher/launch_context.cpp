#include "launch_context.h"

namespace nimbo {

LaunchContext &launchContext() {
    static LaunchContext context;
    return context;
}

} // namespace nimbo
