#pragma once
// Round trips to the edges and the adapter test, in the units the rest of the
// player expects: milliseconds, 1000 when no reply came in time, -1 when the ping
// could not be made at all. A failure never reads as a (fast) round trip.
#include "service_log.h"

#include "platform/icmp_ping.h"

#include <cstdint>
#include <functional>
#include <string>

namespace nimbo::sdk {

constexpr int kPingNoReply = 1000;
constexpr int kPingFailed = -1;

struct PingTiming {
    int timeoutMs = 1000;        // wait for the reply
    int pauseAfterReplyMs = 100; // spacing before the caller's next ping
};

using EchoFunction = std::function<platform::EchoResult(const platform::EchoRequest&)>;

// Result of one echo in those units; logs why a ping could not be made.
int pingResult(const platform::EchoResult& result, const std::string& host, const LogSink& log);

// One echo to an edge with the caller's identifier and sequence number 0.
int PingHost(uint16_t identifier, const std::string& host, const LogSink& log, const PingTiming& timing = {},
             const EchoFunction& echo = platform::icmpEcho);

// The adapter test: one echo to the configured public host, sent from a given
// local address. Identifier and sequence number come from counters that start at 1
// and advance with every test. Used from one thread only.
class PublicHostPinger {
public:
    PublicHostPinger(std::string publicHost, LogSink log, PingTiming timing = {},
                     EchoFunction echo = platform::icmpEcho);

    // -1 without a public host: nothing is sent then.
    int PingPublicHost(const std::string& localAddress);

    const std::string& publicHost() const { return publicHost_; }

private:
    std::string publicHost_;
    LogSink log_;
    PingTiming timing_;
    EchoFunction echo_;
    uint32_t identifierCounter_ = 1;
    uint32_t sequenceCounter_ = 1;
};

} // namespace nimbo::sdk
