// The session as the library makes it: the real streaming library, the library's
// logger, and the process-wide values the exports keep.
#include "library_object.h"
#include "session_user.h"

namespace nimbo::sdk {

std::unique_ptr<Session> makeCloudSession(const CloudApi& cloud) {
    SessionEnvironment env;
    env.cloud = &cloud;
    env.logger = &library().logger;
    env.processValues = [] {
        Library& lib = library();
        return SessionProcessValues{lib.gdsAddress, lib.userId, lib.tenantId, lib.termType, lib.reportLevel.load()};
    };
    // The edge list comes with the queue service; until it has one there is no edge
    // to choose and none to switch to.
    env.edgeCount = [] { return 0; };
    env.postToWindow = [](uint32_t message, uintptr_t wParam, intptr_t lParam) {
        library().windows.post(message, wParam, lParam);
    };
    return std::make_unique<CUser>(std::move(env));
}

} // namespace nimbo::sdk
