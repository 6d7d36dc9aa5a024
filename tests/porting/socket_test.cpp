// TCP and UDP through the porting layer against real peers on 127.0.0.1.
#include "loopback_peers.h"
#include "recording_log.h"
#include "support/time_bounds.h"
#include "vesp.h"
#include "vesp_network_state.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

namespace {

// Closes on every exit, ASSERT returns included; a test that closes the socket itself sets s to
// null so it is not closed twice.
struct SocketGuard {
    VespSocket* s = nullptr;
    ~SocketGuard() {
        if (s)
            Vesp_SocketClose(s);
    }
};

// Opens a non-blocking TCP socket and waits until its connect has been made.
VespSocket* connectTcp(uint16_t port) {
    // Only a failed open gives null; a failed connect or writability wait still returns the open
    // socket, and the select result is not read.
    VespSocket* s = nullptr;
    if (Vesp_SocketOpen(&s, VESP_TCP, 0) != 0)
        return nullptr;
    const VespAddress peer = peers::loopback(port);
    if (Vesp_SocketConnect(s, &peer) != 0)
        return s;
    VespSocket* writable[1] = {s};
    Vesp_SocketSelect(nullptr, 0, writable, 1, nullptr, 0, 5000);
    return s;
}

// Alternates a 5000 ms readability wait and a recv of up to 256 bytes until n bytes arrive; a
// time-out, an error or a failed receive ends the loop with what came.
std::string receiveAll(VespSocket* s, size_t n) {
    std::string data;
    while (data.size() < n) {
        VespSocket* readable[1] = {s};
        if (Vesp_SocketSelect(readable, 1, nullptr, 0, nullptr, 0, 5000) != 0 || readable[0] != s)
            break;
        char buffer[256];
        uint32_t got = 0;
        if (Vesp_SocketRecv(s, buffer, sizeof buffer, &got) != 0)
            break;
        data.append(buffer, got);
    }
    return data;
}

TEST(VespTcp, ConnectSendReceiveClose) {
    peers::TcpListener listener;
    // Cleared first, so a pending refresh afterwards can only come from this connect.
    vesp::clearAdapterRefresh();
    SocketGuard client;
    ASSERT_EQ(Vesp_SocketOpen(&client.s, VESP_TCP, 0), 0);
    ASSERT_NE(client.s, nullptr);
    EXPECT_EQ(client.s->kind, VESP_SOCKET_SYSTEM);
    const VespAddress peer = peers::loopback(listener.port());
    ASSERT_EQ(Vesp_SocketConnect(client.s, &peer), 0);
    EXPECT_TRUE(vesp::adapterRefreshPending());

    VespSocket* writable[1] = {client.s};
    ASSERT_EQ(Vesp_SocketSelect(nullptr, 0, writable, 1, nullptr, 0, 5000), 0);
    EXPECT_EQ(writable[0], client.s);
    EXPECT_EQ(Vesp_isSckReachable(client.s), 1);

    // Accepting after the client is writable works because the kernel completes the handshake from
    // the backlog.
    const int server = listener.accept();
    ASSERT_GE(server, 0);
    uint32_t sent = 0;
    ASSERT_EQ(Vesp_SocketSend(client.s, "hello", 5, &sent), 0);
    EXPECT_EQ(sent, 5u);
    EXPECT_EQ(peers::readSome(server, 5), "hello");
    ASSERT_EQ(Vesp_SocketSendMsg(client.s, "again", 5, &sent), 0);
    EXPECT_EQ(peers::readSome(server, 5), "again");

    ASSERT_EQ(::send(server, "world!", 6, 0), 6);
    EXPECT_EQ(receiveAll(client.s, 6), "world!");

    // The peer closes: the next receive reads 0 bytes, which is a failure.
    ::close(server);
    VespSocket* readable[1] = {client.s};
    ASSERT_EQ(Vesp_SocketSelect(readable, 1, nullptr, 0, nullptr, 0, 5000), 0);
    char buffer[16];
    uint32_t got = 99;
    EXPECT_EQ(Vesp_SocketRecv(client.s, buffer, sizeof buffer, &got), 1);

    EXPECT_EQ(Vesp_SocketClose(client.s), 0);
    // The record stays readable for a while: a late test finds it closed.
    EXPECT_EQ(client.s->handle, -1);
    EXPECT_EQ(Vesp_isSckReachable(client.s), 0);
    VespSocket* late[1] = {client.s};
    // Selecting on a closed record fails with 1 at once rather than waiting.
    EXPECT_EQ(Vesp_SocketSelect(late, 1, nullptr, 0, nullptr, 0, 10), 1);
    // Nulled so SocketGuard does not close the record again.
    client.s = nullptr;
    EXPECT_EQ(Vesp_SocketClose(nullptr), 1);
}

TEST(VespTcp, RefusedNonBlockingConnectShowsThroughSelectAndReachability) {
    // Nothing listens on this port, so the connect is refused.
    const uint16_t port = peers::unusedTcpPort();
    SocketGuard client;
    ASSERT_EQ(Vesp_SocketOpen(&client.s, VESP_TCP, 0), 0);
    const VespAddress peer = peers::loopback(port);
    ASSERT_EQ(Vesp_SocketConnect(client.s, &peer), 0); // under way

    // Never writable: a failed connect is not a made connection.
    VespSocket* writable[1] = {client.s};
    EXPECT_EQ(Vesp_SocketSelect(nullptr, 0, writable, 1, nullptr, 0, 300), VESP_TIMEOUT);
    EXPECT_EQ(writable[0], nullptr);
    EXPECT_EQ(Vesp_isSckReachable(client.s), 0);
    // Asked again (the pending error has been read by now): still unusable.
    EXPECT_EQ(Vesp_isSckReachable(client.s), 0);

    // With the except set given, the failure is reported there.
    VespSocket* again[1] = {client.s};
    VespSocket* failed[1] = {client.s};
    // Same socket in both sets: its write entry is cleared, its except entry kept, and the call
    // returns 0.
    EXPECT_EQ(Vesp_SocketSelect(nullptr, 0, again, 1, failed, 1, 300), 0);
    EXPECT_EQ(again[0], nullptr);
    EXPECT_EQ(failed[0], client.s);
}

TEST(VespTcp, RefusedBlockingConnectFails) {
    const uint16_t port = peers::unusedTcpPort();
    SocketGuard client;
    ASSERT_EQ(Vesp_SocketOpen(&client.s, VESP_TCP, 1), 0);
    // With 1 as the third open argument O_NONBLOCK is clear; with 0, as in OptionTable, it is set,
    // so this connect reports the refusal itself.
    EXPECT_EQ(::fcntl(client.s->handle, F_GETFL) & O_NONBLOCK, 0);
    const VespAddress peer = peers::loopback(port);
    EXPECT_EQ(Vesp_SocketConnect(client.s, &peer), 1);
}

TEST(VespTcp, SendingToAClosedPeerFailsWithoutKillingTheProcess) {
    peers::TcpListener listener;
    SocketGuard client;
    client.s = connectTcp(listener.port());
    ASSERT_NE(client.s, nullptr);
    const int server = listener.accept();
    ASSERT_GE(server, 0);
    ::close(server);
    // The first sends may still be taken; once the reset has arrived a send
    // fails, and without MSG_NOSIGNAL it would raise SIGPIPE.
    int result = 0;
    const std::string chunk(1000, 'x');
    // Sends of 1000 bytes repeat until one fails; the final result is checked by the EXPECT below.
    testsupport::waitUntil([&] {
        uint32_t sent = 0;
        result = Vesp_SocketSend(client.s, chunk.data(), chunk.size(), &sent);
        return result != 0;
    });
    EXPECT_EQ(result, 1);
}

TEST(VespTcp, OptionTable) {
    SocketGuard s;
    ASSERT_EQ(Vesp_SocketOpen(&s.s, VESP_TCP, 0), 0);
    const int fd = s.s->handle;
    EXPECT_NE(::fcntl(fd, F_GETFL) & O_NONBLOCK, 0);

    int32_t on = 1, off = 0;
    // As this table checks, level 0 maps option 0 to SO_BROADCAST, 3 to SO_REUSEADDR and 1 to
    // SO_RCVBUF.
    EXPECT_EQ(Vesp_SocketSetOpt(s.s, 0, 0, &on, sizeof on), 0);
    int value = 0;
    socklen_t length = sizeof value;
    ::getsockopt(fd, SOL_SOCKET, SO_BROADCAST, &value, &length);
    EXPECT_EQ(value, 1);

    EXPECT_EQ(Vesp_SocketSetOpt(s.s, 0, 3, &on, sizeof on), 0);
    ::getsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &value, &length);
    EXPECT_EQ(value, 1);

    const int32_t buffer = 65536;
    EXPECT_EQ(Vesp_SocketSetOpt(s.s, 0, 1, &buffer, sizeof buffer), 0);
    ::getsockopt(fd, SOL_SOCKET, SO_RCVBUF, &value, &length);
    // Only a lower bound, since the kernel may store a larger size than asked.
    EXPECT_GE(value, 65536);

    EXPECT_EQ(Vesp_SocketSetOpt(s.s, 0, 7, &on, sizeof on), 1); // unknown at level 0
    EXPECT_EQ(Vesp_SocketSetOpt(s.s, 1, 9, &on, sizeof on), 0); // ignored
    EXPECT_EQ(Vesp_SocketSetOpt(s.s, 2, 9, &on, sizeof on), 0);
    EXPECT_EQ(Vesp_SocketSetOpt(s.s, 5, 0, &on, sizeof on), 0);

    // Level 2 option 5 switches O_NONBLOCK: 0 clears it and 1 sets it again.
    EXPECT_EQ(Vesp_SocketSetOpt(s.s, 2, 5, &off, sizeof off), 0);
    EXPECT_EQ(::fcntl(fd, F_GETFL) & O_NONBLOCK, 0);
    EXPECT_EQ(Vesp_SocketSetOpt(s.s, 2, 5, &on, sizeof on), 0);
    EXPECT_NE(::fcntl(fd, F_GETFL) & O_NONBLOCK, 0);
}

TEST(VespSocket, OpenRejectsUnknownTypes) {
    // Starts non-null so the test shows a rejected open writes null back.
    VespSocket* s = reinterpret_cast<VespSocket*>(0x1);
    EXPECT_EQ(Vesp_SocketOpen(&s, 4, 0), 1);
    EXPECT_EQ(s, nullptr);
    EXPECT_EQ(Vesp_isSckReachable(nullptr), 0);
    EXPECT_EQ(Vesp_isSckReachable(reinterpret_cast<VespSocket*>(intptr_t{-1})), 0);
}

TEST(VespUdp, SendToAndReceiveFromCarryNetworkOrderAddresses) {
    peers::UdpPeer peer;
    SocketGuard s;
    ASSERT_EQ(Vesp_SocketOpen(&s.s, VESP_UDP, 0), 0);
    // A UDP socket counts as reachable straight after open, with no connect.
    EXPECT_EQ(Vesp_isSckReachable(s.s), 1);

    const VespAddress to = peers::loopback(peer.port());
    uint32_t sent = 0;
    ASSERT_EQ(Vesp_SocketSendTo(s.s, &to, "ping", 4, &sent), 0);
    EXPECT_EQ(sent, 4u);

    char buffer[64];
    // Records the client's source address so the reply can be sent back to it.
    sockaddr_in from{};
    socklen_t fromLength = sizeof from;
    ASSERT_EQ(::recvfrom(peer.fd(), buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &fromLength), 4);
    EXPECT_EQ(std::string(buffer, 4), "ping");

    ASSERT_EQ(::sendto(peer.fd(), "pong!", 5, 0, reinterpret_cast<sockaddr*>(&from), fromLength), 5);
    VespSocket* readable[1] = {s.s};
    ASSERT_EQ(Vesp_SocketSelect(readable, 1, nullptr, 0, nullptr, 0, 5000), 0);
    ASSERT_EQ(readable[0], s.s);
    VespAddress sender{};
    uint32_t got = 0;
    ASSERT_EQ(Vesp_SocketReceiveFrom(s.s, &sender, buffer, sizeof buffer, &got), 0);
    EXPECT_EQ(std::string(buffer, got), "pong!");
    // Sender address and port come back in network order, the same form loopback() produces.
    EXPECT_EQ(sender.address, htonl(INADDR_LOOPBACK));
    EXPECT_EQ(sender.port, htons(peer.port()));
}

TEST(VespUdp, ReceiveFromReportsTheRealSender) {
    // Two peers answer the same socket: each datagram names its own sender.
    peers::UdpPeer first, second;
    SocketGuard s;
    ASSERT_EQ(Vesp_SocketOpen(&s.s, VESP_UDP, 0), 0);
    const VespAddress to = peers::loopback(first.port());
    ASSERT_EQ(Vesp_SocketSendTo(s.s, &to, "x", 1, nullptr), 0);
    sockaddr_in mine{};
    socklen_t length = sizeof mine;
    char buffer[16];
    ASSERT_EQ(::recvfrom(first.fd(), buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&mine), &length), 1);

    // The second peer answers the address the first learned, so the reported port must be the
    // second's.
    ASSERT_EQ(::sendto(second.fd(), "b", 1, 0, reinterpret_cast<sockaddr*>(&mine), length), 1);
    VespSocket* readable[1] = {s.s};
    ASSERT_EQ(Vesp_SocketSelect(readable, 1, nullptr, 0, nullptr, 0, 5000), 0);
    VespAddress sender{};
    uint32_t got = 0;
    ASSERT_EQ(Vesp_SocketReceiveFrom(s.s, &sender, buffer, sizeof buffer, &got), 0);
    EXPECT_EQ(sender.port, htons(second.port()));
}

TEST(VespUdp, ASendToErrorIsPrintedAndFails) {
    RecordingLog log;
    // Levels set so the error line reaches the sink; RecordingLog's destructor sets 3 and 9 again.
    vesp::setLevels(2, 2);
    SocketGuard s;
    ASSERT_EQ(Vesp_SocketOpen(&s.s, VESP_UDP, 0), 0);
    const VespAddress nowhere{0, 0}; // port 0 cannot be sent to
    EXPECT_EQ(Vesp_SocketSendTo(s.s, &nowhere, "x", 1, nullptr), 1);
    // The line carries the failing return value, -1.
    EXPECT_EQ(log.startingWith("[Porting] Vesp_SocketSendTo error ret=-1\n").size(), 1u);
}

} // namespace
