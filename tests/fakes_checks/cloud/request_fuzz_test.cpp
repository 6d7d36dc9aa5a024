// The stand-in cloud's reading of client messages: the fuzz body over the seed corpus
// and mutations of it, and the stream cutting its servers share.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "cloud_codec.h"
#include "support/fuzz_corpus_test.h"
#include "request_fuzz_body.h"
#include "support/fake_peer.h"
#include "support/time_bounds.h"
#include "support/loopback_client.h"

namespace {

using namespace fakecloud;

TEST(FakeCloudRequestFuzz, SeedCorpusAndMutationsReadConsistently) {
    const auto seeds = testsupport::loadCorpus(FAKE_CLOUD_REQUEST_CORPUS_DIR);
    ASSERT_GE(seeds.size(), 12u);
    testsupport::expectSeedsAndMutationsHold(seeds, fakeCloudFuzzRequest);
}

Bytes header(uint32_t pktLen) { return Writer().u8(0x35).u16(kVersion).u32(pktLen).u32(0).out(); }

TEST(FakeCloudStreamCut, LengthsNoFrameHasEndTheStream) {
    struct Case {
        const char* name;
        Bytes bytes;
        Cut state;
        size_t length;
    };
    const Bytes whole = makeFrame(0x35, {}, Writer().desc(1, {0, 0xA2}).out());
    Bytes twoAndHalf = whole;
    twoAndHalf.insert(twoAndHalf.end(), whole.begin(), whole.begin() + 5);
    const Case cases[] = {
        {"header not yet whole", Bytes(whole.begin(), whole.begin() + 10), Cut::More, 0},
        {"body still arriving", Bytes(whole.begin(), whole.end() - 1), Cut::More, whole.size()},
        {"whole frame, more behind", twoAndHalf, Cut::Whole, whole.size()},
        {"shorter than its header", header(3), Cut::Bad, 10},
        {"longest frame", header(uint32_t(kLargestFrame - 7)), Cut::More, kLargestFrame},
        {"one byte over the longest", header(uint32_t(kLargestFrame - 6)), Cut::Bad, kLargestFrame + 1},
        {"a lie near 4 GiB", header(0xFFFFFFF0u), Cut::Bad, size_t(0xFFFFFFF0u) + 7},
    };
    for (const auto& c : cases) {
        const FrameCut cut = cutFrame(c.bytes.data(), c.bytes.size());
        EXPECT_EQ(cut.state, c.state) << c.name;
        EXPECT_EQ(cut.length, c.length) << c.name;
    }
}

// The feedback stand-in over TCP used to wait for the whole of a frame that claimed
// 4 GiB, buffering whatever followed; now it ends the connection.
TEST(FakeCloudStreamCut, FeedbackServerEndsAConnectionThatLiesInALength) {
    testsupport::FakePeer server("fake_feedback", {"--transport", "tcp"});
    EXPECT_TRUE(testsupport::peerEndsConnectionAfter(server.port(), header(0xFFFFFFF0u)));
    bool said = false;
    while (auto line = server.readLine(testsupport::waitBound()))
        if (*line == "bad frame length " + std::to_string(size_t(0xFFFFFFF0u) + 7)) {
            said = true;
            break;
        }
    EXPECT_TRUE(said);
}

} // namespace
