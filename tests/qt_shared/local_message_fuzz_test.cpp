// The first instance's reading of local messages over its seed corpus (the texts the
// programs send each other, and texts they never send) and mutations of it.
#include <gtest/gtest.h>

#include "local_message_fuzz_body.h"
#include "support/fuzz_corpus_test.h"

namespace {

TEST(LocalMessageFuzz, SeedCorpusAndMutationsArriveAsOneMessageEach) {
    const auto seeds = testsupport::loadCorpus(LOCAL_MESSAGE_CORPUS_DIR);
    ASSERT_GE(seeds.size(), 5u);
    // Each run opens a connection: fewer mutations than the byte readers take.
    testsupport::expectSeedsAndMutationsHold(seeds, localMessageFuzzBytes, testsupport::Mutation::LittleEndian, 300);
}

} // namespace
