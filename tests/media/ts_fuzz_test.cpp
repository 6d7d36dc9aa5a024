// Runs the fuzz body over the seed corpus and over deterministic mutations of it, so
// the ordinary build (without libFuzzer) still drives the demultiplexer and the
// parameter-set parsers through hostile input.
#include <gtest/gtest.h>

#include "support/fuzz_inputs.h"
#include "ts_fuzz_body.h"

namespace {

TEST(TsFuzz, SeedCorpusAndMutationsReadConsistently) {
    auto seeds = testsupport::loadCorpus(MEDIA_CORPUS_DIR);
    ASSERT_GE(seeds.size(), 6u);
    for (size_t i = 0; i < seeds.size(); ++i)
        EXPECT_TRUE(mediaFuzzTs(seeds[i].data(), seeds[i].size())) << i;

    std::mt19937 rng(20261213);
    int failures = 0;
    for (int run = 0; run < 3000; ++run) {
        auto input = testsupport::mutate(seeds[run % seeds.size()], rng);
        if (!mediaFuzzTs(input.data(), input.size())) {
            ADD_FAILURE() << "run " << run << " size " << input.size();
            if (++failures > 5)
                break;
        }
    }
}

} // namespace
