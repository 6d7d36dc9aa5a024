// The session's length framing over the seed corpus (corpus_session/) and mutations of
// it, as the service's bytes would reach it.
#include <gtest/gtest.h>

#include "session_fuzz_body.h"
#include "support/fuzz_corpus_test.h"

namespace {

TEST(SessionFramingFuzz, SeedCorpusAndMutationsFrameAsTheLengthWordsSay) {
    const auto seeds = testsupport::loadCorpus(QVCLIENT_SESSION_CORPUS_DIR);
    ASSERT_GE(seeds.size(), 6u);
    // The wire's length words are little-endian.
    testsupport::expectSeedsAndMutationsHold(seeds, qvclientFuzzSessionFraming, testsupport::Mutation::LittleEndian);
}

} // namespace
