// The package listing check over real 7-Zip listings (7z and zip, with a link entry;
// one with CRLF lines) and mutations of them.
#include "listing_fuzz_body.h"

#include <gtest/gtest.h>

#include "support/fuzz_corpus_test.h"

namespace {

TEST(PackageListingFuzz, SeedCorpusAndMutationsNeverLetAnEntryOut) {
    const auto seeds = testsupport::loadCorpus(PACKAGE_LISTING_CORPUS_DIR);
    ASSERT_GE(seeds.size(), 3u);
    // The listings are long: fewer mutations keep the program quick.
    testsupport::expectSeedsAndMutationsHold(seeds, packageListingFuzzOnce, testsupport::Mutation::Json, 2000);
}

} // namespace
