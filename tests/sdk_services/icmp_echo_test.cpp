#include "platform/icmp_ping.h"

#include "fresh_netns.h"

#include <gtest/gtest.h>

#include <chrono>

using platform::EchoRequest;
using platform::EchoResult;
using platform::EchoSocketKind;
using platform::EchoStatus;

namespace {

EchoResult echoTo(const std::string& dest, int timeoutMs, uint16_t id = 0x1234, uint16_t seq = 7) {
    EchoRequest r;
    r.destination = dest;
    r.identifier = id;
    r.sequence = seq;
    r.timestamp = 0xA1B2C3D4;
    r.timeoutMs = timeoutMs;
    return platform::icmpEcho(r);
}

} // namespace

TEST(IcmpEchoPacket, RequestLayout) {
    auto p = platform::buildEchoRequest(0x0102, 0x0304, 0x0A0B0C0D);
    ASSERT_EQ(p.size(), 45u);
    EXPECT_EQ(p[0], 8);
    EXPECT_EQ(p[1], 0);
    EXPECT_EQ(p[4], 0x02); // identifier, little-endian
    EXPECT_EQ(p[5], 0x01);
    EXPECT_EQ(p[6], 0x04); // sequence, little-endian
    EXPECT_EQ(p[7], 0x03);
    EXPECT_EQ(p[8], 0);
    EXPECT_EQ(p[9], 0x0D); // time stamp, little-endian, unaligned
    EXPECT_EQ(p[12], 0x0A);
    for (int i = 0; i < 32; ++i)
        EXPECT_EQ(p[13 + i], 0x20 + i);
    // A packet with a correct checksum sums to zero, the odd last byte included.
    EXPECT_EQ(platform::internetChecksum(p.data(), p.size()), 0);
    p[44] ^= 1;
    EXPECT_NE(platform::internetChecksum(p.data(), p.size()), 0);
}

TEST(IcmpEchoPacket, OnlyTheMatchingReplyCounts) {
    const uint8_t id[2] = {0x34, 0x12};
    auto reply = [](uint8_t type, uint8_t id0, uint8_t id1, uint16_t seq) {
        auto p = platform::buildEchoRequest(0, 0, 0);
        p[0] = type;
        p[4] = id0;
        p[5] = id1;
        p[6] = static_cast<uint8_t>(seq);
        p[7] = static_cast<uint8_t>(seq >> 8);
        return p;
    };
    EXPECT_TRUE(platform::isMatchingEchoReply(reply(0, 0x34, 0x12, 7).data(), 45, id, 7));
    EXPECT_FALSE(platform::isMatchingEchoReply(reply(8, 0x34, 0x12, 7).data(), 45, id, 7)); // our own request
    EXPECT_FALSE(platform::isMatchingEchoReply(reply(0, 0x12, 0x34, 7).data(), 45, id, 7)); // other identifier
    EXPECT_FALSE(platform::isMatchingEchoReply(reply(0, 0x34, 0x12, 8).data(), 45, id, 7)); // other sequence
    EXPECT_FALSE(platform::isMatchingEchoReply(reply(3, 0x34, 0x12, 7).data(), 45, id, 7)); // unreachable
    EXPECT_FALSE(platform::isMatchingEchoReply(reply(0, 0x34, 0x12, 7).data(), 7, id, 7));  // too short
}

TEST(IcmpEcho, LoopbackAnswers) {
    auto r = echoTo("127.0.0.1", 2000);
    if (r.status == EchoStatus::NoSocket)
        GTEST_SKIP() << "no ICMP socket for this user (errno " << r.systemError << ")";
    EXPECT_EQ(r.status, EchoStatus::Replied) << platform::echoStatusText(r.status);
    EXPECT_LT(r.roundTripMs, 2000u);
}

TEST(IcmpEcho, MissingDestinationFails) {
    // (No host name here: resolving one could ask a name server outside.)
    auto r = echoTo("", 100);
    if (r.status == EchoStatus::NoSocket)
        GTEST_SKIP() << "no ICMP socket for this user";
    EXPECT_EQ(r.status, EchoStatus::BadAddress);
}

// Both socket kinds, each against a loopback that answers and one that does not.
// On a silent loopback a raw socket still sees its own request go by: that must
// not count as a reply.
TEST(IcmpEcho, BothSocketKindsInOwnNamespaces) {
    struct Case {
        bool datagram;
        bool silent;
    } cases[] = {{false, false}, {false, true}, {true, false}, {true, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.datagram ? "datagram" : "raw") + (c.silent ? " silent" : " answering"));
        testsupport::NetnsSettings ns;
        ns.ignoreEcho = c.silent;
        ns.allowDatagramPing = c.datagram;
        EchoResult r;
        std::chrono::milliseconds took{};
        std::string err = testsupport::runInFreshNetns(ns, [&] {
            auto t0 = std::chrono::steady_clock::now();
            r = echoTo("127.0.0.1", 300);
            took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0);
        });
        if (!err.empty())
            GTEST_SKIP() << "cannot make a network namespace here: " << err;
        if (r.status == EchoStatus::NoSocket)
            GTEST_SKIP() << "no ICMP socket for this user";
        // Without the namespace's permission only root's raw socket is left.
        EXPECT_EQ(r.socketKind, c.datagram ? EchoSocketKind::Datagram : EchoSocketKind::Raw);
        if (c.silent) {
            EXPECT_EQ(r.status, EchoStatus::TimedOut) << platform::echoStatusText(r.status);
            EXPECT_GE(took.count(), 290);
        } else {
            EXPECT_EQ(r.status, EchoStatus::Replied) << platform::echoStatusText(r.status);
        }
    }
}

TEST(IcmpEcho, NoRouteIsASendFailure) {
    EchoResult r;
    std::string err = testsupport::runInFreshNetns({}, [&] { r = echoTo("10.77.0.1", 300); });
    if (!err.empty())
        GTEST_SKIP() << "cannot make a network namespace here: " << err;
    if (r.status == EchoStatus::NoSocket)
        GTEST_SKIP() << "no ICMP socket for this user";
    EXPECT_EQ(r.status, EchoStatus::SendFailed);
    EXPECT_NE(r.systemError, 0);
}
