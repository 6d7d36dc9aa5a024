/*
 * Plays the server side of a framed exchange for tests. A background thread accepts loopback TCP
 * connections and buffers each one's bytes. It cuts whole frames off the front of that buffer,
 * records each as a Request, and sends back whatever the responder returns. A frame is an 11-byte
 * header (protocol, 2-byte version, 4-byte length counting from byte 7, 4-byte cipher length),
 * then the cipher part and the body, each a run of tag/length/value descriptors. The recorded
 * requests are shared with the test thread under mutex_, and the counters are atomics.
 */
#include "access_peer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

namespace accesspeer {

namespace {

// Reads n bytes as a big-endian number, with n at most 4 here: {0x01, 0x02} with n 2 gives 0x0102.
uint32_t be(const uint8_t* p, int n) {
    uint32_t v = 0;
    for (int i = 0; i < n; ++i)
        v = v << 8 | p[i];
    return v;
}

// Cuts one whole frame off the front of pending; false while it is incomplete.
bool takeFrame(Bytes& pending, Request& out) {
    if (pending.size() < 11)
        return false;
    // The length field counts everything after its own end at byte 7, so a length of 20 means a
    // 27-byte frame.
    const size_t total = size_t(be(pending.data() + 3, 4)) + 7;
    if (pending.size() < total)
        return false;
    out.raw.assign(pending.begin(), pending.begin() + long(total));
    pending.erase(pending.begin(), pending.begin() + long(total));
    out.protocol = out.raw[0];
    out.version = uint16_t(be(out.raw.data() + 1, 2));
    // The cipher part starts right after its 4-byte length at byte 11, and the body is whatever
    // remains of the frame.
    const size_t cipherLen = be(out.raw.data() + 7, 4);
    out.cipher.assign(out.raw.begin() + 11, out.raw.begin() + 11 + long(cipherLen));
    out.body.assign(out.raw.begin() + 11 + long(cipherLen), out.raw.end());
    parseDescriptors(out.cipher, out.cipherFields);
    parseDescriptors(out.body, out.bodyFields);
    // msgId is set only when the body opens with a tag-1 descriptor of exactly two bytes.
    if (!out.bodyFields.empty() && out.bodyFields[0].tag == 1 && out.bodyFields[0].value.size() == 2)
        out.msgId = uint16_t(be(out.bodyFields[0].value.data(), 2));
    return true;
}

} // namespace

const Descriptor* Request::body_(uint8_t tag) const {
    for (const auto& d : bodyFields)
        if (d.tag == tag)
            return &d;
    return nullptr;
}

const Descriptor* Request::cipher_(uint8_t tag) const {
    for (const auto& d : cipherFields)
        if (d.tag == tag)
            return &d;
    return nullptr;
}

// Empty data appends nothing and returns true. A header or value cut short stops with false, and
// the descriptors read before it stay in out.
bool parseDescriptors(const Bytes& data, std::vector<Descriptor>& out) {
    size_t i = 0;
    while (i < data.size()) {
        if (data.size() - i < 3)
            return false;
        const size_t length = be(&data[i + 1], 2);
        if (data.size() - i - 3 < length)
            return false;
        out.push_back({data[i], Bytes(data.begin() + long(i + 3), data.begin() + long(i + 3 + length))});
        i += 3 + length;
    }
    return true;
}

Bytes u16(uint16_t v) { return {uint8_t(v >> 8), uint8_t(v)}; }
Bytes u32(uint32_t v) { return {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)}; }
Bytes text(const std::string& s) { return Bytes(s.begin(), s.end()); }

Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const auto& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

Bytes desc(uint8_t tag, const Bytes& value) { return cat({{tag}, u16(uint16_t(value.size())), value}); }

uint32_t crc32Mpeg2(const uint8_t* data, size_t length) {
    uint32_t crc = 0xFFFFFFFF;
    for (size_t i = 0; i < length; ++i) {
        crc ^= uint32_t(data[i]) << 24;
        for (int b = 0; b < 8; ++b)
            crc = crc & 0x80000000u ? crc << 1 ^ 0x04C11DB7u : crc << 1;
    }
    return crc;
}

Bytes response(uint16_t msgId, uint32_t code, uint32_t style, const Bytes& descriptors) {
    // The tag-2 value is 10 bytes (2+4+4), so with no further descriptors the body is 13 bytes.
    // The cipher is a 7-byte CRC descriptor and a 5-byte MsgID descriptor, 12 bytes.
    Bytes body = cat({desc(2, cat({u16(msgId), u32(code), u32(style)})), descriptors});
    Bytes cipher = cat({desc(2, u32(crc32Mpeg2(body.data(), body.size()))), desc(7, u16(msgId))});
    // The length counts the cipher-length field, the cipher and the body: for the example, 4 + 12
    // + 13 = 29, a 36-byte frame.
    return cat({{0x33, 0x13, 0x01},
                u32(uint32_t(cipher.size() + body.size() + 4)),
                u32(uint32_t(cipher.size())),
                cipher,
                body});
}

// sin_port is zeroed, so the system chooses a free port, which getsockname then reads back into
// port_.
AccessPeer::AccessPeer(Responder responder) : responder_(std::move(responder)) {
    listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof a;
    if (listenFd_ < 0 || ::bind(listenFd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        ::listen(listenFd_, 4) != 0 || ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&a), &length) != 0)
        throw std::runtime_error("access peer: listen");
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] { run(); });
}

AccessPeer::~AccessPeer() {
    // run() checks stop_ at least every 20 ms poll timeout. The listener is closed only once the
    // thread no longer polls it.
    stop_ = true;
    thread_.join();
    ::close(listenFd_);
}

std::vector<Request> AccessPeer::requests() {
    std::lock_guard lock(mutex_);
    return requests_;
}

void AccessPeer::run() {
    struct Connection {
        int fd;
        Bytes pending;
    };
    std::vector<Connection> connections;
    while (!stop_) {
        // Slot 0 is the listener and slot i is connections[i - 1]. A connection accepted in this
        // round joins the poll set only in the next round, which keeps that mapping true.
        std::vector<pollfd> fds{{listenFd_, POLLIN, 0}};
        for (const auto& c : connections)
            fds.push_back({c.fd, POLLIN, 0});
        if (::poll(fds.data(), fds.size(), 20) <= 0)
            continue;
        if (fds[0].revents & POLLIN) {
            int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd >= 0) {
                connections.push_back({fd, {}});
                ++accepted_;
            }
        }
        for (size_t i = 1; i < fds.size(); ++i) {
            if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR)))
                continue;
            Connection& c = connections[i - 1];
            uint8_t buffer[65536];
            const ssize_t n = ::recv(c.fd, buffer, sizeof buffer, 0);
            // Zero means the client closed and negative means an error. The fd is marked -1 and
            // removed only after the loop, so the index mapping holds.
            if (n <= 0) {
                ::close(c.fd);
                c.fd = -1;
                ++closed_;
                continue;
            }
            c.pending.insert(c.pending.end(), buffer, buffer + n);
            Request request;
            while (takeFrame(c.pending, request)) {
                {
                    std::lock_guard lock(mutex_);
                    // The request is recorded before the responder runs, so a test sees it even
                    // when the reply is empty.
                    requests_.push_back(request);
                }
                Bytes answer = responder_(request);
                if (!answer.empty())
                    ::send(c.fd, answer.data(), answer.size(), MSG_NOSIGNAL);
                // The reset is needed because takeFrame appends to the descriptor lists and sets
                // msgId only conditionally.
                request = Request();
            }
        }
        std::erase_if(connections, [](const Connection& c) { return c.fd < 0; });
    }
    for (auto& c : connections)
        ::close(c.fd);
}

} // namespace accesspeer
