// The package listing check over real 7-Zip listings (7z and zip, with a link entry;
// one with CRLF lines) and mutations of them.
#include "listing_fuzz_body.h"

#include <gtest/gtest.h>

#include <random>

#include "support/fuzz_inputs.h"

namespace {

TEST(PackageListingFuzz, SeedCorpusAndMutationsNeverLetAnEntryOut) {
    const auto seeds = testsupport::loadCorpus(PACKAGE_LISTING_CORPUS_DIR);
    ASSERT_GE(seeds.size(), 3u);
    for (size_t i = 0; i < seeds.size(); ++i) EXPECT_TRUE(packageListingFuzzOnce(seeds[i].data(), seeds[i].size())) << i;
    std::mt19937 rng(20261213);
    int failures = 0;
    for (int run = 0; run < 2000; ++run) {
        const auto input = testsupport::mutateJson(seeds[run % seeds.size()], rng);
        if (!packageListingFuzzOnce(input.data(), input.size())) {
            ADD_FAILURE() << "run " << run << ": " << std::string(input.begin(), input.end());
            if (++failures > 5) break;
        }
    }
}

} // namespace
