#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace platform {

// Adapter types, numbered as the rest of the system expects them.
enum AdapterType : int { kAdapterOther = 1, kAdapterEthernet = 6, kAdapterLoopback = 24, kAdapterWireless = 71 };

struct NetworkAdapter {
    std::string name;              // interface name, "eth0"
    std::vector<uint8_t> mac;      // hardware address, empty when the interface has none
    std::vector<std::string> ipv4; // dotted addresses, in the order the system lists them
    std::string gateway;           // default gateway through this interface, empty when none
    int type = kAdapterOther;
    bool up = false;
};

// Every network interface with its addresses, in the system's order.
std::vector<NetworkAdapter> networkAdapters();

// The interface of the default IPv4 route (lowest metric) in a /proc/net/route text.
std::optional<std::string> parseDefaultRouteInterface(const std::string& routeTable);
// Gateway of the default route of one interface, dotted; empty when none.
std::string parseDefaultGateway(const std::string& routeTable, const std::string& interface);

// The adapter that reaches outside hosts: the one the default route goes through,
// read from the routing table. Nothing is sent anywhere to find it.
std::optional<NetworkAdapter> currentNetworkAdapter();

// "AA-BB-CC-DD-EE-FF": each byte as two upper-case hex digits joined by "-".
std::string macText(const std::vector<uint8_t>& mac);

} // namespace platform
