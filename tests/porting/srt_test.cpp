// SRT through the porting layer against a real libsrt listener on 127.0.0.1.
#include "loopback_peers.h"
#include "recording_log.h"
#include "support/time_bounds.h"
#include "vesp.h"
#include "vesp_network_state.h"

#include <gtest/gtest.h>
#include <srt/srt.h>

#include <chrono>
#include <string>
#include <thread>

namespace {

// Reads an SRT option at level 0 into a value-initialised T, so the result starts at zero; the
// return code of srt_getsockopt is not checked, and length tells the library how many bytes it may
// write.
template <typename T>
T srtOption(int s, SRT_SOCKOPT option) {
    T value{};
    int length = sizeof value;
    srt_getsockopt(s, 0, option, &value, &length);
    return value;
}

// Fixture holding one porting-layer SRT client and the listener's side of its connection; a test
// that closes either itself must null the client or set server to -1, or TearDown closes it a
// second time.
class VespSrt : public testing::Test {
protected:
    // Opens an SRT socket, connects it to the listener and returns the
    // listener's side of the connection.
    int connect() {
        // peers::connectSrt fills server through its reference argument; a null client means the
        // connection failed, and -1 is returned in that case.
        client = peers::connectSrt(listener, server);
        return client ? server : -1;
    }

    void TearDown() override {
        if (client)
            Vesp_SocketClose(client);
        if (server >= 0)
            srt_close(server);
    }

    peers::SrtListener listener;
    VespSocket* client = nullptr;
    int server = -1;
};

// A freshly opened SRT socket already carries the porting layer's fixed option set, read back
// straight from libsrt.
TEST_F(VespSrt, NewSocketsCarryTheLibrarysOptions) {
    ASSERT_EQ(Vesp_SocketOpen(&client, VESP_SRT, 0), 0);
    EXPECT_EQ(client->kind, VESP_SOCKET_SRT);
    const int s = client->handle;
    EXPECT_EQ(srtOption<int32_t>(s, SRTO_TRANSTYPE), SRTT_LIVE);
    EXPECT_FALSE(srtOption<bool>(s, SRTO_TSBPDMODE));
    EXPECT_EQ(srtOption<int32_t>(s, SRTO_FC), 8192);
    EXPECT_EQ(srtOption<int32_t>(s, SRTO_PAYLOADSIZE), 1400);
    EXPECT_EQ(srtOption<int64_t>(s, SRTO_MAXBW), 1000000000);
    EXPECT_FALSE(srtOption<bool>(s, SRTO_RCVSYN));
    EXPECT_FALSE(srtOption<bool>(s, SRTO_SNDSYN));
    // 0xA00000 is 10 MiB of UDP receive buffer.
    EXPECT_EQ(srtOption<int32_t>(s, SRTO_UDP_RCVBUF), 0xA00000);
    EXPECT_TRUE(srtOption<bool>(s, SRTO_REUSEADDR));
    EXPECT_EQ(srtOption<int32_t>(s, SRTO_LATENCY), 0);
    EXPECT_EQ(srtOption<linger>(s, SRTO_LINGER).l_onoff, 0);
    EXPECT_EQ(srtOption<int32_t>(s, SRTO_PASSPHRASE), 0); // no encryption set
    // The socket counts as reachable as soon as it is opened, before any connect.
    EXPECT_EQ(Vesp_isSckReachable(client), 1);            // initialised
}

TEST_F(VespSrt, ConnectSendReceiveStatisticsClose) {
    RecordingLog log;
    // The refresh flag is cleared first so that only the connect below can have set it.
    vesp::clearAdapterRefresh();
    ASSERT_GE(connect(), 0);
    EXPECT_TRUE(vesp::adapterRefreshPending());
    EXPECT_EQ(Vesp_isSckReachable(client), 1);

    uint32_t sent = 0;
    ASSERT_EQ(Vesp_SocketSend(client, "request", 7, &sent), 0);
    EXPECT_EQ(sent, 7u);
    EXPECT_EQ(peers::SrtListener::receive(server), "request");
    // Each send is followed by exactly one statistics line, recorded at trace level.
    const auto stats = log.startingWith("SRTTest,send,SndRt:");
    ASSERT_EQ(stats.size(), 1u);
    EXPECT_EQ(stats[0].first, vesp::Trace);

    // A message lives 1 ms: whether it reaches the peer depends on the load
    // of the machine, so only its acceptance is checked here.
    ASSERT_EQ(Vesp_SocketSendMsg(client, "message", 7, &sent), 0);
    EXPECT_EQ(sent, 7u);
    // Waits up to 200 ms; an empty string means the message expired before the peer read it.
    const std::string received = peers::SrtListener::receive(server, 200);
    if (!received.empty()) {
        EXPECT_EQ(received, "message");
    }

    // More than 900 bytes in one read marks the stream socket.
    const std::string frame(1200, 's');
    // Sent from the listener's side with no time limit (-1) and in order (1), so the whole frame
    // of 1200 bytes must arrive.
    ASSERT_EQ(srt_sendmsg(server, frame.data(), static_cast<int>(frame.size()), -1, 1), 1200);
    VespSocket* readable[1] = {client};
    // The select keeps a readable entry and nulls one that is not ready, so the entry is checked
    // to be the client afterwards.
    ASSERT_EQ(Vesp_SocketSelect(readable, 1, nullptr, 0, nullptr, 0, 5000), 0);
    ASSERT_EQ(readable[0], client);
    char buffer[2048];
    uint32_t got = 0;
    ASSERT_EQ(Vesp_SocketRecv(client, buffer, sizeof buffer, &got), 0);
    EXPECT_EQ(std::string(buffer, got), frame);
    // A read of 1200 bytes is above 900, so the layer records this socket's handle as the stream
    // socket.
    EXPECT_EQ(vesp::streamSrtHandle(), client->handle);

    // Nothing more to read: a failure, logged.
    EXPECT_EQ(Vesp_SocketRecv(client, buffer, sizeof buffer, &got), 1);
    EXPECT_FALSE(log.startingWith("Vesp_SocketRecv: srt_getlasterror: ").empty());

    // A second connect on a connected socket is refused.
    const VespAddress peer = peers::loopback(listener.port());
    EXPECT_EQ(Vesp_SocketConnect(client, &peer), 1);

    // Once closed the socket is unreachable; client is nulled so TearDown does not close it again.
    EXPECT_EQ(Vesp_SocketClose(client), 0);
    EXPECT_EQ(Vesp_isSckReachable(client), 0);
    client = nullptr;
}

TEST_F(VespSrt, SendToIgnoresTheAddressCountsAndLogsStatisticsEveryTenThousand) {
    RecordingLog log;
    ASSERT_GE(connect(), 0);
    // The send counter is global to the process, so earlier tests have moved it; only the
    // difference is checked.
    const uint32_t before = vesp::srtSendCount();
    // Port 9 differs from the listener's port, yet the data still arrives through the connection,
    // so SendTo ignores the address.
    const VespAddress elsewhere = peers::loopback(9);
    uint32_t sent = 0;
    ASSERT_EQ(Vesp_SocketSendTo(client, &elsewhere, "datagram", 8, &sent), 0);
    EXPECT_EQ(peers::SrtListener::receive(server), "datagram");
    ASSERT_EQ(Vesp_SocketSendTo(client, &elsewhere, "second", 6, &sent), 0);
    EXPECT_EQ(peers::SrtListener::receive(server), "second");
    EXPECT_EQ(vesp::srtSendCount(), before + 2);
    // Example: before = 0 makes the first send here the 1st overall, so one statistics line is
    // expected; before = 3 expects none.
    const size_t expected = before % 10000 == 0 ? 1 : 0; // the 1st, 10,001st, ... send
    EXPECT_EQ(log.startingWith("SndRt:").size(), expected);
}

TEST_F(VespSrt, ThePeerGoingAwayMakesTheSocketUnreachable) {
    ASSERT_GE(connect(), 0);
    srt_close(server);
    server = -1;
    // Closing is seen asynchronously, so reachability is polled until it drops or the wait bound
    // runs out.
    EXPECT_TRUE(testsupport::waitUntil([this] { return Vesp_isSckReachable(client) == 0; }));
    // A read wait reports it, and the read then fails.
    VespSocket* readable[1] = {client};
    // A closed peer makes the socket readable: the select succeeds within 1 s, and the read then
    // fails with 1; a null byte count is accepted.
    ASSERT_EQ(Vesp_SocketSelect(readable, 1, nullptr, 0, nullptr, 0, 1000), 0);
    char buffer[64];
    EXPECT_EQ(Vesp_SocketRecv(client, buffer, sizeof buffer, nullptr), 1);
}

TEST(VespSrtConnect, AFailedConnectShowsThroughSelectAndReachability) {
    RecordingLog log;
    VespSocket* s = nullptr;
    ASSERT_EQ(Vesp_SocketOpen(&s, VESP_SRT, 0), 0);
    const VespAddress nobody = peers::loopback(peers::unusedUdpPort());
    // The socket is non-blocking, so connect returns 0 at once and any failure only shows up
    // later.
    EXPECT_EQ(Vesp_SocketConnect(s, &nobody), 0); // only logged when it fails
    VespSocket* writable[1] = {s};
    // The connection never completes, so the write wait times out after 1.5 s and nulls the entry.
    EXPECT_EQ(Vesp_SocketSelect(nullptr, 0, writable, 1, nullptr, 0, 1500), VESP_TIMEOUT);
    EXPECT_EQ(writable[0], nullptr);
    EXPECT_TRUE(testsupport::waitUntil([s] { return Vesp_isSckReachable(s) == 0; }));
    Vesp_SocketClose(s);
}

TEST(VespSrtOptions, OnlyTheThreeMappedOptionsApply) {
    RecordingLog log;
    VespSocket* s = nullptr;
    ASSERT_EQ(Vesp_SocketOpen(&s, VESP_SRT, 0), 0);
    const int32_t size = 1 << 20;
    // Level 0, option 2 maps to SRTO_UDP_SNDBUF, and the 1 MiB size is read back from libsrt.
    EXPECT_EQ(Vesp_SocketSetOpt(s, 0, 2, &size, sizeof size), 0);
    EXPECT_EQ(srtOption<int32_t>(s->handle, SRTO_UDP_SNDBUF), size);
    // Level 1, option 9 is not mapped: the call still returns 0 and only leaves a debug line.
    EXPECT_EQ(Vesp_SocketSetOpt(s, 1, 9, &size, sizeof size), 0);
    const auto unknown = log.startingWith("Vesp_SocketSetOpt: unknown option: 9");
    ASSERT_EQ(unknown.size(), 1u);
    EXPECT_EQ(unknown[0].first, vesp::Debug);
    // A value SRT refuses is logged, and still no failure.
    const char tooShort = 1;
    // A one-byte value for option 1 at level 0 is refused by SRT; the refusal is logged, but the
    // call returns 0.
    EXPECT_EQ(Vesp_SocketSetOpt(s, 0, 1, &tooShort, 1), 0);
    EXPECT_EQ(log.startingWith("Vesp_SocketSetOpt: srt_getlasterror: ").size(), 1u);
    Vesp_SocketClose(s);
}

} // namespace
