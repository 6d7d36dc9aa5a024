#include "loopback_peers.h"

#include "support/time_bounds.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <srt/srt.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>
#include <thread>

namespace peers {
namespace {

sockaddr_in loopbackSockaddr(uint16_t port) {
    sockaddr_in sin{};
    sin.sin_family = AF_INET;
    sin.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    sin.sin_port = htons(port);
    return sin;
}

uint16_t localPort(int fd) {
    sockaddr_in sin{};
    socklen_t length = sizeof sin;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&sin), &length);
    return ntohs(sin.sin_port);
}

// Throws if socket or bind fails, so a peer constructor either ends with a bound descriptor or
// throws.
int boundSocket(int type) {
    const int fd = ::socket(AF_INET, type | SOCK_CLOEXEC, 0);
    const sockaddr_in sin = loopbackSockaddr(0);
    if (fd < 0 || ::bind(fd, reinterpret_cast<const sockaddr*>(&sin), sizeof sin) != 0)
        throw std::runtime_error("cannot bind on 127.0.0.1");
    return fd;
}

// True only when poll reports the one descriptor ready; a time-out (0) or an error (-1) both give
// false. A hang-up also makes poll return 1, so the caller's recv then reads end of stream.
bool waitReadable(int fd, int timeoutMs) {
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, timeoutMs) == 1;
}

} // namespace

VespAddress loopback(uint16_t hostOrderPort) { return VespAddress{htonl(INADDR_LOOPBACK), htons(hostOrderPort)}; }

TcpListener::TcpListener() : fd_(boundSocket(SOCK_STREAM)) {
    ::listen(fd_, 4);
    port_ = localPort(fd_);
}

TcpListener::~TcpListener() { ::close(fd_); }

int TcpListener::accept(int timeoutMs) {
    if (!waitReadable(fd_, timeoutMs))
        return -1;
    return ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
}

// The port was free when bound and nothing listens on it after the close, so a connect there is
// refused.
uint16_t unusedTcpPort() {
    const int fd = boundSocket(SOCK_STREAM);
    const uint16_t port = localPort(fd);
    ::close(fd);
    return port;
}

uint16_t unusedUdpPort() {
    const int fd = boundSocket(SOCK_DGRAM);
    const uint16_t port = localPort(fd);
    ::close(fd);
    return port;
}

UdpPeer::UdpPeer() : fd_(boundSocket(SOCK_DGRAM)), port_(localPort(fd_)) {}
UdpPeer::~UdpPeer() { ::close(fd_); }

std::string readSome(int fd, size_t n, int timeoutMs) {
    std::string data;
    // One deadline for the whole read: each round waits only for the time left, so a slow trickle
    // still stops at timeoutMs. Example: n=5 arriving as 2 bytes then 3 takes two rounds.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (data.size() < n) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0 || !waitReadable(fd, static_cast<int>(left.count())))
            break;
        char buffer[4096];
        // Asks only for the bytes still missing, so the result never exceeds n; 0 (peer closed) or
        // an error ends the loop early.
        const ssize_t got = ::recv(fd, buffer, std::min(sizeof buffer, n - data.size()), 0);
        if (got <= 0)
            break;
        data.append(buffer, static_cast<size_t>(got));
    }
    return data;
}

SrtListener::SrtListener() {
    listener_ = srt_create_socket();
    // SRTO_RCVSYN false makes srt_accept return at once when nothing is pending, which the polling
    // in accept() depends on.
    const bool nonBlocking = false;
    srt_setsockopt(listener_, 0, SRTO_RCVSYN, &nonBlocking, sizeof nonBlocking);
    const sockaddr_in sin = loopbackSockaddr(0);
    if (listener_ == SRT_INVALID_SOCK ||
        srt_bind(listener_, reinterpret_cast<const sockaddr*>(&sin), sizeof sin) != 0 || srt_listen(listener_, 8) != 0)
        throw std::runtime_error(std::string("srt listener: ") + srt_getlasterror_str());
    sockaddr_in bound{};
    int length = sizeof bound;
    srt_getsockname(listener_, reinterpret_cast<sockaddr*>(&bound), &length);
    port_ = ntohs(bound.sin_port);
}

SrtListener::~SrtListener() { srt_close(listener_); }

int SrtListener::accept(int timeoutMs) {
    // Polled: a connection already waiting raises no new epoll event.
    SRTSOCKET s = SRT_INVALID_SOCK;
    if (!testsupport::waitUntil([&] { return (s = srt_accept(listener_, nullptr, nullptr)) != SRT_INVALID_SOCK; },
                                std::chrono::milliseconds(timeoutMs)))
        return -1;
    // The accepted socket gets blocking reads and writes, with a 5000 ms receive cap until
    // receive() sets its own.
    const bool blocking = true;
    srt_setsockopt(s, 0, SRTO_RCVSYN, &blocking, sizeof blocking);
    srt_setsockopt(s, 0, SRTO_SNDSYN, &blocking, sizeof blocking);
    const int32_t timeout = 5000;
    srt_setsockopt(s, 0, SRTO_RCVTIMEO, &timeout, sizeof timeout);
    return s;
}

std::string SrtListener::receive(int srtSocket, int timeoutMs) {
    // Each call resets the receive time-out to timeoutMs; a time-out or error from srt_recvmsg
    // gives an empty string.
    srt_setsockopt(srtSocket, 0, SRTO_RCVTIMEO, &timeoutMs, sizeof timeoutMs);
    char buffer[2048];
    const int n = srt_recvmsg(srtSocket, buffer, sizeof buffer);
    return n > 0 ? std::string(buffer, static_cast<size_t>(n)) : std::string();
}

VespSocket* connectSrt(SrtListener& listener, int& server) {
    server = -1;
    // A failed open gives up at once; a failed connect, writability wait or accept closes that
    // socket and tries again, five tries in all.
    for (int attempt = 0; attempt < 5; ++attempt) {
        VespSocket* s = nullptr;
        if (Vesp_SocketOpen(&s, VESP_SRT, 0) != 0)
            return nullptr;
        const VespAddress peer = loopback(listener.port());
        VespSocket* writable[1] = {s};
        // The same scaled bound covers both the writability wait and the accept.
        const int attemptMs = testsupport::scaledBoundMs(std::chrono::milliseconds(2000));
        if (Vesp_SocketConnect(s, &peer) == 0 &&
            Vesp_SocketSelect(nullptr, 0, writable, 1, nullptr, 0, static_cast<uint32_t>(attemptMs)) == 0 &&
            writable[0] == s) {
            server = listener.accept(attemptMs);
            if (server >= 0)
                return s;
        }
        Vesp_SocketClose(s);
    }
    return nullptr;
}

} // namespace peers
