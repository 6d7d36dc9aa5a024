/*
 * Sends one ICMP echo request and waits for its reply. icmpEcho opens a datagram ICMP socket, or a
 * raw one if that fails, then resolves and optionally binds addresses and sends the packet from
 * buildEchoRequest. It then polls until the deadline, passing each datagram to
 * isMatchingEchoDatagram, which strips a raw socket's IP header before isMatchingEchoReply checks
 * type, identifier and sequence.
 */
#include "platform/icmp_ping.h"

#include "platform/clock.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace platform {

namespace {

// Owns the socket descriptor so that every early return from icmpEcho closes it; copying is
// deleted so one descriptor is never closed twice.
class Fd {
public:
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0)
            ::close(fd_);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

// A dotted literal is used without a lookup; otherwise the first IPv4 result of getaddrinfo is
// taken. An empty name fails at once.
bool resolveIpv4(const std::string& name, in_addr& out) {
    if (name.empty())
        return false;
    if (inet_pton(AF_INET, name.c_str(), &out) == 1)
        return true;
    addrinfo hints{};
    hints.ai_family = AF_INET;
    addrinfo* list = nullptr;
    if (getaddrinfo(name.c_str(), nullptr, &hints, &list) != 0 || !list)
        return false;
    out = reinterpret_cast<sockaddr_in*>(list->ai_addr)->sin_addr;
    freeaddrinfo(list);
    return true;
}

void putLe16(uint8_t* p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}

EchoResult failed(EchoStatus status, EchoSocketKind kind, int error) {
    EchoResult r;
    r.status = status;
    r.socketKind = kind;
    r.systemError = error;
    return r;
}

} // namespace

// Summing 16-bit words in memory order and storing the result in memory order gives the same bytes
// as a network-order sum. A trailing odd byte counts as the low byte of a zero-padded word, and
// carries are folded back until the sum fits in 16 bits.
uint16_t internetChecksum(const uint8_t* data, size_t length) {
    uint32_t sum = 0;
    size_t i = 0;
    // Words are summed in memory order, so the result is stored in memory order too.
    for (; i + 1 < length; i += 2)
        sum += static_cast<uint32_t>(data[i] | (data[i + 1] << 8));
    if (i < length)
        sum += data[i];
    while (sum >> 16)
        sum = (sum & 0xFFFF) + (sum >> 16);
    return static_cast<uint16_t>(~sum);
}

std::vector<uint8_t> buildEchoRequest(uint16_t identifier, uint16_t sequence, uint32_t timestamp) {
    std::vector<uint8_t> p(kEchoRequestSize, 0);
    p[0] = 8;
    p[1] = 0;
    putLe16(&p[4], identifier);
    putLe16(&p[6], sequence);
    p[8] = 0;
    for (int i = 0; i < 4; ++i)
        p[9 + i] = static_cast<uint8_t>(timestamp >> (8 * i));
    for (int i = 0; i < 32; ++i)
        p[13 + i] = static_cast<uint8_t>(0x20 + i);
    // The checksum is taken while bytes 2 and 3 are still zero, and only then written there.
    uint16_t sum = internetChecksum(p.data(), p.size());
    putLe16(&p[2], sum);
    return p;
}

bool isMatchingEchoReply(const uint8_t* icmp, size_t length, const uint8_t identifierBytes[2], uint16_t sequence) {
    if (length < 8)
        return false;
    if (icmp[0] != 0 || icmp[1] != 0)
        return false; // echo reply, code 0 (our own request on loopback is type 8)
    if (icmp[4] != identifierBytes[0] || icmp[5] != identifierBytes[1])
        return false;
    // The sequence is read little-endian, as buildEchoRequest wrote it, so it compares directly
    // with the request's value.
    uint16_t seq = static_cast<uint16_t>(icmp[6] | (icmp[7] << 8));
    return seq == sequence;
}

bool isMatchingEchoDatagram(const uint8_t* received, size_t length, EchoSocketKind kind,
                            const uint8_t identifierBytes[2], uint16_t sequence) {
    if (kind == EchoSocketKind::Raw) {
        if (length < 20)
            return false;
        // The header length is the low nibble counted in 32-bit words: a first byte of 0x45 gives
        // 20 bytes. Anything under 20 bytes, or longer than what was received, rejects the
        // datagram.
        const size_t ihl = static_cast<size_t>(received[0] & 0x0F) * 4;
        if (ihl < 20 || length < ihl)
            return false;
        received += ihl;
        length -= ihl;
    }
    return isMatchingEchoReply(received, length, identifierBytes, sequence);
}

const char* echoStatusText(EchoStatus status) {
    switch (status) {
    case EchoStatus::Replied: return "replied";
    case EchoStatus::TimedOut: return "timed out";
    case EchoStatus::NoSocket: return "no ICMP socket";
    case EchoStatus::BadAddress: return "bad address";
    case EchoStatus::SendFailed: return "send failed";
    case EchoStatus::WaitFailed: return "wait failed";
    }
    return "?";
}

EchoResult icmpEcho(const EchoRequest& req) {
    // The datagram socket is tried first. kind records which socket was opened, because
    // identifiers and received data are handled differently for each.
    EchoSocketKind kind = EchoSocketKind::Datagram;
    int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_ICMP);
    if (fd < 0) {
        kind = EchoSocketKind::Raw;
        fd = ::socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_ICMP);
    }
    if (fd < 0)
        return failed(EchoStatus::NoSocket, EchoSocketKind::None, errno);
    Fd sock(fd);

    sockaddr_in dest{};
    dest.sin_family = AF_INET;
    if (!resolveIpv4(req.destination, dest.sin_addr))
        return failed(EchoStatus::BadAddress, kind, 0);
    if (!req.localAddress.empty()) {
        sockaddr_in local{};
        local.sin_family = AF_INET;
        if (!resolveIpv4(req.localAddress, local.sin_addr))
            return failed(EchoStatus::BadAddress, kind, 0);
        if (::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0)
            return failed(EchoStatus::BadAddress, kind, errno);
    }

    std::vector<uint8_t> packet = buildEchoRequest(req.identifier, req.sequence, req.timestamp);
    uint64_t sentAt = monotonicMs();
    if (::sendto(fd, packet.data(), packet.size(), MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&dest), sizeof dest) < 0)
        return failed(EchoStatus::SendFailed, kind, errno);

    // A raw socket sends the identifier as written, so the expected bytes are the packet's own
    // bytes 4 and 5.
    uint8_t idBytes[2] = {packet[4], packet[5]};
    if (kind == EchoSocketKind::Datagram) {
        // The kernel replaced our identifier by the socket's local "port" and gives
        // this socket only replies that carry it.
        sockaddr_in bound{};
        socklen_t len = sizeof bound;
        if (::getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &len) != 0)
            return failed(EchoStatus::WaitFailed, kind, errno);
        // sin_port is already in network order, the order the kernel wrote into the packet, so its
        // two bytes are copied unchanged.
        std::memcpy(idBytes, &bound.sin_port, 2);
    }

    // A zero or negative time-out makes the deadline equal to sentAt, so the first check returns
    // TimedOut without reading. With 1000 ms and sentAt 5000, the deadline is 6000 and each poll
    // waits only for what remains.
    uint64_t deadline = sentAt + static_cast<uint64_t>(req.timeoutMs > 0 ? req.timeoutMs : 0);
    for (;;) {
        uint64_t now = monotonicMs();
        if (now >= deadline)
            return failed(EchoStatus::TimedOut, kind, 0);
        pollfd p{fd, POLLIN, 0};
        int r = ::poll(&p, 1, static_cast<int>(deadline - now));
        if (r < 0 && errno == EINTR)
            continue;
        if (r < 0)
            return failed(EchoStatus::WaitFailed, kind, errno);
        // A poll time-out loops back, so the deadline check alone reports TimedOut.
        if (r == 0)
            continue;

        uint8_t buf[1500];
        sockaddr_in from{};
        socklen_t fromLen = sizeof from;
        ssize_t n = ::recvfrom(fd, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &fromLen);
        // A failed read (interrupted, or an ICMP error about our request) is not an
        // answer: keep waiting, only the reply or the time-out decides.
        if (n < 0)
            continue;
        if (from.sin_addr.s_addr != dest.sin_addr.s_addr)
            continue; // answers only from the asked peer
        if (!isMatchingEchoDatagram(buf, static_cast<size_t>(n), kind, idBytes, req.sequence))
            continue;
        EchoResult ok;
        ok.status = EchoStatus::Replied;
        ok.socketKind = kind;
        // Time counts from just before sendto until the accepted reply, so time spent on discarded
        // datagrams is included.
        ok.roundTripMs = static_cast<uint32_t>(monotonicMs() - sentAt);
        return ok;
    }
}

} // namespace platform
