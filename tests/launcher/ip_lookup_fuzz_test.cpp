// The IP-lookup answer's reading over its seed corpus and mutations of it, so the
// ordinary build (without libFuzzer) still drives it through hostile input.
#include "ip_lookup_fuzz_body.h"
#include "update_reply.h"

#include <gtest/gtest.h>

#include "support/fuzz_corpus_test.h"

namespace {

TEST(IpLookupFuzz, SeedCorpusAndMutationsReadConsistently) {
    const auto seeds = testsupport::loadCorpus(IP_LOOKUP_CORPUS_DIR);
    ASSERT_GE(seeds.size(), 6u);
    testsupport::expectSeedsAndMutationsHold(seeds, ipLookupFuzzOnce, testsupport::Mutation::Json);
}

TEST(IpLookupFuzz, AnswersAsTheServiceGivesThem) {
    const struct {
        const char* name;
        QByteArray body;
        const char* ip;
    } cases[] = {
        {"with its line feed", "{\"ip\":\"203.0.113.7\"}\n", "203.0.113.7"},
        {"with more members", R"({"ip":"198.51.100.23","pro":"x","city":"y","region":""})", "198.51.100.23"},
        {"cut at a NUL byte", QByteArray("{\"ip\":\"192.0.2.1\"}\0trailing", 27), "192.0.2.1"},
        {"a number", R"({"ip":12345})", ""},
        {"no object", R"(["203.0.113.7"])", ""},
        {"an error page", "<html>busy</html>\n", ""},
        {"empty", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(nimbo::ipFromLookupText(nimbo::ipLookupText(nimbo::textUpToNul(c.body))), QString::fromUtf8(c.ip));
    }
}

} // namespace
