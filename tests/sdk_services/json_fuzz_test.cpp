// Runs the services' JSON fuzz body over its seed corpus and deterministic JSON
// mutations of it, so the ordinary build (without libFuzzer) still reads hostile
// replies and writes hostile texts.
#include <gtest/gtest.h>

#include "json_fuzz_body.h"
#include "support/fuzz_corpus_test.h"
#include "support/fuzz_inputs.h"

namespace {

TEST(ServicesJsonFuzz, SeedCorpusAndMutationsReadAndWriteConsistently) {
    auto seeds = testsupport::loadCorpus(SERVICES_JSON_CORPUS_DIR);
    ASSERT_GE(seeds.size(), 6u);
    testsupport::expectSeedsAndMutationsHold(seeds, &servicesJsonFuzz, testsupport::Mutation::Json);
}

} // namespace
