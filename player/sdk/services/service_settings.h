#pragma once
// Settings of the player's services. Every outside host is a setting; none is
// contacted unless it is set.
#include "json_request.h"

#include <string>

namespace nimbo::sdk {

struct ServiceSettings {
    // Host answering ICMP echo, to find the adapter that reaches the internet.
    // Empty: the adapter of the default route is taken and nothing is sent.
    std::string publicPingHost;
    // Replaces the description of the first display adapter (for the adapter rules).
    std::string adapterDescriptionOverride;
    // HTTPS trust (an extra CA file beside the system's store) and time-outs.
    HttpRequestSettings http;
};

// From the environment: NIMBO_PUBLIC_PING_HOST, NIMBO_ADAPTER_DESCRIPTION,
// NIMBO_EXTRA_CA_FILE; the time-outs keep their defaults.
ServiceSettings serviceSettingsFromEnvironment();

// The overriding description when set, else the first display adapter's.
std::string adapterDescription(const ServiceSettings& settings);

} // namespace nimbo::sdk
