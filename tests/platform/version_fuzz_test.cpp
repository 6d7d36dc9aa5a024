// The product-version reader over its seed corpus (stamped ELF objects of both
// classes) and mutations of them.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "platform/product_version.h"
#include "support/fuzz_inputs.h"
#include "version_fuzz_body.h"

namespace {

TEST(ProductVersionFuzz, SeedCorpusAndMutationsReadConsistently) {
  const auto seeds = testsupport::loadCorpus(PRODUCT_VERSION_CORPUS_DIR);
  ASSERT_EQ(seeds.size(), 2u);
  for (const auto& s : seeds) {
    EXPECT_EQ(platform::productVersionFromImage(std::string(s.begin(), s.end())), "1.2.7.05");
    EXPECT_TRUE(productVersionFuzzImage(s.data(), s.size()));
  }
  std::mt19937 rng(20261213);
  int failures = 0;
  for (int run = 0; run < 4000; ++run) {
    const auto input = testsupport::mutate(seeds[run % seeds.size()], rng, false);
    if (!productVersionFuzzImage(input.data(), input.size())) {
      ADD_FAILURE() << "run " << run << " size " << input.size();
      if (++failures > 5) break;
    }
  }
}

}  // namespace
