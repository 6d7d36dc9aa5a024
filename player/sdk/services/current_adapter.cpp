/*
 * Picks the network adapter that currently reaches the internet and records its MAC and wireless
 * flag into a shared CurrentAdapterState. It does this either by pinging the public host from each
 * candidate adapter or by asking for the default route's adapter.
 */
#include "current_adapter.h"

#include "ping.h"

namespace nimbo::sdk {

namespace {

// Clears the pending flag only once an adapter was chosen, so a failed search leaves the request
// raised for a later try.
void take(CurrentAdapterState& state, const platform::NetworkAdapter& a, const LogSink& log) {
    state.adapterCheckPending = 0;
    state.currentMac = platform::macText(a.mac);
    state.usingWifi = a.type == platform::kAdapterWireless ? 1 : 0;
    std::string address = a.ipv4.empty() ? "" : a.ipv4.front();
    logTo(log, kTrace,
          "cur address = " + address + ", cur mac = " + state.currentMac +
              ", use wifi = " + std::to_string(state.usingWifi));
}

} // namespace

bool UpdateCurrentAdapter(CurrentAdapterState& state, const std::vector<platform::NetworkAdapter>& adapters,
                          bool publicHostConfigured, const AdapterPing& ping, const RouteAdapter& routeAdapter,
                          const LogSink& log) {
    if (!publicHostConfigured) {
        auto a = routeAdapter ? routeAdapter() : std::nullopt;
        if (!a)
            return false;
        take(state, *a, log);
        return true;
    }
    for (const auto& a : adapters) {
        if (a.ipv4.empty() || a.gateway.empty())
            continue;
        // Only the adapter's first IPv4 address is used as the ping's source, and the first
        // adapter that passes wins.
        int result = ping ? ping(a.ipv4.front()) : kPingFailed;
        // A ping that could not be made or timed out says nothing about the adapter.
        if (result < 0 || result >= kPingNoReply)
            continue;
        take(state, a, log);
        return true;
    }
    return false;
}

bool UpdateCurrentAdapter(CurrentAdapterState& state, const std::vector<platform::NetworkAdapter>& adapters,
                          PublicHostPinger& pinger, const LogSink& log) {
    // The lambda holds pinger by reference; it is only called within this call.
    return UpdateCurrentAdapter(
        state, adapters, !pinger.publicHost().empty(),
        [&](const std::string& local) { return pinger.PingPublicHost(local); }, platform::currentNetworkAdapter, log);
}

} // namespace nimbo::sdk
