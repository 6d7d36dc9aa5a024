// The queue service as the library runs it: the library's logger, the service
// settings, and the process-wide values the exports keep.
// Before Xlib (through the library object), whose macros clash with the service headers.
#include "queue_service.h"
#include "current_adapter.h"
#include "library_object.h"
#include "service_settings.h"
#include "vesp_network_state.h"

#include "ping.h"

namespace nimbo::sdk {

namespace {
// The current adapter is refreshed on the service thread and read by reports on others.
std::mutex adapterLock;
} // namespace

QueueServiceEnvironment Library::queueServiceEnvironment() {
    QueueServiceEnvironment env;
    env.log = [this](int level, const std::string& text) { logger.log(level, text); };
    env.http = serviceSettingsFromEnvironment().http;
    env.machine = [this] {
        ReportMachine m;
        {
            std::lock_guard lock(valuesLock);
            m.termType = termType;
            m.tenantId = tenantId;
            m.adapterDescription = facts.adapterDescription;
        }
        m.osVersionText = facts.osVersionText;
        std::lock_guard lock(adapterLock);
        m.currentMac = facts.currentMac;
        m.usingWifi = facts.usingWifi;
        return m;
    };
    env.sessionUserId = [this] {
        std::lock_guard lock(valuesLock);
        return session ? userId : std::string();
    };
    env.queueCallback = [this] { return queueCallback.load(); };
    env.adapterRefreshPending = [] { return vesp::adapterRefreshPending(); };
    env.updateCurrentAdapter = [this, log = env.log] {
        // Pings the public host only when one is configured; otherwise the adapter
        // of the default route is taken and nothing is sent.
        static PublicHostPinger pinger(serviceSettingsFromEnvironment().publicPingHost, log);
        CurrentAdapterState state;
        if (UpdateCurrentAdapter(state, facts.adapters, pinger, log)) {
            std::lock_guard lock(adapterLock);
            facts.currentMac = state.currentMac;
            facts.usingWifi = state.usingWifi != 0;
            vesp::clearAdapterRefresh();
        }
    };
    return env;
}

} // namespace nimbo::sdk
