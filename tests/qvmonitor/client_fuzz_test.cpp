// Runs the client-reading fuzz body over its seed corpus and deterministic mutations
// of it, so the ordinary build (without libFuzzer) still hands the client hostile
// packets with commands outstanding.
#include <gtest/gtest.h>

#include "client_fuzz_body.h"
#include "support/fuzz_corpus_test.h"
#include "support/fuzz_inputs.h"

namespace {

TEST(ClientReadingFuzz, SeedCorpusAndMutationsReachTheHostAsTheyAre) {
    auto seeds = testsupport::loadCorpus(QVCLIENT_CLIENT_CORPUS_DIR);
    ASSERT_GE(seeds.size(), 4u);
    testsupport::expectSeedsAndMutationsHold(seeds, &qvclientFuzzClientReading, testsupport::Mutation::LittleEndian);
}

} // namespace
