#include "stream_server.h"

#include "support/fake_listen.h"

#include <arpa/inet.h>
#include <sys/socket.h>
#include <syslog.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <iterator>

namespace fakecloud {

namespace {

constexpr uint8_t kAvProtocol = 0x35;
constexpr uint16_t kApply = 0xA1;
constexpr uint16_t kApplyAnswer = 0x80A1;
constexpr uint16_t kStreamFrame = 0x80A4;
// Address translation (transport 2), answered by the stream server itself.
constexpr uint8_t kTransferProtocol = 0x36;
constexpr uint16_t kNaptRequest = 0xFF01;
constexpr uint16_t kNaptAnswer = 0xFF02;
constexpr uint16_t kNaptKeepAlive = 0xFFFF;
constexpr size_t kTsPacket = 188;
constexpr size_t kPacketsPerFrame = 7;
constexpr auto kTick = std::chrono::milliseconds(2);
// Room for a stream frame of seven packets with its header and descriptors in one
// live-mode message (the default leaves only 1,316 bytes).
constexpr int kSrtPayload = 1456;
// The stand-in never drops a late packet: on a busy test machine a packet may well be
// late, and the client's stream must still arrive whole.
constexpr int kSrtLatencyMs = 1000;
// Used when the file carries no clock reference at all.
constexpr uint32_t kFallbackBytesPerMs = 250; // 2 Mbit/s

using Clock = std::chrono::steady_clock;

uint32_t msSince(Clock::time_point start) {
    return uint32_t(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
}

// The 33-bit clock reference base of a packet, in 90 kHz units, when it has one.
bool clockReference(const uint8_t* p, uint64_t& out) {
    if (p[0] != 0x47 || !(p[3] & 0x20) || p[4] < 7 || !(p[5] & 0x10))
        return false;
    out = uint64_t(p[6]) << 25 | uint64_t(p[7]) << 17 | uint64_t(p[8]) << 9 | uint64_t(p[9]) << 1 | p[10] >> 7;
    return true;
}

// The announced video type (1 MPEG-2, 2 H.264, 3 H.265) is the one the file's
// programme map names, as a real server announces what it sends; H.264 when the file
// has no readable map.
uint8_t videoTypeOf(const Bytes& file) {
    auto payload = [](const uint8_t* p, size_t& at) {
        if (!(p[1] & 0x40))
            return false; // no section starts here
        at = 4;
        if (p[3] & 0x20)
            at += 1 + p[4];
        if (!(p[3] & 0x10) || at >= kTsPacket)
            return false;
        at += 1 + p[at]; // pointer field
        return at + 8 < kTsPacket;
    };
    int mapPid = -1;
    for (size_t p = 0; p + kTsPacket <= file.size(); p += kTsPacket) {
        const uint8_t* packet = &file[p];
        if (packet[0] != 0x47)
            continue;
        const int pid = (packet[1] & 0x1F) << 8 | packet[2];
        size_t at = 0;
        if ((pid != 0 && pid != mapPid) || !payload(packet, at))
            continue;
        const uint8_t* section = packet + at;
        const size_t whole = std::min<size_t>(kTsPacket - at, 3 + ((section[1] & 0x0F) << 8 | section[2]));
        if (whole < 12)
            continue;
        const size_t end = whole - 4; // without the CRC
        if (pid == 0 && section[0] == 0x00) {
            // The first programme other than the network one.
            for (size_t e = 8; e + 4 <= end && mapPid < 0; e += 4)
                if ((section[e] << 8 | section[e + 1]) != 0)
                    mapPid = (section[e + 2] & 0x1F) << 8 | section[e + 3];
        } else if (pid == mapPid && section[0] == 0x02) {
            size_t e = 12 + ((section[10] & 0x0F) << 8 | section[11]);
            for (; e + 5 <= end; e += 5 + ((section[e + 3] & 0x0F) << 8 | section[e + 4])) {
                switch (section[e]) {
                case 0x01:
                case 0x02: return 1;
                case 0x1B: return 2;
                case 0x24: return 3;
                default: break;
                }
            }
            return 2;
        }
    }
    return 2;
}

sockaddr_in loopback(uint16_t port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    return a;
}

} // namespace

StreamServer::StreamServer(EventLoop& loop, const Scenario& scenario)
    : loop_(loop), scenario_(scenario), spec_(scenario.stream) {
    if (!loadFile())
        return;
    udpFd_ = fakesupport::bindUdpLoopback(0);
    foreignFd_ = fakesupport::bindUdpLoopback(0);
    tcpFd_ = fakesupport::listenTcpLoopback(0);
    if (udpFd_ < 0 || foreignFd_ < 0 || tcpFd_ < 0)
        return;
    srt_startup();
    // Polling for connections logs every empty accept at the error level.
    srt_setloglevel(LOG_CRIT);
    srtListen_ = srt_create_socket();
    bool no = false;
    int live = SRTT_LIVE;
    sockaddr_in here = loopback(0);
    if (srtListen_ == SRT_INVALID_SOCK || srt_setsockflag(srtListen_, SRTO_TRANSTYPE, &live, sizeof live) != 0 ||
        srt_setsockflag(srtListen_, SRTO_RCVSYN, &no, sizeof no) != 0 ||
        srt_setsockflag(srtListen_, SRTO_SNDSYN, &no, sizeof no) != 0 ||
        srt_setsockflag(srtListen_, SRTO_PAYLOADSIZE, &kSrtPayload, sizeof kSrtPayload) != 0 ||
        srt_setsockflag(srtListen_, SRTO_TLPKTDROP, &no, sizeof no) != 0 ||
        srt_setsockflag(srtListen_, SRTO_LATENCY, &kSrtLatencyMs, sizeof kSrtLatencyMs) != 0 ||
        srt_bind(srtListen_, reinterpret_cast<sockaddr*>(&here), sizeof here) != 0 || srt_listen(srtListen_, 4) != 0)
        return;

    loop_.watch(udpFd_, [this] { onUdpReadable(); });
    acceptOn(loop_, tcpFd_, [this](int fd) {
        auto connection = StreamConnection::adopt(loop_, fd, "av-tcp");
        tcpPeers_.push_back(connection);
        auto it = std::prev(tcpPeers_.end());
        std::weak_ptr<StreamConnection> weak = connection;
        connection->onFrame = [this, weak](const Bytes& frame) {
            Target from;
            from.transport = Transport::Tcp;
            from.tcp = weak;
            onApply(frame, from, "tcp", unsigned(tcpPort()));
        };
        connection->onClosed = [this, it] {
            loop_.after(std::chrono::milliseconds(0), [this, it] { tcpPeers_.erase(it); });
        };
    });
    loop_.after(kTick, [this] { tick(); });
    ok_ = true;
}

StreamServer::~StreamServer() {
    for (SRTSOCKET s : srtPeers_)
        srt_close(s);
    if (srtListen_ != SRT_INVALID_SOCK)
        srt_close(srtListen_);
    if (srtListen_ != SRT_INVALID_SOCK || !srtPeers_.empty())
        srt_cleanup();
    for (int fd : {udpFd_, tcpFd_, foreignFd_})
        if (fd >= 0)
            ::close(fd);
}

uint16_t StreamServer::udpPort() const { return fakesupport::boundPort(udpFd_); }
uint16_t StreamServer::tcpPort() const { return fakesupport::boundPort(tcpFd_); }
uint16_t StreamServer::srtPort() const {
    sockaddr_in a{};
    int length = sizeof a;
    if (srt_getsockname(srtListen_, reinterpret_cast<sockaddr*>(&a), &length) != 0)
        return 0;
    return ntohs(a.sin_port);
}

Bytes StreamServer::resources() const {
    uint16_t port = spec_.protocol == 3 ? tcpPort() : spec_.protocol == 7 ? srtPort() : udpPort();
    if (spec_.viaPort)
        port = spec_.viaPort;
    Writer address;
    address.u8(1).u8(1).u8(spec_.protocol);
    if (spec_.protocol == 2)
        address.u16(spec_.agreementId);
    address.u8(127).u8(0).u8(0).u8(1).u16(port);
    Writer w;
    w.desc(0x54, address.out());
    w.desc(0x5A, Writer().u8(1).u8(1).out());
    w.desc(0x56, Writer().u8(1).out());
    // The file's video and AAC; programme 0 carries the PIDs the stream's muxer uses.
    w.desc(0x57, Writer().u8(videoType_).u8(3).u16(0).u16(0x100).u16(0x101).u16(0x100).out());
    return w.out();
}

bool StreamServer::loadFile() {
    std::ifstream in(spec_.file, std::ios::binary);
    if (!in)
        return false;
    file_.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    const size_t chunkBytes = kTsPacket * kPacketsPerFrame;
    bool anyReference = false;
    uint64_t first = 0, last = 0;
    for (size_t at = 0; at < file_.size(); at += chunkBytes) {
        // The chunk goes out when the stream's clock reaches the last reference before it.
        for (size_t p = at; p + kTsPacket <= std::min(file_.size(), at + chunkBytes); p += kTsPacket) {
            uint64_t ref;
            if (!clockReference(&file_[p], ref))
                continue;
            if (!anyReference)
                first = ref;
            anyReference = true;
            last = std::max(last, ref);
            break;
        }
        dueMs_.push_back(anyReference ? uint32_t((last - first) / 90) : uint32_t(at / kFallbackBytesPerMs));
    }
    videoType_ = videoTypeOf(file_);
    return !file_.empty();
}

Bytes StreamServer::cipher() const { return Writer().desc(1, scenario_.sessionId).out(); }

void StreamServer::onUdpReadable() {
    uint8_t buf[65536];
    sockaddr_in from{};
    socklen_t length = sizeof from;
    ssize_t n = recvfrom(udpFd_, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &length);
    if (n <= 0)
        return;
    if (buf[0] == kTransferProtocol) {
        onTranslation(Bytes(buf, buf + n), from);
        return;
    }
    Target t;
    t.transport = Transport::Udp;
    t.udp = from;
    onApply(Bytes(buf, buf + n), t, "udp", ntohs(from.sin_port));
}

// On transport 2 the server is its own transfer server: a NAPT request is granted
// with the server's own address, and keep-alives are counted.
void StreamServer::onTranslation(const Bytes& datagram, const sockaddr_in& from) {
    auto request = readRequest(datagram, kTransferProtocol);
    if (!request) {
        say("check av-napt frame bad");
        return;
    }
    if (request->msgId == kNaptKeepAlive) {
        say("av-napt keep-alive");
        return;
    }
    if (request->msgId != kNaptRequest)
        return;
    say("av-napt request");
    if (spec_.naptSilent)
        return;
    Writer body = responseBody(kNaptAnswer, 0, 0);
    body.desc(0xFA, Writer().u8(0).u8(0).u16(0).out());
    body.desc(0xFB, Writer().u8(127).u8(0).u8(0).u8(1).u16(udpPort()).out());
    const Bytes grant = makeFrame(kTransferProtocol, Bytes(), body.out());
    sendto(udpFd_, grant.data(), grant.size(), 0, reinterpret_cast<const sockaddr*>(&from), sizeof from);
}

// The client's apply: checked with the fake's own reader, answered, and from then on
// the stream goes to that peer. A stream under way carries on where it was.
void StreamServer::onApply(const Bytes& frame, const Target& from, const char* transport, unsigned port) {
    auto request = readRequest(frame, kAvProtocol);
    if (!request || request->msgId != kApply) {
        say("check av frame bad");
        return;
    }
    std::vector<Descriptor> cipherPart;
    const Descriptor* sid = parseDescriptors(request->frame.cipher, cipherPart) ? findTag(cipherPart, 1) : nullptr;
    const Descriptor* key = findTag(cipherPart, 4);
    bool sessionOk = sid && sid->value == scenario_.sessionId && key && key->value.size() == 4;
    say("av-apply %s %u session %s", transport, port, sessionOk ? "ok" : "bad");
    Target previous = target_;
    target_ = from;
    send(makeFrame(kAvProtocol, cipher(), responseBody(kApplyAnswer, spec_.applyReturn, 0).out()));
    if (spec_.applyReturn != 0) {
        target_ = previous;
        return;
    }
    if (!started_) {
        started_ = true;
        start_ = Clock::now();
        pausedUntil_ = start_;
    }
}

void StreamServer::dropTarget() { target_ = Target{}; }

bool StreamServer::send(const Bytes& frame) {
    switch (target_.transport) {
    case Transport::Udp:
        return sendto(udpFd_, frame.data(), frame.size(), 0, reinterpret_cast<const sockaddr*>(&target_.udp),
                      sizeof target_.udp) == ssize_t(frame.size());
    case Transport::Tcp:
        if (auto c = target_.tcp.lock(); c && c->isOpen()) {
            c->send(frame);
            return true;
        }
        return false;
    case Transport::Srt:
        return srt_sendmsg(target_.srt, reinterpret_cast<const char*>(frame.data()), int(frame.size()), -1, 1) ==
               int(frame.size());
    case Transport::None: break;
    }
    return false;
}

void StreamServer::tick() {
    pollSrt();
    sendDue();
    loop_.after(kTick, [this] { tick(); });
}

void StreamServer::pollSrt() {
    for (;;) {
        sockaddr_in peer{};
        int length = sizeof peer;
        SRTSOCKET s = srt_accept(srtListen_, reinterpret_cast<sockaddr*>(&peer), &length);
        if (s == SRT_INVALID_SOCK)
            break;
        bool no = false;
        srt_setsockflag(s, SRTO_RCVSYN, &no, sizeof no);
        srt_setsockflag(s, SRTO_SNDSYN, &no, sizeof no);
        srtPeers_.push_back(s);
        say("connected av-srt");
    }
    for (auto it = srtPeers_.begin(); it != srtPeers_.end();) {
        SRTSOCKET s = *it;
        char buf[1500];
        int n;
        while ((n = srt_recvmsg(s, buf, sizeof buf)) > 0) {
            Bytes frame(buf, buf + n);
            say("recv av-srt %s", hex(frame).c_str());
            Target from;
            from.transport = Transport::Srt;
            from.srt = s;
            onApply(frame, from, "srt", unsigned(srtPort()));
        }
        if (srt_getsockstate(s) >= SRTS_BROKEN) {
            say("closed av-srt");
            if (target_.transport == Transport::Srt && target_.srt == s)
                dropTarget();
            srt_close(s);
            it = srtPeers_.erase(it);
        } else {
            ++it;
        }
    }
}

void StreamServer::applyFaults() {
    const auto now = Clock::now();
    if (!silenceDone_ && framesSent_ == spec_.silenceAt) {
        silenceDone_ = true;
        // The stream's clock stands still while it is silent: afterwards it goes on at
        // its pace instead of catching up in a burst.
        pausedUntil_ = now + std::chrono::milliseconds(spec_.silenceMs);
        start_ += std::chrono::milliseconds(spec_.silenceMs);
        say("av-fault silence %u ms", spec_.silenceMs);
    }
    if (!closeDone_ && framesSent_ == spec_.closeAt) {
        closeDone_ = true;
        say("av-fault close");
        if (target_.transport == Transport::Tcp) {
            if (auto c = target_.tcp.lock())
                c->close();
        } else if (target_.transport == Transport::Srt) {
            srt_close(target_.srt);
            srtPeers_.erase(std::remove(srtPeers_.begin(), srtPeers_.end(), target_.srt), srtPeers_.end());
        }
        dropTarget();
    }
    if (!gapDone_ && framesSent_ == spec_.gapAt) {
        gapDone_ = true;
        seqNo_ += spec_.gapSize;
        say("av-fault gap %u", spec_.gapSize);
    }
    if (!oversizeDone_ && framesSent_ == spec_.oversizeAt) {
        oversizeDone_ = true;
        // A header that declares a 1 MiB frame, then a little of it.
        Writer w;
        w.u8(kAvProtocol).u16(kVersion).u32(1u << 20).u32(0);
        for (int i = 0; i < 32; ++i)
            w.u8(0xEE);
        send(w.out());
        say("av-fault oversize");
    }
    if (!foreignDone_ && framesSent_ == spec_.foreignAt && target_.transport == Transport::Udp) {
        foreignDone_ = true;
        // A well-formed stream frame, but from a port the client never applied to.
        Bytes junk(kTsPacket, 0xEE);
        junk[0] = 0x47;
        Writer body = responseBody(kStreamFrame, 0, 0);
        body.desc(0xAA, Writer().u32(seqNo_ + 1000).bytes(junk).out());
        Bytes frame = makeFrame(kAvProtocol, cipher(), body.out());
        for (int i = 0; i < 3; ++i)
            sendto(foreignFd_, frame.data(), frame.size(), 0, reinterpret_cast<const sockaddr*>(&target_.udp),
                   sizeof target_.udp);
        say("av-fault foreign");
    }
    if (!emptyDone_ && framesSent_ == spec_.emptyAt && target_.transport == Transport::Udp) {
        emptyDone_ = true;
        // A datagram of no bytes is a datagram all the same: the client's socket reads it.
        const int fd = spec_.emptyFromServer ? udpFd_ : foreignFd_;
        sendto(fd, "", 0, 0, reinterpret_cast<const sockaddr*>(&target_.udp), sizeof target_.udp);
        say("av-fault empty from %s", spec_.emptyFromServer ? "server" : "other");
    }
}

// A timing record k: 0xAC for odd k, 0xB1 with a render rate and a text for even k,
// which is followed by a stale 0xAC that repeats the ID before it.
void StreamServer::sendTiming() {
    const uint32_t id = ++timingId_;
    auto record = [](uint32_t k, bool withRate) {
        Writer v;
        v.u32(k).u32(0).u32(0).u32(10 + k).u32(5).u32(20 + k);
        if (withRate)
            v.u32(60).text("render " + std::to_string(k));
        return v.out();
    };
    Writer body = responseBody(kStreamFrame, 0, 0);
    body.desc(id % 2 ? 0xAC : 0xB1, record(id, id % 2 == 0));
    send(makeFrame(kAvProtocol, cipher(), body.out()));
    say("av-timing %u", id);
    if (id % 2 == 0) {
        Writer stale = responseBody(kStreamFrame, 0, 0);
        stale.desc(0xAC, record(id - 1, false));
        send(makeFrame(kAvProtocol, cipher(), stale.out()));
    }
}

void StreamServer::sendDue() {
    if (!started_ || done_ || target_.transport == Transport::None)
        return;
    const size_t chunkBytes = kTsPacket * kPacketsPerFrame;
    while (nextChunk_ < dueMs_.size()) {
        applyFaults();
        if (Clock::now() < pausedUntil_ || target_.transport == Transport::None)
            return;
        if (dueMs_[nextChunk_] > msSince(start_))
            return;
        const size_t at = nextChunk_ * chunkBytes;
        Bytes payload(file_.begin() + long(at), file_.begin() + long(std::min(file_.size(), at + chunkBytes)));
        Writer body = responseBody(kStreamFrame, 0, 0);
        body.desc(0xAA, Writer().u32(seqNo_).bytes(payload).out());
        if (!send(makeFrame(kAvProtocol, cipher(), body.out())))
            say("av-send failed");
        ++seqNo_;
        ++nextChunk_;
        ++framesSent_;
        if (spec_.timingEvery && framesSent_ % spec_.timingEvery == 0)
            sendTiming();
    }
    done_ = true;
    say("av-done frames %ld bytes %zu", framesSent_, file_.size());
}

} // namespace fakecloud
