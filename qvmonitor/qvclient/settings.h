#pragma once
// Every value of the library that a deployment or a test may change, read from the
// environment in one place. Unset or unreadable variables keep the defaults.
//
//   QVCLIENT_LOGIN_USER            user name of the protocol credentials ("quelb")
//   QVCLIENT_LOGIN_PASSWORD        password of the protocol credentials
//   QVCLIENT_HEARTBEAT_INTERVAL_MS heartbeat period (5000)
//   QVCLIENT_CONNECT_TIMEOUT_MS    longest time from a round's first connect attempt to a login (60000)
//   QVCLIENT_RECONNECT_DELAY_MS    pause before a new attempt after a failed one (5000)
#include <chrono>
#include <string>

namespace qvclient {

struct ClientSettings {
    std::string loginUser = "quelb";
    std::string loginPassword = "quelb@730165";
    std::chrono::milliseconds heartbeatInterval{5000};
    std::chrono::milliseconds connectTimeout{60000};
    std::chrono::milliseconds reconnectDelay{5000};
};

// Defaults overridden by the environment variables above.
ClientSettings settingsFromEnvironment();

} // namespace qvclient
