/*
 * Checks the route and adapter helpers two ways. The parsers run against a fixed route table in
 * the kernel's text layout, and the live adapter list and current adapter are checked against the
 * loopback device and the system's own ip command. The parser cases pin which route counts as the
 * default and how gateways and MAC bytes are written.
 */
#include "platform/network_adapters.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <sstream>

namespace {

// Runs a shell command and returns all it printed. The unique_ptr closes the pipe with pclose on
// every return, and a failed popen yields an empty string, which the caller treats as no default
// route.
std::string run(const char* cmd) {
    std::unique_ptr<FILE, int (*)(FILE*)> p(popen(cmd, "r"), pclose);
    std::string out;
    if (!p)
        return out;
    char buf[512];
    while (fgets(buf, sizeof buf, p.get()))
        out += buf;
    return out;
}

// Among the up routes to 00000000, eth0 with metric 100 beats wlan0 with 600. down0 has the lowest
// metric but flags 0002 without the up bit, and the eth0 row to 0000000A is no default route.
// Gateways are byte-reversed hex, as the expectations read 0100000A as 10.0.0.1.
const char* kRoutes = "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n"
                      "wlan0\t00000000\t0101A8C0\t0003\t0\t0\t600\t00000000\t0\t0\t0\n"
                      "eth0\t00000000\t0100000A\t0003\t0\t0\t100\t00000000\t0\t0\t0\n"
                      "eth0\t0000000A\t00000000\t0001\t0\t0\t100\t00FFFFFF\t0\t0\t0\n"
                      "down0\t00000000\t0200000A\t0002\t0\t0\t1\t00000000\t0\t0\t0\n";

} // namespace

TEST(NetworkAdapters, DefaultRouteIsTheLowestMetricUpRoute) {
    EXPECT_EQ(platform::parseDefaultRouteInterface(kRoutes), "eth0");
    EXPECT_EQ(platform::parseDefaultGateway(kRoutes, "eth0"), "10.0.0.1");
    EXPECT_EQ(platform::parseDefaultGateway(kRoutes, "wlan0"), "192.168.1.1");
    EXPECT_EQ(platform::parseDefaultGateway(kRoutes, "down0"), "");
    EXPECT_FALSE(platform::parseDefaultRouteInterface("Iface\tDestination\n").has_value());
    EXPECT_FALSE(platform::parseDefaultRouteInterface("").has_value());
}

// Each byte becomes two upper-case hex digits joined by dashes, so one byte has no dash and no
// bytes give empty text.
TEST(NetworkAdapters, MacText) {
    EXPECT_EQ(platform::macText({0x00, 0x1a, 0x2B, 0xff, 0x04, 0x50}), "00-1A-2B-FF-04-50");
    EXPECT_EQ(platform::macText({0xAB}), "AB");
    EXPECT_EQ(platform::macText({}), "");
}

TEST(NetworkAdapters, ListHasLoopbackWithItsAddress) {
    auto list = platform::networkAdapters();
    bool found = false;
    for (const auto& a : list) {
        if (a.name != "lo")
            continue;
        found = true;
        EXPECT_EQ(a.type, platform::kAdapterLoopback);
        EXPECT_TRUE(a.mac.empty());
        ASSERT_FALSE(a.ipv4.empty());
        EXPECT_EQ(a.ipv4.front(), "127.0.0.1");
    }
    EXPECT_TRUE(found);
}

TEST(NetworkAdapters, CurrentAdapterMatchesIpRoute) {
    // "default via X dev NAME ..." — the first line is the route the kernel prefers.
    std::string line = run("ip -4 route show default 2>/dev/null | head -n 1");
    auto current = platform::currentNetworkAdapter();
    if (line.empty()) {
        EXPECT_FALSE(current.has_value()) << "no default route, yet an adapter was named";
        return;
    }
    std::istringstream in(line);
    std::string word, dev, via;
    // A route without via leaves via empty, so the adapter's gateway must then be empty too.
    while (in >> word) {
        if (word == "dev")
            in >> dev;
        if (word == "via")
            in >> via;
    }
    ASSERT_TRUE(current.has_value());
    EXPECT_EQ(current->name, dev);
    EXPECT_EQ(current->gateway, via);
}
