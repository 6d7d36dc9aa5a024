#pragma once
// Real peers on 127.0.0.1 for the socket tests: a TCP listener, a UDP socket
// and an SRT listener, each on an ephemeral port.
#include "vesp.h"

#include <cstdint>
#include <string>

#include "support/time_bounds.h"

namespace peers {

VespAddress loopback(uint16_t hostOrderPort);

// A bound, listening TCP socket; accept() blocks up to a time-out.
class TcpListener {
public:
    TcpListener();
    ~TcpListener();
    uint16_t port() const { return port_; }
    int accept(int timeoutMs = testsupport::waitBoundMs()); // descriptor or -1
private:
    int fd_ = -1;
    uint16_t port_ = 0;
};

// A port on 127.0.0.1 where nothing listens.
uint16_t unusedTcpPort();
uint16_t unusedUdpPort();

class UdpPeer {
public:
    UdpPeer();
    ~UdpPeer();
    uint16_t port() const { return port_; }
    int fd() const { return fd_; }

private:
    int fd_ = -1;
    uint16_t port_ = 0;
};

// Reads exactly `n` bytes or until the time-out; returns what came.
std::string readSome(int fd, size_t n, int timeoutMs = testsupport::waitBoundMs());

class SrtListener {
public:
    SrtListener();
    ~SrtListener();
    uint16_t port() const { return port_; }
    int accept(int timeoutMs = testsupport::waitBoundMs()); // SRT socket or -1; blocking reads/writes
    static std::string receive(int srtSocket, int timeoutMs = testsupport::waitBoundMs());

private:
    int listener_ = -1;
    uint16_t port_ = 0;
};

// Opens an SRT socket through the porting layer and connects it to the
// listener; `server` gets the listener's side. The layer's 100 ms connect
// time-out can run out on a loaded machine, so a few tries are made, as the
// streaming library itself retries. Null when every try failed.
VespSocket* connectSrt(SrtListener& listener, int& server);

} // namespace peers
