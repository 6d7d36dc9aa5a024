/*
 * Holds the one shared launch context and picks the program folder the road works in.
 */
#include "launch_context.h"

#include "pub_fun.h"

namespace nimbo {

LaunchContext& launchContext() {
    static LaunchContext context;
    return context;
}

QString launchFolder() {
    const QString& folder = launchContext().programFolder;
    return folder.isEmpty() ? appDirPath() : folder;
}

} // namespace nimbo
