// Runs the fuzz body over the seed corpus and over deterministic mutations of it, so
// the ordinary build (without libFuzzer) still drives the reader through hostile input.
#include "update_reply_fuzz_body.h"

#include <gtest/gtest.h>

#include "support/fuzz_inputs.h"
#include "update_reply.h"

#include <QJsonObject>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <vector>

namespace {

TEST(UpdateReplyFuzz, SeedCorpusAndMutationsReadConsistently) {
    const auto seeds = testsupport::loadCorpus(UPDATE_REPLY_CORPUS_DIR);
    ASSERT_GE(seeds.size(), 6u);
    for (size_t i = 0; i < seeds.size(); ++i)
        EXPECT_TRUE(updateReplyFuzzOnce(seeds[i].data(), seeds[i].size())) << i;

    std::mt19937 rng(20261213);
    int failures = 0;
    for (int run = 0; run < 4000; ++run) {
        const auto input = testsupport::mutateJson(seeds[run % seeds.size()], rng);
        if (!updateReplyFuzzOnce(input.data(), input.size())) {
            ADD_FAILURE() << "run " << run << ": " << std::string(input.begin(), input.end());
            if (++failures > 5)
                break;
        }
    }
}

// Qt keeps the last of a repeated key; reading such a reply (which makes Qt's own JSON
// reader leak the first value, suppressed for this program) still gives the offer.
TEST(UpdateReplyFuzz, ARepeatedExtIsReadWithItsLastValue) {
    const QByteArray reply = R"({"code":0,"text":"success","ext":{"upgrade_status":0},)"
                             R"("ext":{"upgrade_status":1,"download_url":"https://127.0.0.1:1/p.exe","area_id":3}})";
    QString message;
    QJsonValue ext;
    ASSERT_EQ(nimbo::checkReply(reply, nimbo::kReplyStyleExt, &message, &ext), 0);
    const nimbo::CheckVersionResult r = nimbo::onCheckVersionReply(0, message, ext);
    EXPECT_EQ(r.result, nimbo::RetUpgrade);
    const nimbo::UpdateOffer offer = nimbo::readUpdateOffer(r.result, r.replyText);
    EXPECT_EQ(offer.downloadUrl, QStringLiteral("https://127.0.0.1:1/p.exe"));
    EXPECT_EQ(offer.areaId, 3);
}

} // namespace
