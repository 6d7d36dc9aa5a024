// Runs the fuzz bodies over their seed corpora and deterministic mutations of them, so
// the ordinary build (without libFuzzer) still drives the readers through hostile input.
#include <gtest/gtest.h>

#include <random>

#include "gif_fuzz_body.h"
#include "reader_fuzz_body.h"
#include "support/fuzz_inputs.h"

namespace {

void runCorpus(const char* folder, bool (*body)(const uint8_t*, size_t), bool bigEndian, unsigned seed) {
    auto seeds = testsupport::loadCorpus(folder);
    ASSERT_GE(seeds.size(), 4u);
    for (size_t i = 0; i < seeds.size(); ++i)
        EXPECT_TRUE(body(seeds[i].data(), seeds[i].size())) << i;
    std::mt19937 rng(seed);
    int failures = 0;
    for (int run = 0; run < 4000; ++run) {
        auto input = testsupport::mutate(seeds[run % seeds.size()], rng, bigEndian);
        if (!body(input.data(), input.size())) {
            ADD_FAILURE() << "run " << run << " size " << input.size();
            if (++failures > 5)
                break;
        }
    }
}

// GIF lengths are little-endian; the channel's frames are big-endian.
TEST(GifFuzz, SeedCorpusAndMutationsDecodeWithinBounds) {
    runCorpus(CURSOR_GIF_CORPUS_DIR, cursorFuzzGif, false, 20261213);
}

TEST(CursorReaderFuzz, SeedCorpusAndMutationsReadWithinBounds) {
    runCorpus(CURSOR_READER_CORPUS_DIR, cursorFuzzReader, true, 20261214);
}

} // namespace
