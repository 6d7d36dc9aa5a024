// The stand-in game machine's reading of the link's messages: the fuzz body over the
// seed corpus and mutations of it, and the end of a stream that lies in a length.
#include <gtest/gtest.h>

#include "support/fuzz_corpus_test.h"
#include "game_machine.h"
#include "peer_fuzz_body.h"
#include "support/loopback_client.h"

namespace {

TEST(GameMachinePeerFuzz, SeedCorpusAndMutationsReadConsistently) {
    const auto seeds = testsupport::loadCorpus(USBHID_PEER_CORPUS_DIR);
    ASSERT_GE(seeds.size(), 8u);
    testsupport::expectSeedsAndMutationsHold(seeds, gameMachineFuzzPeer);
}

TEST(GameMachinePeerFuzz, DeviceConnectGroupsReadInOrderAndStopAtTheirEnd) {
    using fakegm::Bytes;
    // 0x81: device 7, two handles but room for one; 0x80: device 0, a handle with a
    // 2-byte descriptor, then a second entry whose descriptor runs past the group.
    const Bytes out{0, 0, 0, 7, 0, 2, 0, 0, 0, 0x20};
    const Bytes in{0, 0, 0, 0, 0, 2, 0, 0, 1, 1, 0, 2, 0xA1, 0xC0, 0, 0, 1, 2, 0, 9, 0xA1};
    const Bytes raw = fakegm::makeFrame(0x31, {{1, Bytes(8, 0x5A)}}, {{1, {0x07, 0x01}}, {0x81, out}, {0x80, in}});
    fakegm::Frame f;
    ASSERT_TRUE(fakegm::parseFrame(raw, &f));
    const auto changes = fakegm::readDeviceChanges(f);
    ASSERT_EQ(changes.size(), 2u);
    EXPECT_FALSE(changes[0].plug);
    EXPECT_EQ(changes[0].deviceId, 7u);
    EXPECT_EQ(changes[0].handle, 0x20u);
    EXPECT_TRUE(changes[1].plug);
    EXPECT_EQ(changes[1].handle, 0x101u);
    EXPECT_EQ(changes[1].descriptor, (Bytes{0xA1, 0xC0}));
}

// The refusing game machine counts the connects it sees on a raw socket: only a SYN
// (without ACK) to its own port on 127.0.0.1, read within the segment's bytes.
TEST(GameMachinePeerFuzz, ARawSegmentOpensAConnectionOnlyAsASynToItsPort) {
    using fakegm::Bytes;
    const auto segment = [](uint8_t ihl, uint8_t flags, uint16_t port, uint8_t lastAddressByte) {
        Bytes b{uint8_t(0x40 | ihl), 0, 0, 0, 0, 0, 0x40, 0, 64, 6, 0, 0, 127, 0, 0, 1, 127, 0, 0, lastAddressByte};
        b.resize(size_t(ihl) * 4, 0); // IP options
        const Bytes tcp{0x9C, 0x40, uint8_t(port >> 8), uint8_t(port), 0, 0, 0, 1, 0, 0, 0, 0, 0x50, flags};
        b.insert(b.end(), tcp.begin(), tcp.end());
        return b;
    };
    struct Case {
        const char* name;
        Bytes bytes;
        bool opens;
    } cases[] = {
        {"syn", segment(5, 0x02, 0x1234, 1), true},
        {"syn after ip options", segment(6, 0x02, 0x1234, 1), true},
        {"syn-ack", segment(5, 0x12, 0x1234, 1), false},
        {"reset", segment(5, 0x04, 0x1234, 1), false},
        {"another port", segment(5, 0x02, 0x1235, 1), false},
        {"another address", segment(5, 0x02, 0x1234, 2), false},
        {"an ip header length below 20", segment(4, 0x02, 0x1234, 1), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(fakegm::opensConnectionTo(c.bytes.data(), c.bytes.size(), 0x1234), c.opens);
        // Cut anywhere before the flags, nothing opens.
        for (size_t n = 0; n < c.bytes.size(); ++n)
            EXPECT_FALSE(fakegm::opensConnectionTo(c.bytes.data(), n, 0x1234)) << n;
    }
}

// A frame claiming 4 GiB used to make the stand-in wait and buffer for ever; it now
// ends the connection.
TEST(GameMachinePeerFuzz, ALieInALengthEndsTheConnection) {
    fakegm::GameMachine machine(fakegm::GameMachine::Transport::Tcp);
    EXPECT_TRUE(
        testsupport::peerEndsConnectionAfter(machine.port(), {0x31, 0x13, 0x01, 0xFF, 0xFF, 0xFF, 0xF0, 0, 0, 0, 0}));
}

} // namespace
