/*
 * Runs one network-test server on loopback with four sockets: a UDP socket that answers probes and
 * carries detect data, a second UDP socket used only to answer from the wrong port, a TCP control
 * listener for apply and report requests, and a TCP data listener whose connections are drained.
 * Every request is printed, and its cipher part is checked against the scenario's session id. A
 * 0x0201 datagram starts a detect loop that sends to the latest sender every 20 ms. The loop runs
 * until the control connection closes or the final report is answered. Report answers are counted
 * per control connection, and their figures are fixed.
 */
#include "network_test_server.h"

#include "answer_faults.h"
#include "frame_faults.h"
#include "support/fake_listen.h"

#include <sys/socket.h>
#include <unistd.h>

namespace fakecloud {

namespace {

constexpr uint32_t kLoopback = 0x7F000001;
constexpr auto kDetectPeriod = std::chrono::milliseconds(20);
// Fills all five figures of the handshake result, which carries no measurement.
constexpr uint32_t kNotMeasured = 0xFFFFFFFFu;

// The figures every report gives: init_bw, bw (kbit/s), lose (per mille), rtt, jitter (ms).
constexpr uint32_t kFigures[5] = {20000, 18000, 5, 12, 3};

// Layout: a pass byte, a u16 report number, then five u32 figures, so 1 + 2 + 20 = 23 bytes.
Bytes result(bool passed, uint16_t reportNumber, bool measured) {
    Writer v;
    v.u8(passed ? 1 : 0).u16(reportNumber);
    for (uint32_t f : kFigures)
        v.u32(measured ? f : kNotMeasured);
    return v.out();
}

} // namespace

// If any of the four sockets fails, nothing is watched and ok() is false; main stops on that.
NetworkTestServer::NetworkTestServer(EventLoop& loop, const Scenario& scenario, const NetTestSpec& spec,
                                     std::string name)
    : loop_(loop), scenario_(scenario), spec_(spec), name_(std::move(name)) {
    udp_ = fakesupport::bindUdpLoopback(0);
    otherUdp_ = fakesupport::bindUdpLoopback(0);
    control_ = fakesupport::listenTcpLoopback(0);
    data_ = fakesupport::listenTcpLoopback(0);
    if (!ok())
        return;
    loop_.watch(udp_, [this] { onDatagram(); });
    acceptOn(loop_, control_, [this](int fd) {
        // One test at a time: a new control connection replaces the old one.
        controlConnection_ = StreamConnection::adopt(loop_, fd, name_);
        // The count restarts so that the spec's reports limit applies to each new control
        // connection.
        reportsAnswered_ = 0;
        controlConnection_->onFrame = [this](const Bytes& frame) { onControlFrame(frame); };
        // Stops the detect loop: the next scheduled tick sees detecting_ false and sends nothing.
        controlConnection_->onClosed = [this] { detecting_ = false; };
    });
    acceptOn(loop_, data_, [this](int fd) {
        std::string label = name_ + "-data";
        say("connected %s", label.c_str());
        // Data connections only carry filler for the bandwidth figure: read and drop it.
        loop_.watch(fd, [this, fd, label] {
            char buf[65536];
            ssize_t n = recv(fd, buf, sizeof buf, 0);
            // Filler keeps the watch; 0 (peer closed) or an error ends the connection.
            if (n > 0)
                return;
            loop_.unwatch(fd);
            close(fd);
            say("closed %s", label.c_str());
        });
    });
}

NetworkTestServer::~NetworkTestServer() {
    for (int fd : {udp_, otherUdp_, control_, data_}) {
        if (fd < 0)
            continue;
        loop_.unwatch(fd);
        close(fd);
    }
}

uint16_t NetworkTestServer::udpPort() const { return fakesupport::boundPort(udp_); }

// The cipher part of every frame sent here: the session id under tag 1 and four zero bytes under
// tag 4, the shape checkSession requires.
Bytes NetworkTestServer::cipher() const { return Writer().desc(1, scenario_.sessionId).desc(4, Bytes(4, 0)).out(); }

// Only prints the verdict; the caller answers the request either way.
void NetworkTestServer::checkSession(const Frame& frame, uint16_t msgId) {
    std::vector<Descriptor> cipherPart;
    bool ok = parseDescriptors(frame.cipher, cipherPart);
    const Descriptor* sid = findTag(cipherPart, 1);
    const Descriptor* key = findTag(cipherPart, 4);
    ok = ok && sid && sid->value == scenario_.sessionId && key && key->value.size() == 4;
    say("check %s %04x session %s", name_.c_str(), msgId, ok ? "ok" : "bad");
}

void NetworkTestServer::onDatagram() {
    uint8_t buf[65536];
    sockaddr_in from{};
    socklen_t fromLen = sizeof from;
    ssize_t n = recvfrom(udp_, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &fromLen);
    if (n <= 0)
        return;
    // Printed before parsing, so a rejected datagram still shows up in the output.
    Bytes whole(buf, buf + n);
    say("recv %s %s", name_.c_str(), hex(whole).c_str());
    auto request = readRequest(whole, kNetTestProtocol);
    if (!request) {
        say("check %s frame bad", name_.c_str());
        return;
    }
    switch (request->msgId) {
    case 0x0001:
        checkSession(request->frame, request->msgId);
        answerProbe(request->body, from);
        break;
    case 0x0201:
        checkSession(request->frame, request->msgId);
        // Every 0x0201 moves the target, so later ticks of a running loop go to the newest sender.
        detectPeer_ = from;
        // Detect data needs an open control connection; a repeated 0x0201 while the loop runs
        // starts no second loop.
        if (!detecting_ && controlConnection_ && controlConnection_->isOpen()) {
            detecting_ = true;
            sendDetect(nextPacket_++, true);
            // The tick carries its run number, so a tick scheduled by an earlier, stopped run
            // returns at once.
            loop_.after(kDetectPeriod, [this, run = ++detectRun_] { detectTick(run); });
        }
        break;
    case 0x7202: break; // the echo of our detect data: printed, nothing to do
    default: say("check %s %04x unknown", name_.c_str(), request->msgId);
    }
}

void NetworkTestServer::answerProbe(const std::vector<Descriptor>& probe, const sockaddr_in& from) {
    const Descriptor* stamp = findTag(probe, 0x61);
    Writer w = responseBody(0x8001, 0, 0);
    w.desc(0x61, stamp ? stamp->value : Bytes(8, 0));
    w.desc(0x71, Writer()
                     .u32(kLoopback)
                     .u16(fakesupport::boundPort(control_))
                     .u16(udpPort())
                     .u16(fakesupport::boundPort(data_))
                     .out());
    w.desc(0x72, Writer().u32(1).out());
    // Silent: the probe was already printed and checked, and nothing is sent.
    if (spec_.qrtt == Reply::Silent)
        return;
    // Cut, oversize and length-lie need a malformed frame; every other reply is shaped from a
    // valid one.
    const bool broken = spec_.qrtt == Reply::Cut || spec_.qrtt == Reply::Oversize || spec_.qrtt == Reply::LengthLie;
    Bytes frame = broken ? brokenAnswer(spec_.qrtt, kNetTestProtocol, cipher(), w.out())
                         : shapeAnswer(spec_.qrtt, kNetTestProtocol, cipher(), w.out());
    int fd = spec_.qrtt == Reply::OtherPort ? otherUdp_ : udp_;
    sendto(fd, frame.data(), frame.size(), 0, reinterpret_cast<const sockaddr*>(&from), sizeof from);
}

void NetworkTestServer::sendDetect(uint32_t packet, bool handshake) {
    Writer w = responseBody(0xF202, 0, 0);
    // A non-zero echo value asks the client to answer the packet.
    w.desc(0x61, Writer().u32(packet).u32(packet).out());
    // Only the first packet of a run carries a result, which is unpassed, numbered 0 and
    // unmeasured.
    if (handshake)
        w.desc(0x63, result(false, 0, false));
    Bytes frame = makeFrame(kNetTestProtocol, cipher(), w.out());
    sendto(udp_, frame.data(), frame.size(), 0, reinterpret_cast<const sockaddr*>(&detectPeer_), sizeof detectPeer_);
}

void NetworkTestServer::detectTick(unsigned long run) {
    // Stops when the test ended or a newer run replaced this one.
    if (!detecting_ || run != detectRun_)
        return;
    sendDetect(nextPacket_++, false);
    loop_.after(kDetectPeriod, [this, run] { detectTick(run); });
}

void NetworkTestServer::onControlFrame(const Bytes& whole) {
    auto request = readRequest(whole, kNetTestProtocol);
    if (!request) {
        say("check %s frame bad", name_.c_str());
        return;
    }
    Writer w;
    switch (request->msgId) {
    case 0x0101: {
        checkSession(request->frame, request->msgId);
        // A non-zero apply code gives an answer without the interval and test-parameter
        // descriptors.
        w = responseBody(0x8101, spec_.applyCode, 0);
        if (spec_.applyCode == 0) {
            w.desc(0x73, Writer().u32(scenario_.reportIntervalMs).out());
            w.desc(0x75, Writer().u32(scenario_.extraTcp).u32(scenario_.testSeconds).u32(0).out());
        }
        break;
    }
    case 0x0102: {
        ++reportsAnswered_;
        // With reports=3, answers 1 and 2 carry pass 0, and the third carries tag 0x74 and the
        // pass flag. With finish=0, no answer is ever final.
        bool finished = spec_.finishes && reportsAnswered_ >= spec_.reports;
        w = responseBody(0x8102, 0, 0);
        w.desc(0x63, result(finished && spec_.pass, uint16_t(reportsAnswered_), true));
        if (finished) {
            w.desc(0x74, {});
            // The final report also stops the detect data.
            detecting_ = false;
        }
        break;
    }
    // An unknown control request is printed and left unanswered.
    default: say("check %s %04x unknown", name_.c_str(), request->msgId); return;
    }
    controlConnection_->send(makeFrame(kNetTestProtocol, cipher(), w.out()));
}

} // namespace fakecloud
