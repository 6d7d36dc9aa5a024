// The access exchange in encrypted mode against the stand-in access server, which
// holds its own RSA key pair and checks the wrapped key, the enciphered bodies and the
// counter with its own code (tests/fakes/cloud/access_crypto.cpp).
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "cloud_fake.h"
#include "cloud_session_fixture.h"
#include "corvane/core/cloud_api.h"
#include "porting_probe.h"
#include "test_bytes.h"
#include "support/time_bounds.h"

using testsupport::waitUntil;

namespace {

using corvanetest::accessFailure;
using namespace std::chrono_literals;

std::string shown(const std::vector<corvanetest::Notice>& notices) {
    std::string out;
    for (const auto& n : notices)
        out += "{" + n.scene + " " + n.content + " " + n.prompt + " " + n.action + " " + n.extra + "} ";
    return out;
}

class EncryptedAccess : public corvanetest::CloudSessionTest {
protected:
    void TearDown() override {
        corvanetest::CloudSessionTest::TearDown();
        unsetenv("NIMBO_ACCESS_PUBLIC_KEY");
        unsetenv("NIMBO_ACCESS_KEY_ID");
    }
    // Starts the stand-in in encrypted mode and gives the library its public key, which
    // it prints before its edge line.
    void startCloud(std::vector<std::string> args, bool provisionKey = true) {
        args.insert(args.end(), {"--encrypt", "1"});
        cloud = std::make_unique<corvanetest::CloudFake>(args);
        const auto keys = linesStarting("access-key ");
        ASSERT_EQ(keys.size(), 1u);
        const std::string key = keys[0].substr(keys[0].find(' ') + 1);
        ASSERT_EQ(key.size(), 256u);
        if (provisionKey)
            setenv("NIMBO_ACCESS_PUBLIC_KEY", key.c_str(), 1);
        ASSERT_EQ(Cloud_DebugSet("encrypt:1;"), 0);
    }
    std::string url(const std::string& query) {
        return "NimboCloud://127.0.0.1:" + std::to_string(cloud->accessPort()) + "?" + query;
    }
    std::string lineStarting(const std::string& prefix) { return cloud->line(prefix); }
    std::vector<std::string> linesStarting(const std::string& prefix) const {
        std::vector<std::string> out;
        for (const auto& l : cloud->seen())
            if (l.rfind(prefix, 0) == 0)
                out.push_back(l);
        return out;
    }

    std::unique_ptr<corvanetest::CloudFake> cloud;
};

TEST_F(EncryptedAccess, AWholeExchangeReachesTheEdgeWithEveryKeyAndCheckAccepted) {
    startCloud({"--password", "pw-secret"});
    ASSERT_EQ(Cloud_Start(url("UserID=u9&Password=pw-secret&UserToken=tok-secret&Game=3").c_str()), 0u);

    // Encrypted mode always runs the challenge, in plain with its CRC.
    EXPECT_EQ(lineStarting("check access 0001 crc "), "check access 0001 crc ok");
    EXPECT_EQ(lineStarting("check access 0002 keyid "), "check access 0002 keyid ok");
    EXPECT_EQ(lineStarting("check access 0002 wrap "), "check access 0002 wrap ok");
    EXPECT_EQ(lineStarting("check access 0002 keycheck "), "check access 0002 keycheck ok");
    EXPECT_EQ(lineStarting("check access 0002 publickey "), "check access 0002 publickey ok");
    // The MacPassword is over the plain body, which the stand-in deciphered first.
    EXPECT_EQ(lineStarting("check access 0002 hmac "), "check access 0002 hmac ok");
    EXPECT_EQ(lineStarting("check access 0003 counter "), "check access 0003 counter ok");
    EXPECT_EQ(lineStarting("check access 0003 cert "), "check access 0003 cert ok");
    // The replies were deciphered: the session id and the edge list came through.
    EXPECT_TRUE(waitUntil([&] { return session.saw({"0x1005", "0x00001025", "", "Show", "5e55104e00000001"}); }));
    EXPECT_TRUE(waitUntil([&] { return Cloud_GetStatus(instance) == CLOUD_STATUS_RUNNING; }));
    EXPECT_EQ(instance->access.certLen, 20u);

    // On the wire the query is plain only in the challenge; the certificate and access
    // requests carry it enciphered.
    const auto frames = linesStarting("recv access ");
    ASSERT_EQ(frames.size(), 3u);
    const std::string query = corvanetest::lowerHex("UserID=u9&UserToken=tok-secret&Game=3");
    EXPECT_NE(frames[0].find(query), std::string::npos);
    EXPECT_EQ(frames[1].find(query), std::string::npos);
    EXPECT_EQ(frames[2].find(corvanetest::lowerHex(std::string("\xce\x27\xce\x27", 4))), std::string::npos);
    EXPECT_EQ(corvanetest::linesContaining("pw-secret"), 0);
    EXPECT_EQ(corvanetest::linesContaining("tok-secret"), 0);
}

struct Refusal {
    const char* name;
    std::vector<std::string> args;
    uint32_t code;
    uint32_t style = 0x03080100;
    const char* buttons = "One";
};

class EncryptedRefusals : public EncryptedAccess, public testing::WithParamInterface<Refusal> {};

// A reply that does not carry its wrapped key never passes for success, even with a
// CRC MAC that matches; a plain one that refuses ends the start with the server's own
// code and style. A key wrapped under another terminal's id is refused.
TEST_P(EncryptedRefusals, EndTheStartWithTheirCode) {
    const Refusal& r = GetParam();
    startCloud(r.args);
    ASSERT_EQ(Cloud_Start(url("UserID=u&UserToken=t").c_str()), 0u);
    ASSERT_TRUE(waitUntil([&] { return session.saw(accessFailure(r.code, r.style, r.buttons)); }))
        << corvanetest::hex8(r.code) << " not in " << shown(session.notices());
    EXPECT_EQ(Cloud_GetStatus(instance), CLOUD_STATUS_FAILED);
    EXPECT_FALSE(instance->access.hasSessionId);
    EXPECT_FALSE(lineStarting("closed access").empty());
}

INSTANTIATE_TEST_SUITE_P(
    Table, EncryptedRefusals,
    testing::Values(Refusal{"cert_without_key_block", {"--on", "cert=no-key-block"}, 0x701228},
                    Refusal{"access_without_key_block", {"--on", "access=no-key-block"}, 0x701331},
                    Refusal{"cert_plain_refusal",
                            {"--on", "cert=no-key-block", "--return", "cert=0x33110012,0x03190100"},
                            0x33110012,
                            0x03190100},
                    Refusal{"access_plain_refusal",
                            {"--on", "access=no-key-block", "--return", "access=0x33100014,0x01040302"},
                            0x33100014,
                            0x01040302,
                            "Two"},
                    Refusal{"cert_key_for_another_terminal", {"--on", "cert=wrong-key-id"}, 0x701229},
                    Refusal{"access_key_for_another_terminal", {"--on", "access=wrong-key-id"}, 0x701329}),
    [](const testing::TestParamInfo<Refusal>& info) { return std::string(info.param.name); });

TEST_F(EncryptedAccess, WithoutTheAccessServersKeyNothingIsSentAndTheErrorSaysWhy) {
    startCloud({}, /*provisionKey=*/false);
    ASSERT_EQ(Cloud_Start(url("UserID=u&UserToken=t").c_str()), 0u);
    ASSERT_TRUE(waitUntil([&] { return session.saw(accessFailure(0x701021, 0x03080100, "One")); }));
    EXPECT_EQ(corvanetest::linesContaining("NIMBO_ACCESS_PUBLIC_KEY is not set"), 1);
    EXPECT_EQ(Cloud_GetStatus(instance), CLOUD_STATUS_FAILED);
    cloud->drain(300ms);
    EXPECT_EQ(cloud->seenStartingWith("connected access"), 0);
}

TEST_F(EncryptedAccess, AKeyIdOtherThanTheServersIsRefusedByIt) {
    startCloud({});
    setenv("NIMBO_ACCESS_KEY_ID", "01020304", 1);
    ASSERT_EQ(Cloud_Start(url("UserID=u&UserToken=t").c_str()), 0u);
    EXPECT_EQ(lineStarting("check access 0002 keyid "), "check access 0002 keyid bad");
    // Its refusal comes in plain, without a key for this terminal: the server's code is
    // what the player sees.
    ASSERT_TRUE(waitUntil([&] { return session.saw(accessFailure(0x33170001, 0, "Zero")); }))
        << shown(session.notices());
    EXPECT_EQ(Cloud_GetStatus(instance), CLOUD_STATUS_FAILED);
}

TEST_F(EncryptedAccess, ATokenIsRequired) {
    startCloud({});
    ASSERT_EQ(Cloud_Start(url("UserID=u").c_str()), 0u);
    ASSERT_TRUE(waitUntil([&] { return session.saw(accessFailure(0x701006, 0x03080100, "One")); }));
}

} // namespace
