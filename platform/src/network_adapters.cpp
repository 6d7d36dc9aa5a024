/*
 * Lists network interfaces and finds the one behind the default route. networkAdapters merges
 * getifaddrs entries by name and fills each adapter's MAC and type from /sys/class/net and its
 * gateway from /proc/net/route. parseRoutes, defaultRoute and dotted read that table, and
 * currentNetworkAdapter picks the adapter named by the lowest-metric default route.
 */
#include "platform/network_adapters.h"

#include "platform/system_facts.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <cstdio>
#include <filesystem>
#include <sstream>

namespace platform {

namespace {

// The file reads like "aa:bb:cc:dd:ee:ff". Text without six fields, or an all-zero address such as
// loopback's, yields an empty MAC.
std::vector<uint8_t> readMac(const std::string& name) {
    std::string text = readTextFile("/sys/class/net/" + name + "/address");
    std::vector<uint8_t> mac;
    unsigned b[6];
    if (std::sscanf(text.c_str(), "%x:%x:%x:%x:%x:%x", &b[0], &b[1], &b[2], &b[3], &b[4], &b[5]) == 6) {
        bool allZero = true;
        for (unsigned v : b) {
            mac.push_back(static_cast<uint8_t>(v));
            allZero = allZero && v == 0;
        }
        if (allZero)
            mac.clear();
    }
    return mac;
}

// Wireless is checked before the type file because wireless interfaces report type 1 too; the
// file's text must be exactly "1\n".
int adapterType(const std::string& name, unsigned flags) {
    if (flags & IFF_LOOPBACK)
        return kAdapterLoopback;
    std::error_code ec;
    if (std::filesystem::exists("/sys/class/net/" + name + "/wireless", ec) ||
        std::filesystem::exists("/sys/class/net/" + name + "/phy80211", ec))
        return kAdapterWireless;
    // ARPHRD_ETHER is 1 in the interface's "type" file.
    if (readTextFile("/sys/class/net/" + name + "/type") == "1\n")
        return kAdapterEthernet;
    return kAdapterOther;
}

struct Route {
    std::string iface;
    uint32_t destination = 0, gateway = 0, mask = 0, flags = 0;
    int metric = 0;
};

// The first line is the header. Columns are taken in order: Iface, Destination, Gateway, Flags,
// RefCnt, Use, Metric, Mask. Lines with too few fields or unparsable numbers are skipped.
std::vector<Route> parseRoutes(const std::string& table) {
    std::vector<Route> routes;
    std::istringstream in(table);
    std::string line;
    std::getline(in, line); // header
    while (std::getline(in, line)) {
        std::istringstream f(line);
        Route r;
        std::string dest, gw, flags, refcnt, use, metric, mask;
        if (!(f >> r.iface >> dest >> gw >> flags >> refcnt >> use >> metric >> mask))
            continue;
        try {
            r.destination = static_cast<uint32_t>(std::stoul(dest, nullptr, 16));
            r.gateway = static_cast<uint32_t>(std::stoul(gw, nullptr, 16));
            r.flags = static_cast<uint32_t>(std::stoul(flags, nullptr, 16));
            r.metric = std::stoi(metric);
            r.mask = static_cast<uint32_t>(std::stoul(mask, nullptr, 16));
        } catch (...) {
            continue;
        }
        routes.push_back(r);
    }
    return routes;
}

constexpr uint32_t kRouteUp = 0x1;

// A default route has destination and mask 0 and the up flag. The lowest metric wins, and the
// earlier line wins a tie. The result points into routes, so that vector must outlive its use.
const Route* defaultRoute(const std::vector<Route>& routes, const std::string* iface) {
    const Route* best = nullptr;
    for (const auto& r : routes) {
        if (r.destination != 0 || r.mask != 0 || !(r.flags & kRouteUp))
            continue;
        if (iface && r.iface != *iface)
            continue;
        if (!best || r.metric < best->metric)
            best = &r;
    }
    return best;
}

// For example, the column "0102A8C0" parses on a little-endian host to the s_addr bytes C0 A8 02
// 01, which print as 192.168.2.1.
std::string dotted(uint32_t networkOrder) {
    in_addr a{};
    a.s_addr = networkOrder; // /proc/net/route prints the address as the host reads it
    char buf[INET_ADDRSTRLEN];
    return inet_ntop(AF_INET, &a, buf, sizeof buf) ? buf : "";
}

} // namespace

std::optional<std::string> parseDefaultRouteInterface(const std::string& routeTable) {
    auto routes = parseRoutes(routeTable);
    const Route* r = defaultRoute(routes, nullptr);
    if (!r)
        return std::nullopt;
    return r->iface;
}

std::string parseDefaultGateway(const std::string& routeTable, const std::string& interface) {
    auto routes = parseRoutes(routeTable);
    const Route* r = defaultRoute(routes, &interface);
    // A zero gateway, or no default route on the interface, gives empty text.
    return r && r->gateway ? dotted(r->gateway) : "";
}

std::vector<NetworkAdapter> networkAdapters() {
    std::vector<NetworkAdapter> out;
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0)
        return out;
    std::string routes = readTextFile("/proc/net/route");
    // getifaddrs yields one entry per address, so find returns the adapter already collected under
    // that name or appends an empty one. The reference is used only until the next call, whose
    // push_back may reallocate out.
    auto find = [&](const std::string& name) -> NetworkAdapter& {
        for (auto& a : out)
            if (a.name == name)
                return a;
        out.push_back({});
        return out.back();
    };
    for (ifaddrs* i = list; i; i = i->ifa_next) {
        if (!i->ifa_name)
            continue;
        NetworkAdapter& a = find(i->ifa_name);
        // An empty name marks a fresh entry, so MAC, type, up state and gateway come from the
        // first entry seen for the interface.
        if (a.name.empty()) {
            a.name = i->ifa_name;
            a.mac = readMac(a.name);
            a.type = adapterType(a.name, i->ifa_flags);
            a.up = (i->ifa_flags & IFF_UP) != 0;
            a.gateway = parseDefaultGateway(routes, a.name);
        }
        if (i->ifa_addr && i->ifa_addr->sa_family == AF_INET) {
            char buf[INET_ADDRSTRLEN];
            auto* sin = reinterpret_cast<sockaddr_in*>(i->ifa_addr);
            if (inet_ntop(AF_INET, &sin->sin_addr, buf, sizeof buf))
                a.ipv4.push_back(buf);
        }
    }
    freeifaddrs(list);
    return out;
}

std::optional<NetworkAdapter> currentNetworkAdapter() {
    // Nothing is returned when the table has no default route or no current interface carries that
    // name.
    auto name = parseDefaultRouteInterface(readTextFile("/proc/net/route"));
    if (!name)
        return std::nullopt;
    for (auto& a : networkAdapters())
        if (a.name == *name)
            return a;
    return std::nullopt;
}

std::string macText(const std::vector<uint8_t>& mac) {
    std::string s;
    // Four bytes hold "XX-" and its terminator. {0xaa, 0x0b} becomes "AA-0B", and an empty MAC
    // gives empty text.
    char buf[4];
    for (size_t i = 0; i < mac.size(); ++i) {
        std::snprintf(buf, sizeof buf, i + 1 < mac.size() ? "%02X-" : "%02X", mac[i]);
        s += buf;
    }
    return s;
}

} // namespace platform
