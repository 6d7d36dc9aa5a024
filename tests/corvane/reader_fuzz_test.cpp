// Runs each reader's fuzz body over its seed corpus and over deterministic mutations
// of it, as frame_fuzz_test.cpp does for the frame reader.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "edgereceive_fuzz_body.h"
#include "feedback_fuzz_body.h"
#include "message_fuzz_body.h"
#include "support/fuzz_inputs.h"
#include "porting_probe.h"
#include "reply_fuzz_body.h"
#include "starturl_fuzz_body.h"
#include "translation_fuzz_body.h"

namespace {

// One row: the test name, the corpus directory under CORVANE_FUZZ_DIR, and the fuzz body, which
// returns false when its reader contradicts itself.
struct Reader {
    const char* name;
    const char* corpus;
    bool (*body)(const uint8_t*, size_t);
};

class ReaderFuzz : public testing::TestWithParam<Reader> {};

TEST_P(ReaderFuzz, SeedCorpusAndMutationsReadConsistently) {
    const Reader& reader = GetParam();
    // Print capture is off so thousands of runs do not pile up lines; it is turned back on at the
    // end.
    probe::setCapture(false);
    auto seeds = testsupport::loadCorpus(std::string(CORVANE_FUZZ_DIR) + "/" + reader.corpus);
    // Stops the test when the corpus yields fewer than four inputs.
    ASSERT_GE(seeds.size(), 4u);
    for (size_t i = 0; i < seeds.size(); ++i)
        EXPECT_TRUE(reader.body(seeds[i].data(), seeds[i].size())) << i;
    // A fixed seed makes every run mutate the same way, so a reported run number can be
    // reproduced.
    std::mt19937 rng(20261213);
    int failures = 0;
    for (int run = 0; run < 3000; ++run) {
        // Cycles through the seeds: with 4 seeds, run 7 mutates seed 3.
        auto input = testsupport::mutate(seeds[run % seeds.size()], rng);
        if (!reader.body(input.data(), input.size())) {
            ADD_FAILURE() << "run " << run << " size " << input.size();
            // Gives up after the sixth failing input, so a broken reader reports a handful of
            // cases rather than thousands.
            if (++failures > 5)
                break;
        }
    }
    probe::setCapture(true);
}

INSTANTIATE_TEST_SUITE_P(Readers, ReaderFuzz,
                         testing::Values(Reader{"encrypted_reply", "corpus_reply", corvaneFuzzEncryptedReply},
                                         Reader{"translation_answer", "corpus_translation",
                                                corvaneFuzzTranslationAnswer},
                                         Reader{"feedback_answer", "corpus_feedback", corvaneFuzzFeedbackAnswer},
                                         Reader{"messages", "corpus_message", corvaneFuzzMessage},
                                         Reader{"start_url", "corpus_starturl", corvaneFuzzStartUrl},
                                         Reader{"edge_receive", "corpus_edgereceive", corvaneFuzzEdgeReceive}),
                         [](const testing::TestParamInfo<Reader>& info) { return std::string(info.param.name); });

} // namespace
