// The session's reading of notify texts over its seed corpus (messages as the
// streaming library writes them) and JSON mutations of them.
#include <gtest/gtest.h>

#include "notify_fuzz_body.h"
#include "support/fuzz_corpus_test.h"

namespace {

TEST(NotifyFuzz, SeedCorpusAndMutationsReadConsistently) {
    const auto seeds = testsupport::loadCorpus(NOTIFY_CORPUS_DIR);
    ASSERT_GE(seeds.size(), 10u);
    testsupport::expectSeedsAndMutationsHold(seeds, playerFuzzNotify, testsupport::Mutation::Json);
}

} // namespace
