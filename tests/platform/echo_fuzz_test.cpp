// The ICMP echo reply reader: a table of what the two socket kinds hand over, then
// the fuzz body over its seed corpus and mutations of it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "echo_fuzz_body.h"
#include "platform/icmp_ping.h"
#include "support/fuzz_corpus_test.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Our request's own bytes with the type of a reply: the peer echoes all of it.
Bytes reply(uint16_t identifier, uint16_t sequence, uint8_t type = 0) {
    // Overwriting byte 0, the ICMP type, keeps the rest of the request: type 0 makes a reply, and
    // the cases use 8 and 3 for a request and an unreachable message.
    Bytes p = platform::buildEchoRequest(identifier, sequence, 0x01020304);
    p[0] = type;
    return p;
}

// The header is `words` 32-bit words of zeros, except for version 4 and the length in byte 0 and
// protocol 1 in byte 9. So ipHeader(5) is 20 bytes, ipHeader(15) is 60, and ipHeader(4) is shorter
// than any valid header.
Bytes ipHeader(uint8_t words) {
    Bytes h(size_t(words) * 4, 0);
    h[0] = static_cast<uint8_t>(0x40 | words);
    h[9] = 1; // ICMP
    return h;
}

// Cuts p to n bytes; the cases use this to leave exactly the 8 header bytes (accepted) or 7
// (refused).
Bytes first(Bytes p, size_t n) {
    p.resize(n);
    return p;
}

// Appends b to a copy of a, so a header and a reply can be joined in one expression.
Bytes operator+(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

TEST(EchoReply, WhatEachSocketKindAcceptsAsTheReplyToOurRequest) {
    // The reply case built from 5048 (0x13B8) must be accepted with these bytes. So the reader
    // compares the identifier bytes as they lie in the packet, low byte first here, and not as a
    // host-order number.
    const uint8_t id[2] = {0xB8, 0x13}; // 5048 as written
    const struct Case {
        const char* name;
        platform::EchoSocketKind kind;
        Bytes received;
        bool accepted;
    } cases[] = {
        {"datagram reply", platform::EchoSocketKind::Datagram, reply(5048, 7), true},
        {"raw reply behind a plain header", platform::EchoSocketKind::Raw, ipHeader(5) + reply(5048, 7), true},
        {"raw reply behind a header with options", platform::EchoSocketKind::Raw, ipHeader(15) + reply(5048, 7), true},
        {"only the eight header bytes", platform::EchoSocketKind::Datagram, first(reply(5048, 7), 8), true},
        {"seven bytes", platform::EchoSocketKind::Datagram, first(reply(5048, 7), 7), false},
        {"our own request on loopback", platform::EchoSocketKind::Datagram, reply(5048, 7, 8), false},
        {"an unreachable message", platform::EchoSocketKind::Datagram, reply(5048, 7, 3), false},
        {"another sequence", platform::EchoSocketKind::Datagram, reply(5048, 8), false},
        {"another identifier", platform::EchoSocketKind::Datagram, reply(5049, 7), false},
        {"raw without its header", platform::EchoSocketKind::Raw, reply(5048, 7), false},
        {"raw header shorter than 20 bytes", platform::EchoSocketKind::Raw, ipHeader(4) + reply(5048, 7), false},
        {"raw header longer than what came", platform::EchoSocketKind::Raw, ipHeader(5) + Bytes{0, 0}, false},
        {"nothing", platform::EchoSocketKind::Raw, {}, false},
    };
    // An empty case passes a null pointer with size zero rather than data() of an empty vector.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Every case is read against identifier bytes id and sequence 7.
        EXPECT_EQ(platform::isMatchingEchoDatagram(c.received.empty() ? nullptr : c.received.data(), c.received.size(),
                                                   c.kind, id, 7),
                  c.accepted);
    }
}

// At least four seeds must load from the corpus directory. Each seed and its mutations then go
// through echoReplyFuzzDatagram, which fails wherever the reader and the body's own recount
// disagree.
TEST(EchoReply, SeedCorpusAndMutationsReadConsistently) {
    const auto seeds = testsupport::loadCorpus(ECHO_REPLY_CORPUS_DIR);
    ASSERT_GE(seeds.size(), 4u);
    testsupport::expectSeedsAndMutationsHold(seeds, echoReplyFuzzDatagram, testsupport::Mutation::LittleEndian);
}

} // namespace
