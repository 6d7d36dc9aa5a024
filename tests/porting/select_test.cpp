// Readiness waits over plain and SRT sockets together.
#include "loopback_peers.h"
#include "vesp.h"

#include <gtest/gtest.h>
#include <srt/srt.h>

#include <sys/socket.h>
#include <unistd.h>

namespace {

// One connected TCP pair and one connected SRT pair, the porting side of each
// opened through the layer.
class MixedSockets : public testing::Test {
protected:
    // The TCP connect is non-blocking and returns 0 while still under way; both sockets are then
    // waited on for writability so every test starts with both connections made.
    void SetUp() override {
        ASSERT_EQ(Vesp_SocketOpen(&tcp, VESP_TCP, 0), 0);
        const VespAddress tcpPeer = peers::loopback(tcpListener.port());
        ASSERT_EQ(Vesp_SocketConnect(tcp, &tcpPeer), 0);
        tcpServer = tcpListener.accept();
        ASSERT_GE(tcpServer, 0);

        srt = peers::connectSrt(srtListener, srtServer);
        ASSERT_NE(srt, nullptr);
        for (VespSocket* s : {tcp, srt}) {
            VespSocket* writable[1] = {s};
            ASSERT_EQ(Vesp_SocketSelect(nullptr, 0, writable, 1, nullptr, 0, 5000), 0);
            ASSERT_EQ(writable[0], s);
        }
    }
    // Each resource is closed only if SetUp got that far; an ASSERT failure leaves the later
    // members at null or -1.
    void TearDown() override {
        if (tcp)
            Vesp_SocketClose(tcp);
        if (srt)
            Vesp_SocketClose(srt);
        if (tcpServer >= 0)
            ::close(tcpServer);
        if (srtServer >= 0)
            srt_close(srtServer);
    }

    // Listeners are members, so they are bound before SetUp reads their ports.
    peers::TcpListener tcpListener;
    peers::SrtListener srtListener;
    VespSocket* tcp = nullptr;
    VespSocket* srt = nullptr;
    int tcpServer = -1;
    int srtServer = -1;
};

TEST_F(MixedSockets, NothingToReadTimesOutAndClearsTheArray) {
    VespSocket* readable[2] = {tcp, srt};
    // Nothing was sent, so the 150 ms wait runs out, and on VESP_TIMEOUT every entry is nulled.
    EXPECT_EQ(Vesp_SocketSelect(readable, 2, nullptr, 0, nullptr, 0, 150), VESP_TIMEOUT);
    EXPECT_EQ(readable[0], nullptr);
    EXPECT_EQ(readable[1], nullptr);
}

TEST_F(MixedSockets, AReadyPlainSocketIsNotHeldUpByASilentSrtSocket) {
    ASSERT_EQ(::send(tcpServer, "x", 1, 0), 1);
    VespSocket* readable[2] = {srt, tcp};
    // A long time-out: the answer must come from the plain socket's data.
    EXPECT_EQ(Vesp_SocketSelect(readable, 2, nullptr, 0, nullptr, 0, 60000), 0);
    // Ready entries are packed to the front: TCP moves from index 1 to 0 and the slot behind it is
    // nulled.
    EXPECT_EQ(readable[0], tcp);
    EXPECT_EQ(readable[1], nullptr);
}

TEST_F(MixedSockets, ReadyEntriesOfEachSetAreListedSrtFirst) {
    ASSERT_EQ(::send(tcpServer, "x", 1, 0), 1);
    ASSERT_EQ(srt_sendmsg(srtServer, "y", 1, -1, 1), 1);
    // SRT delivery takes a moment: wait for it alone first.
    VespSocket* srtOnly[1] = {srt};
    ASSERT_EQ(Vesp_SocketSelect(srtOnly, 1, nullptr, 0, nullptr, 0, 5000), 0);
    VespSocket* readable[2] = {tcp, srt};
    VespSocket* writable[1] = {tcp};
    VespSocket* exceptional[1] = {tcp};
    ASSERT_EQ(Vesp_SocketSelect(readable, 2, writable, 1, exceptional, 1, 1000), 0);
    // Order follows the socket kind, not the input position: SRT comes first though it was given
    // second.
    EXPECT_EQ(readable[0], srt);
    EXPECT_EQ(readable[1], tcp);
    EXPECT_EQ(writable[0], tcp);
    // The TCP socket has no error, so its except entry is cleared.
    EXPECT_EQ(exceptional[0], nullptr);
}

TEST(VespSelect, AnExceptSetAloneIsNotWaitedOn) {
    VespSocket* s = nullptr;
    ASSERT_EQ(Vesp_SocketOpen(&s, VESP_SRT, 0), 0);
    VespSocket* exceptional[1] = {s};
    // With no read or write set the call returns 0 at once instead of waiting 60 s.
    EXPECT_EQ(Vesp_SocketSelect(nullptr, 0, nullptr, 0, exceptional, 1, 60000), 0);
    EXPECT_EQ(exceptional[0], s); // untouched
    Vesp_SocketClose(s);
}

TEST(VespSelect, ASilentSrtSocketTimesOut) {
    peers::SrtListener listener;
    int server = -1;
    VespSocket* s = peers::connectSrt(listener, server);
    ASSERT_NE(s, nullptr);
    VespSocket* readable[1] = {s};
    // Connected, but the server never sends, so 100 ms runs out.
    EXPECT_EQ(Vesp_SocketSelect(readable, 1, nullptr, 0, nullptr, 0, 100), VESP_TIMEOUT);
    EXPECT_EQ(readable[0], nullptr);
    srt_close(server);
    Vesp_SocketClose(s);
}

} // namespace
