// Runs the fuzz body over the seed corpus and over deterministic mutations of it, so
// the ordinary build (without libFuzzer) still drives the reader through hostile input.
#include <gtest/gtest.h>

#include <random>

#include "frame_fuzz_body.h"
#include "fuzz_mutate.h"
#include "porting_probe.h"
#include "support/fuzz_inputs.h"

namespace {

TEST(FrameFuzz, SeedCorpusAndMutationsReadConsistently) {
    probe::setCapture(false);
    auto seeds = corvanetest::loadCorpus(CORVANE_CORPUS_DIR);
    ASSERT_GE(seeds.size(), 6u);
    corvanetest::runSeedsAndMutations(seeds, corvaneFuzzFrame);
    probe::setCapture(true);
}

} // namespace
