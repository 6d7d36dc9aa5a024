// Runs the fuzz body over the seed corpus and over deterministic mutations of it, so
// the ordinary build (without libFuzzer) still drives the reader through hostile input.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>

#include "frame_fuzz_body.h"
#include "support/fuzz_inputs.h"
#include "porting_probe.h"

namespace {

TEST(FrameFuzz, SeedCorpusAndMutationsReadConsistently) {
  probe::setCapture(false);
  auto seeds = testsupport::loadCorpus(CORVANE_CORPUS_DIR);
  ASSERT_GE(seeds.size(), 6u);
  for (size_t i = 0; i < seeds.size(); ++i) EXPECT_TRUE(corvaneFuzzFrame(seeds[i].data(), seeds[i].size())) << i;

  std::mt19937 rng(20261213);
  int failures = 0;
  for (int run = 0; run < 4000; ++run) {
    auto input = testsupport::mutate(seeds[run % seeds.size()], rng);
    if (!corvaneFuzzFrame(input.data(), input.size())) {
      ADD_FAILURE() << "run " << run << " size " << input.size();
      if (++failures > 5) break;
    }
  }
  probe::setCapture(true);
}

}  // namespace
