/*
 * Drives SocketOpen and SocketReConnect against loopback listeners and reads back through the
 * probe what they did: the time-outs given to select, the socket options set and the lines
 * printed. Each test starts with the probe's print and socket records cleared and with an instance
 * at report level 2.
 */
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "corvane/core/cloud_instance.h"
#include "corvane/core/socket_connect.h"
#include "porting_probe.h"

namespace {

// A listening TCP socket on 127.0.0.1 with a port of the system's choosing.
struct Listener {
    int fd = -1;
    VespAddress address{};
    // Binds port 0 so the system picks a free port, then reads the chosen port back with
    // getsockname.
    Listener() {
        fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
        listen(fd, 4);
        socklen_t n = sizeof a;
        getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n);
        address = {a.sin_addr.s_addr, a.sin_port};
    }
    ~Listener() { close(fd); }
};

// An address on 127.0.0.1 where nothing listens (refused at once).
VespAddress closedPort() {
    // The listener closes on return, so its port refuses connections.
    Listener l;
    return l.address;
}

class Sockets : public testing::Test {
protected:
    void SetUp() override {
        instance.stConfigInfo.reportLevel = 2;
        probe::clearPrinted();
        probe::clearSocketCalls();
    }
    int countLines(const std::string& text) {
        int n = 0;
        for (const auto& l : probe::printed())
            n += l.find(text) != std::string::npos;
        return n;
    }
    CloudInstance instance{};
    VespSocket* socket = nullptr;
};

TEST_F(Sockets, ConnectsWithAThirdOfTheTimeOutAndEndsBlockingWithoutDelay) {
    Listener server;
    ASSERT_EQ(SocketOpen(&instance, &socket, &server.address, VESP_TCP, 10000, 0), 0);
    ASSERT_NE(socket, nullptr);
    // One select with a third of the time-out: 10000 / 3 = 3333 ms.
    EXPECT_EQ(probe::selectTimeouts(), std::vector<uint32_t>{3333});
    // Options in the order they were set; the fcntl check below confirms the socket ends blocking.
    std::vector<std::vector<int>> expected = {{2, 5, 0}, {1, 4, 1}};
    EXPECT_EQ(probe::socketOptions(), expected);
    EXPECT_EQ(fcntl(static_cast<int>(socket->handle), F_GETFL) & O_NONBLOCK, 0);
    int peer = accept(server.fd, nullptr, nullptr);
    EXPECT_GE(peer, 0);
    close(peer);
    // Exactly one attempt line, numbered 0.
    EXPECT_EQ(countLines("SocketOpen()-->Info! SocketOpen i=0,uTimeout =10000\n"), 1);
    Vesp_SocketClose(socket);
}

TEST_F(Sockets, ARefusedConnectIsAFailureAfterThreeTries) {
    VespAddress nobody = closedPort();
    EXPECT_EQ(SocketOpen(&instance, &socket, &nobody, VESP_TCP, 3000, 0), 1);
    EXPECT_EQ(socket, nullptr);
    // Each of the three tries prints its attempt line and its error line.
    EXPECT_EQ(countLines("SocketOpen i="), 3);
    EXPECT_EQ(countLines("SocketOpen()-->Error! socket connect error!\n"), 3);
    // No option is set when no connect succeeds.
    EXPECT_TRUE(probe::socketOptions().empty());
}

TEST_F(Sockets, UdpIsOnlyOpened) {
    VespAddress nobody = closedPort();
    ASSERT_EQ(SocketOpen(&instance, &socket, &nobody, VESP_UDP, 10000, 0), 0);
    ASSERT_NE(socket, nullptr);
    // A UDP open makes no connect and waits on no select.
    EXPECT_TRUE(probe::selectTimeouts().empty());
    Vesp_SocketClose(socket);
}

TEST_F(Sockets, ReconnectReplacesTheOldSocketOrClearsIt) {
    Listener server;
    VespSocket* old = nullptr;
    ASSERT_EQ(Vesp_SocketOpen(&old, VESP_TCP, 0), 0);
    socket = old;
    ASSERT_EQ(SocketReConnect(&instance, &socket, &server.address, 2000), 0);
    ASSERT_NE(socket, nullptr);
    // The reconnect waits with the whole 2000 ms, not a third of it.
    EXPECT_EQ(probe::selectTimeouts(), std::vector<uint32_t>{2000});
    Vesp_SocketClose(socket);

    // Second case: with a null socket and a refused port, the socket stays null.
    socket = nullptr;
    VespAddress nobody = closedPort();
    EXPECT_EQ(SocketReConnect(&instance, &socket, &nobody, 2000), 1);
    EXPECT_EQ(socket, nullptr);
}

} // namespace
