// Runs the fuzz body over the seed corpus and over deterministic mutations of it, so
// the ordinary build (without libFuzzer) still drives the reader through hostile input.
#include <gtest/gtest.h>

#include <random>

#include "frame_fuzz_body.h"
#include "porting_probe.h"
#include "support/fuzz_inputs.h"

namespace {

using testsupport::loadCorpus;
using testsupport::mutate;

TEST(FrameFuzz, SeedCorpusAndMutationsReadConsistently) {
  probe::setCapture(false);
  auto seeds = loadCorpus(CORVANE_CORPUS_DIR);
  ASSERT_GE(seeds.size(), 6u);
  for (size_t i = 0; i < seeds.size(); ++i) EXPECT_TRUE(corvaneFuzzFrame(seeds[i].data(), seeds[i].size())) << i;

  std::mt19937 rng(20261213);
  int failures = 0;
  for (int run = 0; run < 4000; ++run) {
    auto input = mutate(seeds[run % seeds.size()], rng);
    if (!corvaneFuzzFrame(input.data(), input.size())) {
      ADD_FAILURE() << "run " << run << " size " << input.size();
      if (++failures > 5) break;
    }
  }
  probe::setCapture(true);
}

}  // namespace
