// The stored-value codec over its seed corpus (values written by the codec's own
// encoder) and mutations of them.
#include <gtest/gtest.h>

#include <random>

#include "stored_value_fuzz_body.h"
#include "support/fuzz_inputs.h"

namespace {

TEST(StoredValueFuzz, SeedCorpusAndMutationsDecodeConsistently) {
    const auto seeds = testsupport::loadCorpus(STORED_VALUE_CORPUS_DIR);
    ASSERT_GE(seeds.size(), 5u);
    for (size_t i = 0; i < seeds.size(); ++i) EXPECT_TRUE(storedValueFuzzText(seeds[i].data(), seeds[i].size())) << i;
    std::mt19937 rng(20261213);
    int failures = 0;
    for (int run = 0; run < 4000; ++run) {
        const auto input = testsupport::mutateJson(seeds[run % seeds.size()], rng);
        if (!storedValueFuzzText(input.data(), input.size())) {
            ADD_FAILURE() << "run " << run << ": " << std::string(input.begin(), input.end());
            if (++failures > 5) break;
        }
    }
}

}  // namespace
