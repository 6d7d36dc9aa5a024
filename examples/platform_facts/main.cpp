// Prints what the platform layer reads off this machine.
#include "platform/network_adapters.h"
#include "platform/system_facts.h"

#include <cstdio>

int main() {
    auto info = platform::processorInfo();
    std::printf("processor: %s\n", platform::processorName().c_str());
    // activeMask is cast to unsigned long long so that %llu matches it whatever its declared
    // width.
    std::printf("processor level %u revision %u mask %llu count %u type %u\n", info.level, info.revision,
                static_cast<unsigned long long>(info.activeMask), info.count, info.type);
    std::printf("system: %s\n", platform::osVersionText().c_str());
    for (const auto& a : platform::networkAdapters()) {
        // An adapter without a gateway prints "-", so the field is never blank, and its IPv4
        // addresses follow on the same line.
        std::printf("adapter %s type %d mac %s gateway %s addresses", a.name.c_str(), a.type,
                    platform::macText(a.mac).c_str(), a.gateway.empty() ? "-" : a.gateway.c_str());
        for (const auto& ip : a.ipv4)
            std::printf(" %s", ip.c_str());
        std::printf("\n");
    }
    auto current = platform::currentNetworkAdapter();
    // "(none)" is printed when currentNetworkAdapter gives back no adapter, since current is only
    // dereferenced when it tests true.
    std::printf("current adapter: %s\n", current ? current->name.c_str() : "(none)");
    return 0;
}
