// The product-version reader over its seed corpus (stamped ELF objects of both
// classes) and mutations of them.
#include <gtest/gtest.h>

#include <string>

#include "platform/product_version.h"
#include "support/fuzz_corpus_test.h"
#include "version_fuzz_body.h"

namespace {

TEST(ProductVersionFuzz, SeedCorpusAndMutationsReadConsistently) {
    const auto seeds = testsupport::loadCorpus(PRODUCT_VERSION_CORPUS_DIR);
    ASSERT_EQ(seeds.size(), 2u);
    for (const auto& s : seeds)
        EXPECT_EQ(platform::productVersionFromImage(std::string(s.begin(), s.end())), "1.2.7.05");
    testsupport::expectSeedsAndMutationsHold(seeds, productVersionFuzzImage, testsupport::Mutation::LittleEndian);
}

} // namespace
