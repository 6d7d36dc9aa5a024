#pragma once
// ICMP echo ("ping") over IPv4. A datagram ICMP socket is used where the system
// grants one to this user (net.ipv4.ping_group_range), else a raw socket, which
// needs CAP_NET_RAW. Only an echo reply from the asked address whose identifier
// and sequence number match counts; a failure is never a round trip.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace platform {

enum class EchoStatus {
    Replied,    // a matching reply came; roundTripMs is valid
    TimedOut,   // no matching reply within the time-out
    NoSocket,   // neither a datagram nor a raw ICMP socket could be opened
    BadAddress, // destination or local address does not resolve, or the bind failed
    SendFailed, // the request could not be sent (no route, ...)
    WaitFailed, // waiting for the reply failed
};

enum class EchoSocketKind { None, Datagram, Raw };

struct EchoRequest {
    std::string destination;  // dotted IPv4 address or host name
    std::string localAddress; // when set, the request leaves from this address
    uint16_t identifier = 0;
    uint16_t sequence = 0;
    uint32_t timestamp = 0; // carried in the payload, echoed back by the peer
    int timeoutMs = 1000;
};

struct EchoResult {
    EchoStatus status = EchoStatus::NoSocket;
    uint32_t roundTripMs = 0;
    EchoSocketKind socketKind = EchoSocketKind::None;
    int systemError = 0; // errno of the failing call, 0 when none
};

// Sends one echo request and waits for its reply.
EchoResult icmpEcho(const EchoRequest& request);

const char* echoStatusText(EchoStatus status);

// The 45-byte echo request: type 8, code 0, checksum, identifier and sequence
// number (little-endian), a zero byte, the 32-bit time stamp (little-endian) and
// the 32 bytes 0x20..0x3F.
constexpr size_t kEchoRequestSize = 45;
std::vector<uint8_t> buildEchoRequest(uint16_t identifier, uint16_t sequence, uint32_t timestamp);

// The Internet checksum (one's complement of the one's-complement sum of 16-bit
// words, a trailing odd byte padded with zero), ready to be stored as it is.
uint16_t internetChecksum(const uint8_t* data, size_t length);

// Whether an ICMP message (without IP header) is the echo reply to our request.
// `identifierBytes` are the two identifier bytes as they went out on the wire: a
// datagram socket's identifier is the socket's local port, written in network
// order by the kernel; a raw socket sends ours as it is.
bool isMatchingEchoReply(const uint8_t* icmp, size_t length, const uint8_t identifierBytes[2], uint16_t sequence);

// Whether what an ICMP socket of that kind received is the echo reply to our request:
// a raw socket hands over the IP header (of whatever length it says) before it.
bool isMatchingEchoDatagram(const uint8_t* received, size_t length, EchoSocketKind kind,
                            const uint8_t identifierBytes[2], uint16_t sequence);

} // namespace platform
