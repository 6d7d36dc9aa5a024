// The monitor stand-in's reading of the client's packets: the fuzz body over the seed
// corpus and mutations of it, and the end of a stream that lies in a length.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "service_fuzz_body.h"
#include "support/fake_peer.h"
#include "support/time_bounds.h"
#include "support/fuzz_corpus_test.h"
#include "support/loopback_client.h"

namespace {

TEST(MonitorServicePacketFuzz, SeedCorpusAndMutationsReadConsistently) {
    const auto seeds = testsupport::loadCorpus(MONITOR_SERVICE_CORPUS_DIR);
    ASSERT_GE(seeds.size(), 7u);
    // The wire's integers are little-endian.
    testsupport::expectSeedsAndMutationsHold(seeds, monitorServiceFuzzPackets, testsupport::Mutation::LittleEndian);
}

// A length word near 4 GiB used to make the stand-in buffer for ever; it now ends
// the connection.
TEST(MonitorServicePacketFuzz, ALieInALengthEndsTheConnection) {
    testsupport::FakePeer service("fake_monitor_service", {});
    EXPECT_TRUE(testsupport::peerEndsConnectionAfter(service.port(), {0xF0, 0xFF, 0xFF, 0xFF, 0x90, 0xEB, 0, 0}));
    bool said = false;
    while (auto line = service.readLine(testsupport::waitBound()))
        if (*line == "bad packet length " + std::to_string(4 + size_t(0xFFFFFFF0u))) {
            said = true;
            break;
        }
    EXPECT_TRUE(said);
}

} // namespace
