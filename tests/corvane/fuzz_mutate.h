// The loop the fuzz bodies' corpus tests share in the ordinary build (without
// libFuzzer): every seed, then deterministic mutations of them.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "support/fuzz_inputs.h"

namespace corvanetest {

using testsupport::loadCorpus;

// Every seed must read consistently, and so must 4,000 mutations of them.
inline void runSeedsAndMutations(const std::vector<std::vector<uint8_t>>& seeds,
                                 bool (*body)(const uint8_t* data, size_t size)) {
  for (size_t i = 0; i < seeds.size(); ++i) EXPECT_TRUE(body(seeds[i].data(), seeds[i].size())) << i;
  std::mt19937 rng(20261213);
  int failures = 0;
  for (int run = 0; run < 4000; ++run) {
    auto input = testsupport::mutate(seeds[run % seeds.size()], rng);
    if (!body(input.data(), input.size())) {
      ADD_FAILURE() << "run " << run << " size " << input.size();
      if (++failures > 5) break;
    }
  }
}

}  // namespace corvanetest
