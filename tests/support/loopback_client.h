// A plain TCP client of a stand-in on 127.0.0.1, for tests that send it bytes no
// real client would.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <vector>

#include "time_bounds.h"

namespace testsupport {

// Connects, sends the bytes and waits up to timeoutMs for the peer to end the
// connection; true when it did (an orderly close or a reset).
inline bool peerEndsConnectionAfter(uint16_t port, const std::vector<uint8_t>& bytes, int timeoutMs = waitBoundMs()) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0)
        return false;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool ended = false;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == ssize_t(bytes.size())) {
        pollfd p{fd, POLLIN, 0};
        char byte;
        ended = ::poll(&p, 1, timeoutMs) == 1 && ::recv(fd, &byte, 1, 0) <= 0;
    }
    ::close(fd);
    return ended;
}

} // namespace testsupport
