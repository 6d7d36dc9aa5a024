/*
 * Turns one ICMP echo into the player's round-trip units and sends echoes either to an edge named
 * by the caller or to the configured public host. PingHost and PublicHostPinger::PingPublicHost
 * each fill an EchoRequest and pass it to pingOnce. pingOnce runs the echo function, maps its
 * result through pingResult and, after a usable reply, pauses before it returns. The pinger's
 * identifier and sequence counters advance on each call that has a public host.
 */
#include "ping.h"

#include "platform/clock.h"

#include <chrono>
#include <thread>

namespace nimbo::sdk {

namespace {

int pingOnce(const platform::EchoRequest& req, const LogSink& log, const PingTiming& timing, const EchoFunction& echo) {
    int result = pingResult(echo(req), req.destination, log);
    // Only a round trip of 0 to 999 ms gets the pause. A reply clamped to 1000, a timeout or a
    // failure returns at once.
    if (result >= 0 && result < kPingNoReply && timing.pauseAfterReplyMs > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(timing.pauseAfterReplyMs));
    return result;
}

} // namespace

int pingResult(const platform::EchoResult& r, const std::string& host, const LogSink& log) {
    switch (r.status) {
    case platform::EchoStatus::Replied:
        // A reply of 1000 ms or more is clamped to kPingNoReply, so 1500 ms reads as no reply
        // while 37 ms stays 37.
        return r.roundTripMs < static_cast<uint32_t>(kPingNoReply) ? static_cast<int>(r.roundTripMs) : kPingNoReply;
    case platform::EchoStatus::TimedOut:
    case platform::EchoStatus::SendFailed: return kPingNoReply;
    case platform::EchoStatus::NoSocket: logTo(log, kError, "ping，create socket error"); return kPingFailed;
    case platform::EchoStatus::BadAddress:
        logTo(log, kError, "can not get the host name : " + host);
        return kPingFailed;
    case platform::EchoStatus::WaitFailed: return kPingFailed;
    }
    // Reached only for a status value outside the enumerators handled above.
    return kPingFailed;
}

int PingHost(uint16_t identifier, const std::string& host, const LogSink& log, const PingTiming& timing,
             const EchoFunction& echo) {
    platform::EchoRequest req;
    req.destination = host;
    req.identifier = identifier;
    req.sequence = 0;
    req.timestamp = platform::tick32();
    req.timeoutMs = timing.timeoutMs;
    return pingOnce(req, log, timing, echo);
}

PublicHostPinger::PublicHostPinger(std::string publicHost, LogSink log, PingTiming timing, EchoFunction echo)
    : publicHost_(std::move(publicHost)), log_(std::move(log)), timing_(timing), echo_(std::move(echo)) {}

int PublicHostPinger::PingPublicHost(const std::string& localAddress) {
    // Returning here, before the counters move, means a call without a host uses up no identifier
    // or sequence number.
    if (publicHost_.empty())
        return kPingFailed;
    platform::EchoRequest req;
    req.destination = publicHost_;
    req.localAddress = localAddress;
    // The 32-bit counters are cut to 16 bits, so 65537 is sent as 1.
    req.identifier = static_cast<uint16_t>(identifierCounter_++);
    req.sequence = static_cast<uint16_t>(sequenceCounter_++);
    req.timestamp = platform::tick32();
    req.timeoutMs = timing_.timeoutMs;
    return pingOnce(req, log_, timing_, echo_);
}

} // namespace nimbo::sdk
