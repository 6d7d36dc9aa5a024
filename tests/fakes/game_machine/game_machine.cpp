/*
 * Acts as a fake game machine for tests. The constructor binds loopback sockets for the chosen
 * transport: a TCP listener, a UDP socket, or a UDP socket plus a second "game" socket for
 * Translated. A background thread in run() polls these sockets, cuts TCP streams into frames,
 * parses each frame and records it. It answers address-translation requests (protocol 0x36) with a
 * grant, and device queries and device changes (protocol 0x31) with the device list. Test-thread
 * methods and the thread share state under lock_, a std::mutex, and every observer callback runs
 * with lock_ held, so a callback must not call frames(), devices() or any other method that takes
 * it.
 */
#include "game_machine.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <linux/filter.h>
#include <time.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

namespace fakegm {

namespace {

// Big-endian read: the bytes 0x13 0x01 give 0x1301.
uint16_t rd16(const uint8_t* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }
// p[0] is widened to 32 bits before the 24-bit shift, so a high bit never goes through a signed
// int.
uint32_t rd32(const uint8_t* p) { return static_cast<uint32_t>(p[0]) << 24 | p[1] << 16 | p[2] << 8 | p[3]; }
void put16(Bytes& b, uint16_t v) {
    b.push_back(static_cast<uint8_t>(v >> 8));
    b.push_back(static_cast<uint8_t>(v));
}
// Big-endian as two halves: 0x12345678 is written as 12 34 56 78.
void put32(Bytes& b, uint32_t v) {
    put16(b, static_cast<uint16_t>(v >> 16));
    put16(b, static_cast<uint16_t>(v));
}

int bindLocal(int type, uint16_t* port) {
    const int fd = ::socket(AF_INET, type, 0);
    // The connections it closes first wait out their time on the port: without this the
    // port could not be held again once the game machine refuses connects.
    const int on = 1;
    if (fd >= 0 && type == SOCK_STREAM)
        ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0)
        return -1;
    if (type == SOCK_STREAM)
        ::listen(fd, 4);
    *port = ntohs(a.sin_port);
    return fd;
}

// These eight bytes are the tag-1 cipher descriptor of every frame this machine writes.
const Bytes kSession(8, 0x5A);

} // namespace

// MSB-first CRC with polynomial 0x04C11DB7, an all-ones start value, no reflection and no final
// XOR. Each byte is XORed into the top eight bits and then shifted out bit by bit. Empty input
// returns 0xFFFFFFFF. onFrame stores the result as a device's check.
uint32_t crc32Mpeg2(const uint8_t* data, size_t length) {
    uint32_t crc = 0xFFFFFFFFu;
    for (size_t i = 0; i < length; ++i) {
        crc ^= static_cast<uint32_t>(data[i]) << 24;
        for (int b = 0; b < 8; ++b)
            crc = crc & 0x80000000u ? (crc << 1) ^ 0x04C11DB7u : crc << 1;
    }
    return crc;
}

// Walks HID report-descriptor items and keeps three things: the data of the first long item as
// name, and the last Usage Page (item 0x04) and Usage (item 0x08) seen before the first Collection
// (item 0xA0). A truncated item ends the walk with whatever was found so far.
Usage topLevelUsage(const Bytes& d) {
    Usage found;
    size_t pos = 0;
    while (pos < d.size()) {
        const uint8_t prefix = d[pos];
        if (prefix == 0xFE) { // long item: size, tag, data
            if (d.size() - pos < 3)
                break;
            const size_t size = d[pos + 1];
            // Only the first long item names the device, clipped to the bytes that remain if its
            // size overruns them.
            if (found.name.empty())
                found.name.assign(d.begin() + pos + 3, d.begin() + pos + 3 + std::min(size, d.size() - pos - 3));
            pos += 3 + size;
            continue;
        }
        // Size code 3 means four bytes: prefix 0x05 gives 1 byte, 0x06 gives 2 and 0x07 gives 4.
        const size_t size = (prefix & 3) == 3 ? 4 : prefix & 3;
        if (d.size() - pos - 1 < size)
            break;
        // Item data is little-endian: the bytes 01 02 give 0x0201.
        uint32_t value = 0;
        for (size_t i = 0; i < size; ++i)
            value |= static_cast<uint32_t>(d[pos + 1 + i]) << (8 * i);
        pos += 1 + size;
        // Masking off the size bits makes 0x05 and 0x06 the same item, 0x04.
        const uint8_t item = prefix & 0xFC;
        if (item == 0xA0)
            break; // Collection: the usage before it is the device's
        if (item == 0x04)
            found.page = value;
        // Example: item 0x0B with the bytes 04 00 0D 00 gives value 0x000D0004, so page 0x000D and
        // usage 0x0004.
        if (item == 0x08) {
            // A four-byte usage carries its own page in the upper half.
            if (size == 4)
                found.page = value >> 16;
            found.usage = size == 4 ? value & 0xFFFF : value;
        }
    }
    return found;
}

// Turns each body descriptor of tag 0x82 into a pair of a big-endian handle (its first four bytes)
// and the report (the rest). Descriptors shorter than four bytes are skipped.
std::vector<std::pair<uint32_t, Bytes>> reportsOf(const Frame& f) {
    std::vector<std::pair<uint32_t, Bytes>> out;
    for (const auto& d : f.body) {
        if (d.tag != 0x82 || d.value.size() < 4)
            continue;
        out.emplace_back(rd32(d.value.data()), Bytes(d.value.begin() + 4, d.value.end()));
    }
    return out;
}

// Accepts only an exact frame. pktLen counts the bytes after the first 7, so a 30-byte frame must
// declare 23, and the version must be 0x1301. protocol and raw are set before the descriptor walk,
// so they stay filled even when it later returns false.
bool parseFrame(const Bytes& raw, Frame* out) {
    if (raw.size() < 11)
        return false;
    const uint32_t pktLen = rd32(&raw[3]), cipherLen = rd32(&raw[7]);
    // Adding 7ull keeps a pktLen near 2^32 from wrapping around.
    if (raw.size() != pktLen + 7ull || rd16(&raw[1]) != 0x1301)
        return false;
    out->protocol = raw[0];
    out->raw = raw;
    size_t pos = 11;
    bool first = true;
    while (pos < raw.size()) {
        if (raw.size() - pos < 3)
            return false;
        const uint16_t len = rd16(&raw[pos + 1]);
        if (raw.size() - pos - 3 < len)
            return false;
        Descriptor d{raw[pos], Bytes(raw.begin() + pos + 3, raw.begin() + pos + 3 + len)};
        // A descriptor counts as cipher by where it starts, so one that begins inside the cipher
        // part but runs past it still goes to cipher.
        const bool cipher = pos < 11 + cipherLen;
        pos += 3 + len;
        if (cipher) {
            // A tag-6 descriptor of 8 bytes supplies the counter from its first four bytes.
            if (d.tag == 6 && len == 8) {
                out->hasCounter = true;
                out->counter = rd32(d.value.data());
            }
            out->cipher.push_back(std::move(d));
        } else if (first) {
            if (d.tag != 1 || len != 2)
                return false;
            out->msgId = rd16(d.value.data());
            first = false;
        } else {
            out->body.push_back(std::move(d));
        }
    }
    // A frame with no MsgID field stays invalid even if every descriptor parsed.
    out->valid = !first;
    return out->valid;
}

// Moves each complete frame from the front of the stream into whole and leaves a partial tail for
// the next read. It returns false on a declared size below the 11-byte header or above
// kLargestFrame; the stream is then left as it is from that frame on.
bool cutFrames(Bytes& stream, std::vector<Bytes>& whole) {
    while (stream.size() >= 11) {
        // pktLen 4 gives 11, the smallest frame: a header with nothing after it.
        const uint64_t len = rd32(&stream[3]) + 7ull;
        if (len < 11 || len > kLargestFrame)
            return false;
        if (stream.size() < len)
            break;
        whole.emplace_back(stream.begin(), stream.begin() + static_cast<long>(len));
        stream.erase(stream.begin(), stream.begin() + static_cast<long>(len));
    }
    return true;
}

// Decodes plug (tag 0x80) and unplug (tag 0x81) descriptors. Each holds a deviceId, a 16-bit
// count, and count entries: a 4-byte handle for an unplug, or a handle, a 16-bit length and that
// many descriptor bytes for a plug.
std::vector<DeviceChange> readDeviceChanges(const Frame& frame) {
    std::vector<DeviceChange> changes;
    for (const auto& d : frame.body) {
        const Bytes& v = d.value;
        if ((d.tag != 0x80 && d.tag != 0x81) || v.size() < 6)
            continue;
        const uint32_t deviceId = rd32(v.data());
        const uint16_t count = rd16(&v[4]);
        size_t pos = 6;
        // The count is trusted only as far as the bytes go: the first truncated entry ends this
        // descriptor, keeps the entries read before it, and moves on to the next descriptor.
        for (uint16_t i = 0; i < count; ++i) {
            if (d.tag == 0x81 && pos + 4 <= v.size()) {
                changes.push_back({false, deviceId, rd32(&v[pos]), {}});
                pos += 4;
            } else if (d.tag == 0x80 && pos + 6 <= v.size()) {
                const uint32_t handle = rd32(&v[pos]);
                const uint16_t len = rd16(&v[pos + 4]);
                if (pos + 6 + len > v.size())
                    break;
                changes.push_back({true, deviceId, handle, Bytes(v.begin() + pos + 6, v.begin() + pos + 6 + len)});
                pos += 6 + len;
            } else {
                break;
            }
        }
    }
    return changes;
}

// The header written here matches what parseFrame checks. pktLen is cipher plus body plus the 4
// bytes of the cipher-length field. For example, empty cipher and body give 11 bytes with pktLen
// 4.
Bytes makeFrame(uint8_t protocol, const std::vector<Descriptor>& cipher, const std::vector<Descriptor>& body) {
    Bytes c, b;
    for (const auto& d : cipher) {
        c.push_back(d.tag);
        put16(c, static_cast<uint16_t>(d.value.size()));
        c.insert(c.end(), d.value.begin(), d.value.end());
    }
    for (const auto& d : body) {
        b.push_back(d.tag);
        put16(b, static_cast<uint16_t>(d.value.size()));
        b.insert(b.end(), d.value.begin(), d.value.end());
    }
    Bytes out{protocol, 0x13, 0x01};
    put32(out, static_cast<uint32_t>(c.size() + b.size() + 4));
    put32(out, static_cast<uint32_t>(c.size()));
    out.insert(out.end(), c.begin(), c.end());
    out.insert(out.end(), b.begin(), b.end());
    return out;
}

// A 10-byte value: the MsgID, the return code, then a zero word.
Descriptor response(uint16_t msgId, uint32_t returnCode) {
    Bytes v;
    put16(v, msgId);
    put32(v, returnCode);
    put32(v, 0);
    return {2, v};
}

// Big-endian 32-bit words, then the tail bytes: be(0x93, {1, 2}) holds 00 00 00 01 00 00 00 02.
Descriptor be(uint8_t tag, std::initializer_list<uint32_t> words32, const Bytes& tail) {
    Bytes v;
    for (uint32_t w : words32)
        put32(v, w);
    v.insert(v.end(), tail.begin(), tail.end());
    return {tag, v};
}

// Translated also binds gameFd_, whose port the grants name. The thread starts last, so every
// descriptor and port is set before run() reads them.
GameMachine::GameMachine(Transport transport, uint16_t agreementId) : transport_(transport), agreementId_(agreementId) {
    if (transport == Transport::Tcp) {
        listenFd_ = bindLocal(SOCK_STREAM, &port_);
    } else {
        udpFd_ = bindLocal(SOCK_DGRAM, &port_);
        if (transport == Transport::Translated)
            gameFd_ = bindLocal(SOCK_DGRAM, &gamePort_);
    }
    thread_ = std::thread([this] { run(); });
}

// stop_ is set before the join, so run() ends within one 10 ms poll. The descriptors are closed
// only after the thread has finished.
GameMachine::~GameMachine() {
    stop_ = true;
    thread_.join();
    for (int fd : {listenFd_, clientFd_, udpFd_, gameFd_, holdFd_, rawFd_})
        if (fd >= 0)
            ::close(fd);
}

bool opensConnectionTo(const uint8_t* packet, size_t length, uint16_t port) {
    if (length < 20 || packet[0] >> 4 != 4 || packet[9] != IPPROTO_TCP)
        return false;
    const size_t header = size_t(packet[0] & 0x0F) * 4;
    if (header < 20 || length < header + 14 || rd32(packet + 16) != INADDR_LOOPBACK)
        return false;
    const uint8_t* tcp = packet + header;
    const uint8_t flags = tcp[13];
    return rd16(tcp + 2) == port && (flags & 0x02) && !(flags & 0x10);
}

// Closes the client and the listener, drops buffered partial bytes, holds the port and opens a raw
// socket to watch the refused connects. The observer learns whether both the hold socket and the
// raw socket were set up.
void GameMachine::startRefusing() {
    std::lock_guard<std::mutex> g(lock_);
    refusing_ = true;
    for (int* fd : {&clientFd_, &listenFd_}) {
        if (*fd >= 0)
            ::close(*fd);
        *fd = -1;
    }
    tcpBuffer_.clear();
    // A socket bound to the port that does not listen: nobody else takes the port, and
    // the kernel answers each connect with a reset.
    holdFd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    const int on = 1;
    ::setsockopt(holdFd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port_);
    // If the bind fails the port is not held, holdFd_ becomes -1 and the observer is told false.
    if (holdFd_ >= 0 && ::bind(holdFd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(holdFd_);
        holdFd_ = -1;
    }
    // The refused connects never reach a socket of ours: a raw socket sees their SYNs.
    rawFd_ = ::socket(AF_INET, SOCK_RAW, IPPROTO_TCP);
    if (rawFd_ >= 0) {
        // It would get every TCP segment of the machine: the kernel keeps only the SYNs
        // to this port, so that none of them is lost among the others.
        sock_filter code[] = {
            BPF_STMT(BPF_LD | BPF_B | BPF_ABS, 9),
            BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, IPPROTO_TCP, 0, 7),
            BPF_STMT(BPF_LDX | BPF_B | BPF_MSH, 0),
            BPF_STMT(BPF_LD | BPF_H | BPF_IND, 2),
            BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, port_, 0, 4),
            BPF_STMT(BPF_LD | BPF_B | BPF_IND, 13),
            BPF_STMT(BPF_ALU | BPF_AND | BPF_K, 0x12),
            BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, 0x02, 0, 1),
            BPF_STMT(BPF_RET | BPF_K, 0xFFFF),
            BPF_STMT(BPF_RET | BPF_K, 0),
        };
        // The filter loads the IP protocol byte and checks for TCP. It puts the IP header length
        // in X, loads the destination port at X+2 and compares it with port_. It then masks the
        // flags at X+13 with SYN|ACK (0x12) and keeps the packet only when SYN alone is set. Each
        // failing jump skips ahead to the final return 0, which drops the packet.
        const sock_fprog program{static_cast<unsigned short>(sizeof code / sizeof code[0]), code};
        ::setsockopt(rawFd_, SOL_SOCKET, SO_ATTACH_FILTER, &program, sizeof program);
        // Each packet now carries an SCM_TIMESTAMPNS control message, a wall-clock timespec, which
        // watchRaw reads.
        const int stamp = 1;
        ::setsockopt(rawFd_, SOL_SOCKET, SO_TIMESTAMPNS, &stamp, sizeof stamp);
    }
    if (observer_.refusing)
        observer_.refusing(rawFd_ >= 0 && holdFd_ >= 0);
}

// Reads one packet without blocking and checks it again in user space: the kernel filter does not
// test the IP version or the destination address.
void GameMachine::watchRaw() {
    uint8_t packet[2048];
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(timespec))];
    iovec io{packet, sizeof packet};
    msghdr m{};
    m.msg_iov = &io;
    m.msg_iovlen = 1;
    m.msg_control = control;
    m.msg_controllen = sizeof control;
    const ssize_t n = ::recvmsg(rawFd_, &m, MSG_DONTWAIT);
    if (n <= 0 || !opensConnectionTo(packet, size_t(n), port_))
        return;
    // When the SYN came, not when this thread got to it: the kernel's stamp, on the
    // wall clock, told as its age now on the monotonic one.
    auto at = std::chrono::steady_clock::now();
    for (cmsghdr* c = CMSG_FIRSTHDR(&m); c; c = CMSG_NXTHDR(&m, c)) {
        if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_TIMESTAMPNS)
            continue;
        timespec arrived, now;
        std::memcpy(&arrived, CMSG_DATA(c), sizeof arrived);
        ::clock_gettime(CLOCK_REALTIME, &now);
        // Example: a stamp of 10.900 s read at 11.100 s gives 1 s plus -800000000 ns, which is 200
        // ms. A negative age, from a stepped clock, leaves at unchanged.
        const auto age =
            std::chrono::seconds(now.tv_sec - arrived.tv_sec) + std::chrono::nanoseconds(now.tv_nsec - arrived.tv_nsec);
        if (age > std::chrono::nanoseconds(0))
            at -= std::chrono::duration_cast<std::chrono::steady_clock::duration>(age);
    }
    std::lock_guard<std::mutex> g(lock_);
    if (observer_.refused)
        observer_.refused(at);
}

// Sends as much of a 64-frame buffer as the socket takes without blocking, resuming at floodAt_. A
// send never runs past the end, so reaching the end wraps floodAt_ to exactly 0 and the frames
// stay whole across calls. The fd check skips a client that was replaced after run() took its
// snapshot.
void GameMachine::floodSome(int fd) {
    std::lock_guard<std::mutex> g(lock_);
    if (fd != clientFd_)
        return;
    if (floodBytes_.empty()) {
        // Server output with a descriptor of a tag the link does not know: read and skipped.
        const Bytes one = makeFrame(0x31, {{1, kSession}}, {response(0x8703), {0x99, Bytes(16, 0xEE)}});
        for (int i = 0; i < 64; ++i)
            floodBytes_.insert(floodBytes_.end(), one.begin(), one.end());
    }
    const ssize_t n =
        ::send(fd, floodBytes_.data() + floodAt_, floodBytes_.size() - floodAt_, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0)
        floodAt_ = (floodAt_ + size_t(n)) % floodBytes_.size();
}

// Returns a copy, so the caller can read it while the thread keeps appending.
std::vector<Frame> GameMachine::frames() {
    std::lock_guard<std::mutex> g(lock_);
    return frames_;
}

std::vector<Frame> GameMachine::framesOf(uint8_t protocol, uint16_t msgId) {
    std::vector<Frame> out;
    for (auto& f : frames())
        if (f.protocol == protocol && f.msgId == msgId)
            out.push_back(f);
    return out;
}

// pred gets a fresh copy on each call and never runs with lock_ held.
bool GameMachine::waitFor(const std::function<bool(const std::vector<Frame>&)>& pred,
                          std::chrono::milliseconds timeout) {
    return testsupport::waitUntil([&] { return pred(frames()); }, timeout);
}

std::map<uint32_t, Device> GameMachine::devices() {
    std::lock_guard<std::mutex> g(lock_);
    return devices_;
}

// peer_ holds the raw sockaddr of the last datagram sender. It stays empty on TCP, and then this
// returns 0.
uint16_t GameMachine::linkPort() {
    std::lock_guard<std::mutex> g(lock_);
    if (peer_.size() < sizeof(sockaddr_in))
        return 0;
    sockaddr_in a;
    std::memcpy(&a, peer_.data(), sizeof a);
    return ntohs(a.sin_port);
}

// A plug of this handle is answered with a tag-0x93 descriptor instead of being added.
void GameMachine::refuse(uint32_t handle) {
    std::lock_guard<std::mutex> g(lock_);
    refused_.insert(handle);
}

// A plug of this handle is neither added nor reported as unsupported.
void GameMachine::ignore(uint32_t handle) {
    std::lock_guard<std::mutex> g(lock_);
    ignored_.insert(handle);
}

// With an address it sends a datagram; without one it writes to the TCP stream. Errors are
// ignored.
void GameMachine::reply(int fd, const void* to, unsigned toLength, const Bytes& bytes) {
    if (fd < 0)
        return;
    if (to)
        ::sendto(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL, static_cast<const sockaddr*>(to), toLength);
    else
        ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
}

// Datagram transports answer the last sender, through the socket it used. Nothing is sent before
// the first datagram arrives.
void GameMachine::sendRaw(const Bytes& bytes) {
    std::lock_guard<std::mutex> g(lock_);
    if (transport_ == Transport::Tcp)
        reply(clientFd_, nullptr, 0, bytes);
    else if (!peer_.empty())
        reply(peerFd_, peer_.data(), static_cast<unsigned>(peer_.size()), bytes);
}

void GameMachine::sendOutput(const std::vector<Descriptor>& descriptors) {
    std::vector<Descriptor> body{response(0x8703)};
    body.insert(body.end(), descriptors.begin(), descriptors.end());
    sendRaw(makeFrame(0x31, {{1, kSession}}, body));
}

void GameMachine::observe(Observer observer) {
    std::lock_guard<std::mutex> g(lock_);
    observer_ = std::move(observer);
}

void GameMachine::tellReports(const Frame& f) {
    if (!observer_.report)
        return;
    for (const auto& [handle, report] : reportsOf(f)) {
        const auto it = devices_.find(handle);
        if (it != devices_.end())
            observer_.report(it->second, report);
    }
}

// Forgets buffered partial bytes, so the next connection's stream starts clean. The listener stays
// open, so the client can reconnect.
void GameMachine::dropConnection() {
    std::lock_guard<std::mutex> g(lock_);
    if (clientFd_ >= 0)
        ::close(clientFd_);
    clientFd_ = -1;
    tcpBuffer_.clear();
}

// The list is a count, then 12 bytes per device in handle order (map order). Two devices give 2 +
// 24 = 26 bytes. The caller holds lock_.
Bytes GameMachine::deviceList() {
    Bytes v;
    put16(v, static_cast<uint16_t>(devices_.size()));
    for (const auto& [handle, d] : devices_) {
        put32(v, d.deviceId);
        put32(v, d.handle);
        put32(v, d.check);
    }
    return v;
}

// Every frame is recorded, invalid ones too, with its arrival time and the port it came to; only
// then is an answer chosen.
void GameMachine::onFrame(Frame f, int fd, const void* from, unsigned fromLength) {
    std::lock_guard<std::mutex> g(lock_);
    f.at = std::chrono::steady_clock::now();
    f.toPort = fd == gameFd_ ? gamePort_ : port_;
    frames_.push_back(f);
    lastFrame_ = f.at;
    if (observer_.frame)
        observer_.frame(f);
    if (from) {
        peer_.assign(static_cast<const uint8_t*>(from), static_cast<const uint8_t*>(from) + fromLength);
        peerFd_ = fd;
    }
    // A flood is the only thing written meanwhile: an answer would split its frames.
    if (silent_ || flood_ || !f.valid)
        return;
    const auto answer = [&](uint8_t protocol, const std::vector<Descriptor>& body) {
        reply(fd, from, fromLength, makeFrame(protocol, {{1, kSession}}, body));
    };
    // Only the Translated transport answers translation requests.
    if (f.protocol == 0x36 && f.msgId == 0xFF01 && transport_ == Transport::Translated) {
        Bytes addr;
        put32(addr, 0x7F000001);
        // exchange makes this a one-shot. Only the next request gets a grant that names the server
        // port and the agreement id plus one: agreement 0x0102 goes out as 01 03.
        if (wrongFirst_.exchange(false)) {
            put16(addr, port_);
            answer(0x36,
                   {{1, {0xFF, 0x02}},
                    be(0xFA, {},
                       {1, 2, static_cast<uint8_t>((agreementId_ + 1) >> 8), static_cast<uint8_t>(agreementId_ + 1)}),
                    {0xFB, addr}});
            return;
        }
        put16(addr, gamePort_);
        answer(0x36, {{1, {0xFF, 0x02}},
                      be(0xFA, {}, {1, 2, static_cast<uint8_t>(agreementId_ >> 8), static_cast<uint8_t>(agreementId_)}),
                      {0xFB, addr}});
        return;
    }
    if (f.protocol != 0x31)
        return;
    // Reports get no answer; they only reach the observer.
    if (f.msgId == 0x0702) {
        tellReports(f);
        return;
    }
    if (f.msgId == 0x0700) {
        answer(0x31, {response(0x8700), {0x92, deviceList()}});
        return;
    }
    if (f.msgId != 0x0701)
        return;
    // Also a one-shot: it clears every device and answers with a nonzero return code and no list.
    if (forceReapply_.exchange(false)) {
        devices_.clear();
        answer(0x31, {response(0x8701, 0x31500001)});
        return;
    }
    std::vector<Descriptor> unsupported;
    // The snapshot makes confirmed fire only for handles that are new or whose check changed, so
    // replugging the same descriptor stays quiet.
    const std::map<uint32_t, Device> before = devices_;
    for (auto& c : readDeviceChanges(f)) {
        if (!c.plug) {
            const auto it = devices_.find(c.handle);
            if (it != devices_.end()) {
                // withdrawn runs before the erase, so the callback still sees the device. An
                // unplug of an unknown handle is ignored.
                if (observer_.withdrawn)
                    observer_.withdrawn(it->second);
                devices_.erase(it);
            }
        } else if (refused_.count(c.handle)) {
            unsupported.push_back(be(0x93, {c.deviceId, c.handle}));
        } else if (!ignored_.count(c.handle)) {
            const uint32_t check = crc32Mpeg2(c.descriptor.data(), c.descriptor.size());
            devices_[c.handle] = {c.deviceId, c.handle, check, std::move(c.descriptor)};
        }
    }
    std::vector<Descriptor> body{response(0x8701), {0x92, deviceList()}};
    body.insert(body.end(), unsupported.begin(), unsupported.end());
    answer(0x31, body);
    if (observer_.confirmed)
        for (const auto& [handle, device] : devices_) {
            const auto old = before.find(handle);
            if (old == before.end() || old->second.check != device.check)
                observer_.confirmed(device);
        }
}

// Each pass enters refusing once refuse_ is set on TCP, takes a snapshot of the descriptors under
// lock_, and polls for at most 10 ms, so stop_ and refuse_ are seen soon.
void GameMachine::run() {
    uint8_t buffer[65536];
    while (!stop_) {
        if (refuse_ && !refusing_ && transport_ == Transport::Tcp)
            startRefusing();
        std::vector<pollfd> fds;
        // These are copies: the test thread can close clientFd_ through dropConnection while this
        // pass runs.
        int client, listener;
        {
            std::lock_guard<std::mutex> g(lock_);
            client = clientFd_;
            listener = listenFd_;
        }
        for (int fd : {listener, udpFd_, gameFd_, rawFd_})
            if (fd >= 0)
                fds.push_back({fd, POLLIN, 0});
        const bool flooding = flood_ && client >= 0;
        if (flooding) {
            std::lock_guard<std::mutex> g(lock_);
            const auto now = std::chrono::steady_clock::now();
            if (floodSince_ == std::chrono::steady_clock::time_point{})
                floodSince_ = now;
            // kFloodHold is measured from the later of the flood's start and the last frame
            // received; holdTold_ makes floodHolds fire only once.
            if (!holdTold_ && now - std::max(floodSince_, lastFrame_) >= kFloodHold) {
                holdTold_ = true;
                if (observer_.floodHolds)
                    observer_.floodHolds();
            }
        }
        // POLLOUT is asked for only while flooding, so an idle writable socket does not wake the
        // poll.
        if (client >= 0)
            fds.push_back({client, short(POLLIN | (flooding ? POLLOUT : 0)), 0});
        if (::poll(fds.data(), fds.size(), 10) <= 0)
            continue;
        for (const pollfd& p : fds) {
            if (p.fd == client && (p.revents & POLLOUT) && !(p.revents & (POLLERR | POLLHUP)))
                floodSome(client);
            if (!(p.revents & (POLLIN | POLLHUP | POLLERR)))
                continue;
            if (p.fd == rawFd_) {
                watchRaw();
            } else if (p.fd == listener) {
                // Only one client is kept: a new connection closes the previous one and resets the
                // stream and flood position.
                const int fd = ::accept(listener, nullptr, nullptr);
                std::lock_guard<std::mutex> g(lock_);
                if (clientFd_ >= 0)
                    ::close(clientFd_);
                clientFd_ = fd;
                tcpBuffer_.clear();
                floodAt_ = 0;
                ++connections_;
            } else if (p.fd == client) {
                const ssize_t n = ::recv(client, buffer, sizeof buffer, 0);
                if (n <= 0) {
                    std::lock_guard<std::mutex> g(lock_);
                    // closed fires only when this client is still current, not after
                    // dropConnection has already closed it.
                    if (clientFd_ == client) {
                        ::close(clientFd_);
                        clientFd_ = -1;
                        if (observer_.closed)
                            observer_.closed(std::chrono::steady_clock::now());
                    }
                    continue;
                }
                std::vector<Bytes> whole;
                {
                    std::lock_guard<std::mutex> g(lock_);
                    tcpBuffer_.insert(tcpBuffer_.end(), buffer, buffer + n);
                    // Frames are cut under lock_ but handed on only after it is released, because
                    // onFrame takes the lock itself.
                    if (!cutFrames(tcpBuffer_, whole) && clientFd_ == client) {
                        // A length no frame has: the stream cannot be followed, so the connection ends
                        // (after the frames that came whole before it).
                        ::close(clientFd_);
                        clientFd_ = -1;
                        tcpBuffer_.clear();
                    }
                }
                for (auto& raw : whole) {
                    Frame f;
                    // The result is not checked: an invalid frame is still recorded, with valid
                    // false, and gets no answer.
                    parseFrame(raw, &f);
                    onFrame(std::move(f), client, nullptr, 0);
                }
            } else {
                sockaddr_in from{};
                socklen_t len = sizeof from;
                const ssize_t n = ::recvfrom(p.fd, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &len);
                if (n <= 0)
                    continue;
                // On plain UDP, each datagram to the server socket counts as a connection.
                if (p.fd == udpFd_ && transport_ == Transport::Udp)
                    ++connections_;
                Frame f;
                parseFrame(Bytes(buffer, buffer + n), &f);
                onFrame(std::move(f), p.fd, &from, len);
            }
        }
    }
}

} // namespace fakegm
