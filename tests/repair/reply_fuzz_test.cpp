// Runs the fuzz body over the seed corpus and over deterministic mutations of it, so
// the ordinary build (without libFuzzer) still drives the readers through hostile
// input.
#include "reply_fuzz_body.h"

#include <gtest/gtest.h>

#include "support/fuzz_inputs.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <vector>

namespace {

TEST(ReplyFuzz, SeedCorpusAndMutationsReadConsistently) {
    const auto seeds = testsupport::loadCorpus(REPAIR_CORPUS_DIR);
    ASSERT_GE(seeds.size(), 6u);
    for (size_t i = 0; i < seeds.size(); ++i)
        EXPECT_TRUE(repairFuzzReplies(seeds[i].data(), seeds[i].size())) << i;
    std::mt19937 rng(20261213);
    int failures = 0;
    for (int run = 0; run < 4000; ++run) {
        const auto input = testsupport::mutateJson(seeds[run % seeds.size()], rng);
        if (!repairFuzzReplies(input.data(), input.size())) {
            ADD_FAILURE() << "run " << run << " size " << input.size();
            if (++failures > 5)
                break;
        }
    }
}

} // namespace
