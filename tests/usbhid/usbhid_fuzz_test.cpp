// Runs the fuzz body over the seed corpus and deterministic mutations of it, so the
// ordinary build still drives the link's reader through hostile input.
#include <gtest/gtest.h>

#include <random>

#include "support/fuzz_inputs.h"
#include "usbhid_fuzz_body.h"

TEST(UsbHidFuzz, SeedCorpusAndMutationsReadConsistently) {
    auto seeds = testsupport::loadCorpus(USBHID_CORPUS_DIR);
    ASSERT_GE(seeds.size(), 5u);
    for (size_t i = 0; i < seeds.size(); ++i)
        EXPECT_TRUE(usbhidFuzzFrame(seeds[i].data(), seeds[i].size())) << i;
    std::mt19937 rng(181213);
    int failures = 0;
    for (int run = 0; run < 6000; ++run) {
        auto input = testsupport::mutate(seeds[run % seeds.size()], rng);
        if (!usbhidFuzzFrame(input.data(), input.size())) {
            ADD_FAILURE() << "run " << run << " size " << input.size();
            if (++failures > 5)
                break;
        }
    }
}
