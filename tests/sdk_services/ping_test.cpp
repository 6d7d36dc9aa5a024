/*
 * Tests PingHost and PublicHostPinger by injecting an EchoFunction that records each EchoRequest
 * and returns a fixed EchoResult. Further tests use real ICMP on loopback and inside a fresh
 * network namespace where loopback is expected to stay silent. Results are in the player's units:
 * the round trip in milliseconds capped at 1000, 1000 for no reply, and -1 when the ping could not
 * be made. Tests on the real network skip when the user has no ICMP socket or no namespace can be
 * made. The last test drives UpdateCurrentAdapter end to end.
 */
#include "current_adapter.h"
#include "ping.h"

#include "fresh_netns.h"

#include <gtest/gtest.h>

using namespace nimbo::sdk;
using platform::EchoRequest;
using platform::EchoResult;
using platform::EchoStatus;

namespace {

struct LogLines {
    std::vector<std::pair<int, std::string>> lines;
    LogSink sink() {
        return [this](int level, const std::string& text) { lines.emplace_back(level, text); };
    }
};

// A fake echo that never touches the network: it appends each request to seen when seen is given
// and answers with status and rtt. seen is captured as a pointer, so the vector must outlive every
// call.
EchoFunction answering(EchoStatus status, uint32_t rtt = 0, std::vector<EchoRequest>* seen = nullptr) {
    return [=](const EchoRequest& r) {
        if (seen)
            seen->push_back(r);
        EchoResult out;
        out.status = status;
        out.roundTripMs = rtt;
        return out;
    };
}

// The first field becomes each request's timeoutMs, which the table test checks as 300.
const PingTiming kQuick{300, 0};

} // namespace

// What each outcome of an echo becomes for the edge list and the adapter test.
TEST(Ping, ResultsInThePlayersUnits) {
    struct Case {
        EchoStatus status;
        uint32_t rtt;
        int expected;
        const char* log;
    } cases[] = {
        {EchoStatus::Replied, 0, 0, nullptr},
        {EchoStatus::Replied, 37, 37, nullptr},
        {EchoStatus::Replied, 1500, 1000, nullptr},
        {EchoStatus::TimedOut, 0, 1000, nullptr},
        {EchoStatus::SendFailed, 0, 1000, nullptr},
        {EchoStatus::WaitFailed, 0, -1, nullptr}, // a failed wait is not a 0 ms round trip
        {EchoStatus::NoSocket, 0, -1, "ping，create socket error"},
        {EchoStatus::BadAddress, 0, -1, "can not get the host name : edge.example"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(platform::echoStatusText(c.status));
        LogLines log;
        std::vector<EchoRequest> seen;
        // The identifier passes through unchanged and a single ping uses sequence 0; for example
        // Replied with 1500 ms comes out as 1000.
        EXPECT_EQ(PingHost(0x4242, "edge.example", log.sink(), kQuick, answering(c.status, c.rtt, &seen)), c.expected);
        ASSERT_EQ(seen.size(), 1u);
        EXPECT_EQ(seen[0].identifier, 0x4242);
        EXPECT_EQ(seen[0].sequence, 0);
        EXPECT_EQ(seen[0].timeoutMs, 300);
        // Only NoSocket and BadAddress log anything: exactly one error line each, the BadAddress
        // line naming the host.
        if (c.log) {
            ASSERT_EQ(log.lines.size(), 1u);
            EXPECT_EQ(log.lines[0].first, kError);
            EXPECT_EQ(log.lines[0].second, c.log);
        } else {
            EXPECT_TRUE(log.lines.empty());
        }
    }
}

// Each PingPublicHost call raises identifier and sequence together, starting from 1. The adapter
// address passed in becomes localAddress and the constructor's host becomes the destination.
TEST(Ping, AdapterTestsCountIdentifierAndSequence) {
    std::vector<EchoRequest> seen;
    PublicHostPinger pinger("127.0.0.9", {}, kQuick, answering(EchoStatus::Replied, 5, &seen));
    EXPECT_EQ(pinger.PingPublicHost("192.168.1.20"), 5);
    EXPECT_EQ(pinger.PingPublicHost("10.0.0.2"), 5);
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].identifier, 1);
    EXPECT_EQ(seen[0].sequence, 1);
    EXPECT_EQ(seen[0].localAddress, "192.168.1.20");
    EXPECT_EQ(seen[0].destination, "127.0.0.9");
    EXPECT_EQ(seen[1].identifier, 2);
    EXPECT_EQ(seen[1].sequence, 2);
}

// With an empty public host the pinger returns -1 and never calls the echo.
TEST(Ping, NoPublicHostSendsNothing) {
    std::vector<EchoRequest> seen;
    PublicHostPinger pinger("", {}, kQuick, answering(EchoStatus::Replied, 5, &seen));
    EXPECT_EQ(pinger.PingPublicHost("192.168.1.20"), -1);
    EXPECT_TRUE(seen.empty());
}

TEST(Ping, RealLoopback) {
    LogLines log;
    // A result of -1 is taken to mean no ICMP socket for this user; otherwise loopback must answer
    // well within the 300 ms timeout.
    int r = PingHost(0x5151, "127.0.0.1", log.sink(), kQuick);
    if (r == -1)
        GTEST_SKIP() << "no ICMP socket for this user";
    EXPECT_GE(r, 0);
    EXPECT_LT(r, 300);

    PublicHostPinger pinger("127.0.0.1", {}, kQuick);
    int p = pinger.PingPublicHost("127.0.0.1");
    EXPECT_GE(p, 0);
    EXPECT_LT(p, 300);
}

// The test expects no reply from loopback inside this namespace, so the ping waits out the timeout
// and reports 1000.
TEST(Ping, SilentHostIsNoReplyAfterTheTimeout) {
    int r = -2;
    std::string err =
        testsupport::runInFreshNetns({true, true, false}, [&] { r = PingHost(0x5252, "127.0.0.1", {}, kQuick); });
    if (!err.empty())
        GTEST_SKIP() << "cannot make a network namespace here: " << err;
    if (r == -1)
        GTEST_SKIP() << "no ICMP socket for this user";
    EXPECT_EQ(r, 1000);
}

// The adapter test end to end over loopback: an adapter whose ping from its own
// address comes back becomes current; on a silent network none does.
TEST(Ping, AdapterTestOverLoopback) {
    platform::NetworkAdapter lo;
    lo.name = "lo";
    lo.mac = {0x02, 0, 0, 0, 0, 0x01};
    lo.ipv4 = {"127.0.0.1"};
    lo.gateway = "127.0.0.254";
    lo.type = platform::kAdapterEthernet;

    // Set to 1 so the test can see whether a successful check clears it.
    CurrentAdapterState state;
    state.adapterCheckPending = 1;
    PublicHostPinger pinger("127.0.0.1", {}, kQuick);
    bool found = UpdateCurrentAdapter(state, {lo}, pinger, {});
    // When nothing was found and a plain ping also gives -1, the cause is the missing ICMP socket,
    // so the test skips instead of failing.
    if (!found && PingHost(1, "127.0.0.1", {}, kQuick) == -1)
        GTEST_SKIP() << "no ICMP socket for this user";
    EXPECT_TRUE(found);
    // The MAC bytes are written as two-digit hex pairs joined by dashes.
    EXPECT_EQ(state.currentMac, "02-00-00-00-00-01");
    EXPECT_EQ(state.adapterCheckPending.load(), 0);

    CurrentAdapterState silent;
    silent.adapterCheckPending = 1;
    bool silentFound = true;
    std::string err = testsupport::runInFreshNetns({true, true, false}, [&] {
        PublicHostPinger p("127.0.0.1", {}, kQuick);
        silentFound = UpdateCurrentAdapter(silent, {lo}, p, {});
    });
    if (!err.empty())
        GTEST_SKIP() << "cannot make a network namespace here: " << err;
    // With no reply nothing is chosen, currentMac stays empty and the pending flag stays 1 for a
    // later check.
    EXPECT_FALSE(silentFound);
    EXPECT_EQ(silent.currentMac, "");
    EXPECT_EQ(silent.adapterCheckPending.load(), 1);
}
