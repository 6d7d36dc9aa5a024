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
    corvanetest::runSeedsAndMutations(seeds, corvaneFuzzAvStream);
    probe::setCapture(true);
}

} // namespace
