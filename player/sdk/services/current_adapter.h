#pragma once
// Which network adapter currently reaches the internet, for the reports' MAC
// address and wireless flag.
#include "service_log.h"

#include "platform/network_adapters.h"

#include <atomic>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace nimbo::sdk {

struct CurrentAdapterState {
    std::string currentMac;
    int usingWifi = 0;
    // Raised by the porting layer after it connected a socket, cleared here once the
    // current adapter is known; read by the queue-service thread.
    std::atomic<int> adapterCheckPending{0};
};

// A ping from a local address to the public host, in PingPublicHost's units.
using AdapterPing = std::function<int(const std::string& localAddress)>;
using RouteAdapter = std::function<std::optional<platform::NetworkAdapter>()>;

// With a public host configured: the first adapter (in the system's order) that has
// an address and a gateway and whose ping from its first address comes back in
// under 1,000 ms. Without one: the adapter of the default route, and nothing is
// sent anywhere. Returns whether a current adapter was found; otherwise the state
// is left as it was.
bool UpdateCurrentAdapter(CurrentAdapterState& state, const std::vector<platform::NetworkAdapter>& adapters,
                          bool publicHostConfigured, const AdapterPing& ping, const RouteAdapter& routeAdapter,
                          const LogSink& log);

class PublicHostPinger;

// The same over this machine's adapters and routing table, pinging through
// `pinger` when it has a public host.
bool UpdateCurrentAdapter(CurrentAdapterState& state, const std::vector<platform::NetworkAdapter>& adapters,
                          PublicHostPinger& pinger, const LogSink& log);

} // namespace nimbo::sdk
