#pragma once
// The stand-in A/V stream server (protocol 0x35) on UDP, TCP and SRT (live mode): it
// answers the client's apply and then sends a transport-stream file at the pace its
// clock references give, seven packets to a stream frame, with the faults the
// scenario asks for.
#include "event_loop.h"
#include "scenario.h"

#include <netinet/in.h>
#include <srt/srt.h>

#include <chrono>
#include <list>
#include <memory>
#include <vector>

namespace fakecloud {

class StreamServer {
public:
    StreamServer(EventLoop& loop, const Scenario& scenario);
    ~StreamServer();
    bool ok() const { return ok_; }
    uint16_t udpPort() const;
    uint16_t tcpPort() const;
    uint16_t srtPort() const;
    // The A/V descriptors of the start-app answer (address, control, stream type and
    // PIDs) for the scenario's transport.
    Bytes resources() const;

private:
    enum class Transport { None, Udp, Tcp, Srt };
    struct Target {
        Transport transport = Transport::None;
        sockaddr_in udp{};
        std::weak_ptr<StreamConnection> tcp;
        SRTSOCKET srt = SRT_INVALID_SOCK;
    };

    bool loadFile();
    void onUdpReadable();
    void onTranslation(const Bytes& datagram, const sockaddr_in& from);
    void onApply(const Bytes& frame, const Target& from, const char* transport, unsigned port);
    void tick();
    void pollSrt();
    void sendDue();
    void applyFaults();
    void sendTiming();
    bool send(const Bytes& frame);
    void dropTarget();
    Bytes cipher() const;

    EventLoop& loop_;
    const Scenario& scenario_;
    const StreamSpec& spec_;
    bool ok_ = false;
    int udpFd_ = -1;
    int tcpFd_ = -1;
    int foreignFd_ = -1;
    SRTSOCKET srtListen_ = SRT_INVALID_SOCK;
    std::vector<SRTSOCKET> srtPeers_;
    std::list<std::shared_ptr<StreamConnection>> tcpPeers_;

    Bytes file_;
    uint8_t videoType_ = 2;
    std::vector<uint32_t> dueMs_; // per chunk, from the start of the stream
    Target target_;
    bool started_ = false;
    bool done_ = false;
    size_t nextChunk_ = 0;
    long framesSent_ = 0;
    uint32_t seqNo_ = 0;
    uint32_t timingId_ = 0;
    std::chrono::steady_clock::time_point start_;
    std::chrono::steady_clock::time_point pausedUntil_;
    bool silenceDone_ = false, closeDone_ = false, gapDone_ = false, oversizeDone_ = false, foreignDone_ = false,
         emptyDone_ = false;
};

} // namespace fakecloud
