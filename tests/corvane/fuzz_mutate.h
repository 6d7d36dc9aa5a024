// The loop the fuzz bodies' corpus tests share in the ordinary build (without
// libFuzzer): every seed, then deterministic mutations of them.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "support/fuzz_corpus_test.h"
#include "support/fuzz_inputs.h"

namespace corvanetest {

using testsupport::loadCorpus;

// Every seed must read consistently, and so must 4,000 mutations of them.
inline void runSeedsAndMutations(const std::vector<std::vector<uint8_t>>& seeds,
                                 bool (*body)(const uint8_t* data, size_t size)) {
    testsupport::expectSeedsAndMutationsHold(seeds, body);
}

} // namespace corvanetest
