#pragma once
// One network-test server: answers quick round-trip probes on UDP, and runs the
// bandwidth test (apply and reports on a TCP control connection, detect data on UDP,
// extra TCP data connections that are read and discarded).
#include "event_loop.h"
#include "scenario.h"

#include <memory>
#include <netinet/in.h>
#include <string>

namespace fakecloud {

class NetworkTestServer {
public:
    // name labels its printed lines ("nts1", ...).
    NetworkTestServer(EventLoop& loop, const Scenario& scenario, const NetTestSpec& spec, std::string name);
    ~NetworkTestServer();
    NetworkTestServer(const NetworkTestServer&) = delete;
    NetworkTestServer& operator=(const NetworkTestServer&) = delete;

    // The port the access server lists: quick round trips and detect data.
    uint16_t udpPort() const;
    bool ok() const { return udp_ >= 0 && otherUdp_ >= 0 && control_ >= 0 && data_ >= 0; }

private:
    void onDatagram();
    void onControlFrame(const Bytes& whole);
    void answerProbe(const std::vector<Descriptor>& probe, const sockaddr_in& from);
    void sendDetect(uint32_t packet, bool handshake);
    void detectTick(unsigned long run);
    Bytes cipher() const;
    void checkSession(const Frame& frame, uint16_t msgId);

    EventLoop& loop_;
    const Scenario& scenario_;
    NetTestSpec spec_;
    std::string name_;
    int udp_ = -1;
    int otherUdp_ = -1; // answers from here must be ignored by the client
    int control_ = -1;
    int data_ = -1;
    std::shared_ptr<StreamConnection> controlConnection_;
    sockaddr_in detectPeer_{};
    bool detecting_ = false;
    unsigned long detectRun_ = 0; // tells a stale tick from the running test's
    uint32_t nextPacket_ = 1;
    unsigned reportsAnswered_ = 0;
};

} // namespace fakecloud
