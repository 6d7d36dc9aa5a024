// Runs the fuzz body over the seed corpus and over deterministic mutations of it, so
// the ordinary build (without libFuzzer) still drives the reader through hostile input.
#include <gtest/gtest.h>

#include "protocol_fuzz_body.h"
#include "support/fuzz_inputs.h"

namespace {

TEST(ProtocolFuzz, SeedCorpusAndMutationsReadConsistently) {
    auto seeds = testsupport::loadCorpus(QVCLIENT_CORPUS_DIR);
    ASSERT_GE(seeds.size(), 4u);
    for (size_t i = 0; i < seeds.size(); ++i)
        EXPECT_TRUE(qvclientFuzzPackets(seeds[i].data(), seeds[i].size())) << i;
    std::mt19937 rng(20261213);
    int failures = 0;
    for (int run = 0; run < 4000; ++run) {
        auto input = testsupport::mutate(seeds[run % seeds.size()], rng, false);
        if (!qvclientFuzzPackets(input.data(), input.size())) {
            ADD_FAILURE() << "run " << run << " size " << input.size();
            if (++failures > 5)
                break;
        }
    }
}

} // namespace
