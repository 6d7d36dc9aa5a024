// The loop every fuzz body's corpus test runs in the ordinary build (without
// libFuzzer): each seed, then deterministic mutations of them.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "support/fuzz_inputs.h"

namespace testsupport {

enum class Mutation { BigEndian, LittleEndian, Json };

// Every seed must hold the body's invariants, and so must the mutations of them.
inline void expectSeedsAndMutationsHold(const std::vector<std::vector<uint8_t>>& seeds,
                                        bool (*body)(const uint8_t* data, size_t size),
                                        Mutation how = Mutation::BigEndian, int runs = 4000) {
    ASSERT_FALSE(seeds.empty());
    for (size_t i = 0; i < seeds.size(); ++i)
        EXPECT_TRUE(body(seeds[i].data(), seeds[i].size())) << "seed " << i;
    std::mt19937 rng(20261213);
    int failures = 0;
    for (int run = 0; run < runs; ++run) {
        const auto& seed = seeds[size_t(run) % seeds.size()];
        const auto input =
            how == Mutation::Json ? mutateJson(seed, rng) : mutate(seed, rng, how == Mutation::BigEndian);
        if (!body(input.data(), input.size())) {
            ADD_FAILURE() << "run " << run << " size " << input.size();
            if (++failures > 5)
                break;
        }
    }
}

} // namespace testsupport
