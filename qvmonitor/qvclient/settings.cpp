/*
 * Builds the client's settings from environment variables over the defaults of ClientSettings:
 * each text value is taken as given, even when empty, and each time value only when it is a whole
 * positive number of milliseconds; anything else keeps the default.
 */
#include "qvclient/settings.h"

#include <cstdlib>
#include <string>

namespace qvclient {
namespace {

void readText(const char* name, std::string& out) {
    if (const char* v = std::getenv(name))
        out = v;
}

void readMilliseconds(const char* name, std::chrono::milliseconds& out) {
    const char* v = std::getenv(name);
    if (!v || !*v)
        return;
    char* end = nullptr;
    long long ms = std::strtoll(v, &end, 10);
    // The whole text must be digits: "1500" gives 1500 ms, while "1500ms", "0" or "-5" keep the
    // default.
    if (*end == '\0' && ms > 0)
        out = std::chrono::milliseconds(ms);
}

} // namespace

ClientSettings settingsFromEnvironment() {
    ClientSettings s;
    readText("QVCLIENT_LOGIN_USER", s.loginUser);
    readText("QVCLIENT_LOGIN_PASSWORD", s.loginPassword);
    readMilliseconds("QVCLIENT_HEARTBEAT_INTERVAL_MS", s.heartbeatInterval);
    readMilliseconds("QVCLIENT_CONNECT_TIMEOUT_MS", s.connectTimeout);
    readMilliseconds("QVCLIENT_RECONNECT_DELAY_MS", s.reconnectDelay);
    return s;
}

} // namespace qvclient
