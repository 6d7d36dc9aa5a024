// Runs the HTTP answer fuzz body over its seed corpus and deterministic mutations of
// it, so the ordinary build (without libFuzzer) still reads hostile status lines and
// headers from a host on 127.0.0.1.
#include <gtest/gtest.h>

#include "http_head_fuzz_body.h"
#include "support/fuzz_corpus_test.h"
#include "support/fuzz_inputs.h"

namespace {

TEST(HttpHeadFuzz, SeedCorpusAndMutationsAreReadConsistently) {
    auto seeds = testsupport::loadCorpus(HTTP_HEAD_CORPUS_DIR);
    ASSERT_GE(seeds.size(), 8u);
    testsupport::expectSeedsAndMutationsHold(seeds, &httpHeadFuzz, testsupport::Mutation::BigEndian, 1500);
}

} // namespace
