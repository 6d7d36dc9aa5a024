// The session as the library makes it: the real streaming library, the library's
// logger, and the process-wide values the exports keep.
// Before Xlib (through the library object), whose macros clash with the service headers.
#include "queue_service.h"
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
    // The queue service's ping-sorted edge list: until it has one there is no edge
    // to choose and none to switch to.
    env.edgeCount = [] {
        auto& service = library().queueService;
        return service ? service->GetEdgeCount() : 0;
    };
    env.selectNextEdge = [](const std::vector<TriedEdge>& skip, int& edgeId) {
        auto& service = library().queueService;
        return service ? service->SelectNextEdge(skip, edgeId) : std::string();
    };
    env.reports = library().queueService.get();
    return std::make_unique<CUser>(std::move(env));
}

} // namespace nimbo::sdk
