#include "support/fake_listen.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace fakesupport {

static int bindLoopback(int type, uint16_t port) {
    int fd = socket(AF_INET, type | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    int one = 1;
    // Lets a fixed port be bound again while an earlier TCP socket on it still lingers after
    // closing.
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

int listenTcpLoopback(uint16_t port) {
    int fd = bindLoopback(SOCK_STREAM, port);
    if (fd >= 0 && listen(fd, 16) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

int bindUdpLoopback(uint16_t port) { return bindLoopback(SOCK_DGRAM, port); }

bool listenTcpAndUdpLoopback(uint16_t port, int& tcpFd, int& udpFd) {
    // Port 0 gets up to 64 tries, since each kernel-chosen TCP port may already be held for UDP; a
    // fixed port gets only one.
    for (int attempt = 0; attempt < (port == 0 ? 64 : 1); ++attempt) {
        tcpFd = listenTcpLoopback(port);
        if (tcpFd < 0)
            return false;
        udpFd = bindUdpLoopback(boundPort(tcpFd));
        if (udpFd >= 0)
            return true;
        close(tcpFd);
    }
    tcpFd = udpFd = -1;
    return false;
}

uint16_t boundPort(int fd) {
    sockaddr_in a{};
    socklen_t len = sizeof a;
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0)
        return 0;
    return ntohs(a.sin_port);
}

void announceListening(uint16_t port) {
    std::printf("listening 127.0.0.1:%u\n", static_cast<unsigned>(port));
    std::fflush(stdout);
}

uint16_t portArgument(int argc, char** argv) {
    // Stopping at i + 1 < argc keeps a trailing "--port" with no value from reading past argv.
    for (int i = 1; i + 1 < argc; ++i)
        if (std::strcmp(argv[i], "--port") == 0)
            return static_cast<uint16_t>(std::atoi(argv[i + 1]));
    return 0;
}

} // namespace fakesupport
