#include "loopback_peers.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <srt/srt.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>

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

int boundSocket(int type) {
    const int fd = ::socket(AF_INET, type | SOCK_CLOEXEC, 0);
    const sockaddr_in sin = loopbackSockaddr(0);
    if (fd < 0 || ::bind(fd, reinterpret_cast<const sockaddr*>(&sin), sizeof sin) != 0)
        throw std::runtime_error("cannot bind on 127.0.0.1");
    return fd;
}

bool waitReadable(int fd, int timeoutMs) {
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, timeoutMs) == 1;
}

} // namespace

VespAddress loopback(uint16_t hostOrderPort) {
    return VespAddress{htonl(INADDR_LOOPBACK), htons(hostOrderPort)};
}

TcpListener::TcpListener() : fd_(boundSocket(SOCK_STREAM)) {
    ::listen(fd_, 4);
    port_ = localPort(fd_);
}

TcpListener::~TcpListener() { ::close(fd_); }

int TcpListener::accept(int timeoutMs) {
    if (!waitReadable(fd_, timeoutMs)) return -1;
    return ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
}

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
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (data.size() < n) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0 || !waitReadable(fd, static_cast<int>(left.count()))) break;
        char buffer[4096];
        const ssize_t got = ::recv(fd, buffer, std::min(sizeof buffer, n - data.size()), 0);
        if (got <= 0) break;
        data.append(buffer, static_cast<size_t>(got));
    }
    return data;
}

SrtListener::SrtListener() {
    listener_ = srt_create_socket();
    const sockaddr_in sin = loopbackSockaddr(0);
    if (listener_ == SRT_INVALID_SOCK ||
        srt_bind(listener_, reinterpret_cast<const sockaddr*>(&sin), sizeof sin) != 0 ||
        srt_listen(listener_, 2) != 0)
        throw std::runtime_error(std::string("srt listener: ") + srt_getlasterror_str());
    sockaddr_in bound{};
    int length = sizeof bound;
    srt_getsockname(listener_, reinterpret_cast<sockaddr*>(&bound), &length);
    port_ = ntohs(bound.sin_port);
}

SrtListener::~SrtListener() { srt_close(listener_); }

int SrtListener::accept(int timeoutMs) {
    const int eid = srt_epoll_create();
    const int events = SRT_EPOLL_IN | SRT_EPOLL_ERR;
    srt_epoll_add_usock(eid, listener_, &events);
    SRTSOCKET ready[1];
    int n = 1;
    const int rc = srt_epoll_wait(eid, ready, &n, nullptr, nullptr, timeoutMs, nullptr, nullptr,
                                  nullptr, nullptr);
    srt_epoll_release(eid);
    if (rc <= 0) return -1;
    sockaddr_in peer{};
    int length = sizeof peer;
    const SRTSOCKET s = srt_accept(listener_, reinterpret_cast<sockaddr*>(&peer), &length);
    if (s == SRT_INVALID_SOCK) return -1;
    const int32_t timeout = 5000;
    srt_setsockopt(s, 0, SRTO_RCVTIMEO, &timeout, sizeof timeout);
    return s;
}

std::string SrtListener::receive(int srtSocket, int timeoutMs) {
    srt_setsockopt(srtSocket, 0, SRTO_RCVTIMEO, &timeoutMs, sizeof timeoutMs);
    char buffer[2048];
    const int n = srt_recvmsg(srtSocket, buffer, sizeof buffer);
    return n > 0 ? std::string(buffer, static_cast<size_t>(n)) : std::string();
}

} // namespace peers
