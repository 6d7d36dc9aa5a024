// The configuration reader over its seed corpus (the shipped file and hand-written
// ones) and mutations of them.
#include <gtest/gtest.h>

#include "config_value_fuzz_body.h"
#include "support/fuzz_corpus_test.h"

namespace {

TEST(ConfigValueFuzz, SeedCorpusAndMutationsReadWholeValues) {
    const auto seeds = testsupport::loadCorpus(CONFIG_VALUE_CORPUS_DIR);
    ASSERT_GE(seeds.size(), 4u);
    testsupport::expectSeedsAndMutationsHold(seeds, configValueFuzzContents);
}

} // namespace
