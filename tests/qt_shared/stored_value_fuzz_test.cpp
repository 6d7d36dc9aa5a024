// The stored-value codec over its seed corpus (values written by the codec's own
// encoder) and mutations of them.
#include <gtest/gtest.h>

#include "stored_value_fuzz_body.h"
#include "support/fuzz_corpus_test.h"

namespace {

TEST(StoredValueFuzz, SeedCorpusAndMutationsDecodeConsistently) {
    const auto seeds = testsupport::loadCorpus(STORED_VALUE_CORPUS_DIR);
    ASSERT_GE(seeds.size(), 5u);
    testsupport::expectSeedsAndMutationsHold(seeds, storedValueFuzzText, testsupport::Mutation::Json);
}

} // namespace
