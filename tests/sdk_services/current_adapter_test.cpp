/*
 * Checks UpdateCurrentAdapter, which fills a CurrentAdapterState with the current adapter's MAC
 * text and wifi flag and clears adapterCheckPending when it finds one. With a public host it pings
 * from each adapter's first IPv4 address in table order and takes the first answer that comes
 * back. Without a public host it takes the adapter from the default-route callback and sends
 * nothing. The tests use a fixed table of loopback, ethernet, wireless and an address-less tunnel,
 * plus this machine's real routing table.
 */
#include "current_adapter.h"

#include <gtest/gtest.h>

using namespace nimbo::sdk;
using platform::NetworkAdapter;

namespace {

// Builds an adapter that is marked up, with the given name, MAC, addresses, gateway and type.
NetworkAdapter adapter(const char* name, std::vector<uint8_t> mac, std::vector<std::string> ipv4, const char* gw,
                       int type) {
    NetworkAdapter a;
    a.name = name;
    a.mac = std::move(mac);
    a.ipv4 = std::move(ipv4);
    a.gateway = gw;
    a.type = type;
    a.up = true;
    return a;
}

// Table order matters: adapters are tried in this order. In the cases only eth0 and wlan0 are
// pinged, each from its first address.
const std::vector<NetworkAdapter> kAdapters = {
    adapter("lo", {}, {"127.0.0.1"}, "", platform::kAdapterLoopback),
    adapter("eth0", {0x00, 0x1a, 0x2b, 0x3c, 0x4d, 0x5e}, {"192.168.1.20", "192.168.1.21"}, "192.168.1.1",
            platform::kAdapterEthernet),
    adapter("wlan0", {0xa0, 0xb1, 0xc2, 0xd3, 0xe4, 0xf5}, {"10.0.0.7"}, "10.0.0.1", platform::kAdapterWireless),
    adapter("tun0", {}, {}, "10.8.0.1", platform::kAdapterOther),
};

} // namespace

// Which adapter becomes current, by what each adapter's ping from its first
// address gives.
TEST(CurrentAdapter, FirstAdapterWhosePingComesBack) {
    // Ping results for eth0 and wlan0, the expected MAC text (empty when nothing is found), the
    // expected wifi flag, and the addresses pinged, in order. As the cases trace, 0 and 999 count
    // as coming back, while 1000 and -1 do not.
    struct Case {
        int ethPing, wlanPing;
        const char* mac;
        int wifi;
        std::vector<std::string> pinged;
    } cases[] = {
        {12, 5, "00-1A-2B-3C-4D-5E", 0, {"192.168.1.20"}},
        {0, 5, "00-1A-2B-3C-4D-5E", 0, {"192.168.1.20"}},
        {1000, 5, "A0-B1-C2-D3-E4-F5", 1, {"192.168.1.20", "10.0.0.7"}},
        {-1, 999, "A0-B1-C2-D3-E4-F5", 1, {"192.168.1.20", "10.0.0.7"}}, // a failed ping is no success
        {-1, 1000, "", 0, {"192.168.1.20", "10.0.0.7"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.ethPing) + "/" + std::to_string(c.wlanPing));
        CurrentAdapterState state;
        state.adapterCheckPending = 1;
        std::vector<std::string> pinged;
        std::vector<std::string> logs;
        bool found = UpdateCurrentAdapter(
            state, kAdapters, true,
            [&](const std::string& local) {
                pinged.push_back(local);
                // Any address other than eth0's is wlan0's first one, the only other address these
                // cases ping.
                return local == "192.168.1.20" ? c.ethPing : c.wlanPing;
            },
            [] { return std::optional<NetworkAdapter>(); },
            [&](int level, const std::string& text) {
                EXPECT_EQ(level, kTrace);
                logs.push_back(text);
            });
        EXPECT_EQ(pinged, c.pinged);
        // A non-empty expected MAC means an adapter should have been found.
        EXPECT_EQ(found, *c.mac != 0);
        EXPECT_EQ(state.currentMac, c.mac);
        EXPECT_EQ(state.usingWifi, c.wifi);
        // When nothing is found, the check stays pending so that a later call tries again.
        EXPECT_EQ(state.adapterCheckPending.load(), found ? 0 : 1);
        if (found) {
            EXPECT_EQ(logs, std::vector<std::string>{"cur address = " + c.pinged.back() + ", cur mac = " + c.mac +
                                                     ", use wifi = " + std::to_string(c.wifi)});
        }
    }
}

// When the route callback yields wlan0, that adapter is chosen without a single ping. Without a
// route the call fails, the earlier MAC stays, and the check stays pending.
TEST(CurrentAdapter, WithoutPublicHostTheRouteDecidesAndNothingIsSent) {
    CurrentAdapterState state;
    state.adapterCheckPending = 1;
    int pings = 0;
    auto ping = [&](const std::string&) { return ++pings, 1; };
    EXPECT_TRUE(UpdateCurrentAdapter(state, kAdapters, false, ping, [] { return std::optional(kAdapters[2]); }, {}));
    EXPECT_EQ(pings, 0);
    EXPECT_EQ(state.currentMac, "A0-B1-C2-D3-E4-F5");
    EXPECT_EQ(state.usingWifi, 1);
    EXPECT_EQ(state.adapterCheckPending.load(), 0);

    // No default route: what was known stays.
    state.adapterCheckPending = 1;
    EXPECT_FALSE(
        UpdateCurrentAdapter(state, kAdapters, false, ping, [] { return std::optional<NetworkAdapter>(); }, {}));
    EXPECT_EQ(state.currentMac, "A0-B1-C2-D3-E4-F5");
    EXPECT_EQ(state.adapterCheckPending.load(), 1);
}

// Passes an empty ping function and an empty logger. With no public host, the route alone decides.
TEST(CurrentAdapter, RealRoutingTable) {
    // Whatever this machine's default route is, the answer comes from the table
    // alone and agrees with the platform's view of it.
    CurrentAdapterState state;
    auto route = platform::currentNetworkAdapter();
    bool found =
        UpdateCurrentAdapter(state, platform::networkAdapters(), false, {}, platform::currentNetworkAdapter, {});
    EXPECT_EQ(found, route.has_value());
    if (route) {
        // The stored MAC is the route adapter's MAC in platform::macText form.
        EXPECT_EQ(state.currentMac, platform::macText(route->mac));
    }
}
