// Runs the GIF fuzz body over the seed corpus and deterministic mutations of it.
#include <gtest/gtest.h>

#include <random>

#include "gif_fuzz_body.h"
#include "support/fuzz_inputs.h"

namespace {

TEST(GifFuzz, SeedCorpusAndMutationsDecodeWithinBounds) {
  auto seeds = testsupport::loadCorpus(CURSOR_GIF_CORPUS_DIR);
  ASSERT_GE(seeds.size(), 4u);
  for (size_t i = 0; i < seeds.size(); ++i) EXPECT_TRUE(cursorFuzzGif(seeds[i].data(), seeds[i].size())) << i;
  std::mt19937 rng(20261213);
  int failures = 0;
  for (int run = 0; run < 4000; ++run) {
    auto input = testsupport::mutate(seeds[run % seeds.size()], rng, false);
    if (!cursorFuzzGif(input.data(), input.size())) {
      ADD_FAILURE() << "run " << run << " size " << input.size();
      if (++failures > 5) break;
    }
  }
}

}  // namespace

#include "reader_fuzz_body.h"

namespace {

TEST(CursorReaderFuzz, SeedCorpusAndMutationsReadWithinBounds) {
  auto seeds = testsupport::loadCorpus(CURSOR_READER_CORPUS_DIR);
  ASSERT_GE(seeds.size(), 4u);
  for (size_t i = 0; i < seeds.size(); ++i) EXPECT_TRUE(cursorFuzzReader(seeds[i].data(), seeds[i].size())) << i;
  std::mt19937 rng(20261214);
  int failures = 0;
  for (int run = 0; run < 4000; ++run) {
    auto input = testsupport::mutate(seeds[run % seeds.size()], rng);
    if (!cursorFuzzReader(input.data(), input.size())) {
      ADD_FAILURE() << "run " << run << " size " << input.size();
      if (++failures > 5) break;
    }
  }
}

}  // namespace
