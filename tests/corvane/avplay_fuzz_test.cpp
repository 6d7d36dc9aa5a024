// Runs the A/V frame reader's fuzz body over its seed corpus and over deterministic
// mutations of it, so the ordinary build (without libFuzzer) drives the reader through
// hostile input too.
#include <gtest/gtest.h>

#include "avplay_fuzz_body.h"
#include "fuzz_mutate.h"
#include "porting_probe.h"

namespace {

TEST(AvStreamFuzz, SeedCorpusAndMutationsReadConsistently) {
  probe::setCapture(false);
  auto seeds = corvanetest::loadCorpus(CORVANE_AVPLAY_CORPUS_DIR);
  ASSERT_GE(seeds.size(), 8u);
  for (size_t i = 0; i < seeds.size(); ++i) EXPECT_TRUE(corvaneFuzzAvStream(seeds[i].data(), seeds[i].size())) << i;

  std::mt19937 rng(20261213);
  int failures = 0;
  for (int run = 0; run < 4000; ++run) {
    auto input = corvanetest::mutate(seeds[run % seeds.size()], rng);
    if (!corvaneFuzzAvStream(input.data(), input.size())) {
      ADD_FAILURE() << "run " << run << " size " << input.size();
      if (++failures > 5) break;
    }
  }
  probe::setCapture(true);
}

}  // namespace
