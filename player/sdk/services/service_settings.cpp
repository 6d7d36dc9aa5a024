/*
 * Reads the service settings from three environment variables, where an unset variable gives an
 * empty string. It then picks the adapter description, and an empty override counts as not set.
 */
#include "service_settings.h"

#include "platform/display_adapter.h"

#include <cstdlib>

namespace nimbo::sdk {

namespace {
std::string env(const char* name) {
    // getenv gives null for an unset variable, which must not reach the std::string constructor.
    const char* v = std::getenv(name);
    return v ? v : "";
}
} // namespace

ServiceSettings serviceSettingsFromEnvironment() {
    ServiceSettings s;
    s.publicPingHost = env("NIMBO_PUBLIC_PING_HOST");
    s.adapterDescriptionOverride = env("NIMBO_ADAPTER_DESCRIPTION");
    s.http.extraCaFile = env("NIMBO_EXTRA_CA_FILE");
    return s;
}

std::string adapterDescription(const ServiceSettings& settings) {
    if (!settings.adapterDescriptionOverride.empty())
        return settings.adapterDescriptionOverride;
    return platform::displayAdapterDescription();
}

} // namespace nimbo::sdk
