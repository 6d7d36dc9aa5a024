// The access exchange driven through the single-instance API against the stand-in
// cloud (tests/fakes/cloud), which checks the requests with its own codec and prints
// what it received. The player's view: notifications through the session hooks, and
// the log.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "corvane/core/cloud_api.h"
#include "corvane/core/cloud_instance.h"
#include "porting_probe.h"
#include "cloud_session_fixture.h"
#include "support/fake_peer.h"
#include "test_bytes.h"
#include "support/time_bounds.h"

using testsupport::waitUntil;

namespace {

using corvanetest::accessFailure;
using corvanetest::hex8;
using corvanetest::linesContaining;
using testsupport::FakePeer;
using namespace std::chrono_literals;

// Lowercase hex, the form the fake prints after "recv access ".
std::string hex(const std::string& text) { return corvanetest::lowerHex(text); }

// Writes the low bytes of v, most significant first: be(2, 2) gives 00 02 and be(0x22011002, 4)
// gives 22 01 10 02.
std::string be(uint32_t v, int bytes) {
    std::string s;
    for (int i = bytes - 1; i >= 0; --i)
        s += static_cast<char>(v >> (8 * i) & 0xFF);
    return s;
}

// A tag byte, a two-byte big-endian length, then the value. For example, desc(0x23,
// "ServiceGroupID=42") is 1+2+17 = 20 bytes.
std::string desc(uint8_t tag, const std::string& value) {
    return std::string(1, static_cast<char>(tag)) + be(static_cast<uint32_t>(value.size()), 2) + value;
}

// CRC-32/MPEG-2, written apart from the library's.
uint32_t crc(const std::string& data) {
    // Starts from all ones and uses polynomial 0x04C11DB7, shifting left with no reflection and no
    // final XOR; these are the CRC-32/MPEG-2 parameters.
    uint32_t c = 0xFFFFFFFF;
    for (unsigned char b : data) {
        // Each byte enters at the top; each of the eight shifts then XORs in the polynomial when
        // the bit shifted out was set.
        c ^= uint32_t(b) << 24;
        for (int i = 0; i < 8; ++i)
            c = c & 0x80000000u ? c << 1 ^ 0x04C11DB7u : c << 1;
    }
    return c;
}

// The exact JSON that the notify hook receives, including the space before the closing brace;
// sawNotice compares whole strings.
const char* const kSessionNotice =
    "{\"scene_code\":\"0x1005\",\"content_code\":\"0x00001025\",\"prompt_code\":\"\",\"action\":\"Show\","
    "\"ext_info\":\"5e55104e00000001\" }";

class AccessAgainstFakeCloud : public corvanetest::CloudSessionTest {
protected:
    void startCloud(const std::vector<std::string>& args) { fake = std::make_unique<FakePeer>("fake_cloud", args); }
    std::string url(const std::string& query) {
        return "NimboCloud://127.0.0.1:" + std::to_string(fake->port()) + "?" + query;
    }
    // Reads the fake's lines until one starts with prefix; all lines read are kept.
    std::string lineStarting(const std::string& prefix) {
        // Lines read by earlier calls are searched first, so asking again for one of them does not
        // wait.
        for (const auto& l : seen)
            if (l.rfind(prefix, 0) == 0)
                return l;
        // The deadline bounds the whole search; a 500 ms read that returns nothing just loops
        // until the deadline.
        const auto deadline = std::chrono::steady_clock::now() + testsupport::waitBound();
        while (std::chrono::steady_clock::now() < deadline) {
            auto line = fake->readLine(500ms);
            if (!line)
                continue;
            seen.push_back(*line);
            if (line->rfind(prefix, 0) == 0)
                return *line;
        }
        // On time-out the result is empty, which the tests check with empty().
        return "";
    }
    bool sawNotice(const std::string& text) {
        // Polls the probe's list of notifications until one equals text exactly, or the wait bound
        // runs out.
        return waitUntil([&] {
            auto n = probe::notified();
            return std::find(n.begin(), n.end(), text) != n.end();
        });
    }

    std::unique_ptr<FakePeer> fake;
    std::vector<std::string> seen;
};

TEST_F(AccessAgainstFakeCloud, FirstFrameCarriesTheQueryWithoutTheRemovedKeysAndNoSecretReachesTheLog) {
    startCloud({});
    // Report level 0: every field dump is printed too.
    ASSERT_EQ(Cloud_DebugSet("termtype:0x22011002;reportlevel:0;"), 0);
    // The start query also holds ServiceGroupID and ClientType, which must not appear in the query
    // that is sent.
    ASSERT_EQ(Cloud_Start(url("UserID=user1&ServiceGroupID=42&ClientType=pc&UserToken=tok-secret&"
                              "PlayToken=play-secret&Other=x")
                              .c_str()),
              0u);

    // The sent query keeps the other keys in their order and appends CorvaneVersion at the end.
    const std::string query =
        "UserID=user1&UserToken=tok-secret&PlayToken=play-secret&Other=x&CorvaneVersion=1.4.4.9300";
    // The body descriptors in order: descriptor 0x21 is 132 zero bytes, descriptor 0x22 begins
    // with the terminal type set by DebugSet and then the query, and ServiceGroupID moves to its
    // own descriptor 0x23.
    const std::string body = desc(1, be(2, 2)) + desc(0x24, be(0, 4)) + desc(0x21, std::string(132, '\0')) +
                             desc(0x22, be(0x22011002, 4) + query) + desc(0x23, "ServiceGroupID=42");
    // The CRC covers the body only, and its descriptor comes before the body in the frame.
    const std::string cipher = desc(2, be(crc(body), 4)) + desc(7, be(2, 2));
    // Three fixed header bytes, a four-byte length equal to cipher plus body plus 4, a four-byte
    // cipher length, then the cipher part and the body.
    const std::string frame = std::string("\x33\x13\x01", 3) + be(uint32_t(cipher.size() + body.size() + 4), 4) +
                              be(uint32_t(cipher.size()), 4) + cipher + body;
    // Without a password the first frame is the certificate request (0002). It is compared whole,
    // so any change in field order, length or padding fails here.
    EXPECT_EQ(lineStarting("recv access "), "recv access " + hex(frame));
    EXPECT_EQ(lineStarting("check access 0002 crc "), "check access 0002 crc ok");

    // The access request follows with the certificate; the hand-over to the edge ends the exchange.
    EXPECT_EQ(lineStarting("check access 0003 cert "), "check access 0003 cert ok");
    EXPECT_TRUE(sawNotice(kSessionNotice));
    EXPECT_TRUE(waitUntil([&] { return Cloud_GetStatus(instance) == CLOUD_STATUS_RUNNING; }));
    EXPECT_FALSE(lineStarting("closed access").empty());

    // The logged query shows both tokens as *** and, like the frame, leaves out ServiceGroupID and
    // ClientType.
    EXPECT_EQ(linesContaining("Cloud User info: UserID=user1&UserToken=***&PlayToken=***&Other=x&CorvaneVersion="
                              "1.4.4.9300\n"),
              1);
    EXPECT_EQ(linesContaining("No need UserToken in unencrypt version!"), 1);
    // Neither as text nor as the hex of a field dump.
    for (const char* secret : {"tok-secret", "play-secret", "74 6F 6B 2D", "70 6C 61 79 2D"})
        EXPECT_EQ(linesContaining(secret), 0) << secret;
    // The access frame writer dumps each of the two requests once, whole.
    EXPECT_EQ(linesContaining("Center request: 33 13 01 "), 2);
}

TEST_F(AccessAgainstFakeCloud, APasswordRunsTheChallengeAndTheFakeAcceptsTheMacPassword) {
    // The fake expects this password and returns this session id, which is the same id as in
    // kSessionNotice.
    startCloud({"--password", "pw-secret", "--session-id", "5e55104e00000001"});
    ASSERT_EQ(Cloud_Start(url("UserID=u7&Password=pw-secret&Game=9").c_str()), 0u);

    // With a password the first frame is the challenge request.
    const std::string challenge = lineStarting("recv access ");
    // Password removed from the middle of the query, with its "&".
    EXPECT_NE(challenge.find(hex("UserID=u7&Game=9&CorvaneVersion=1.4.4.9300")), std::string::npos);
    EXPECT_EQ(lineStarting("check access 0001 crc "), "check access 0001 crc ok");
    // The user id reaches the fake inside the certificate request.
    EXPECT_EQ(lineStarting("check access 0002 userid "), "check access 0002 userid u7");
    EXPECT_EQ(lineStarting("check access 0002 hmac "), "check access 0002 hmac ok");
    EXPECT_EQ(lineStarting("check access 0002 challenge "), "check access 0002 challenge ok");
    EXPECT_EQ(lineStarting("check access 0003 cert "), "check access 0003 cert ok");

    // The session id reaches the player with the notice's exact text.
    EXPECT_TRUE(sawNotice(kSessionNotice));
    EXPECT_TRUE(waitUntil([&] { return session.saw({"0x1005", "0x00001025", "", "Show", "5e55104e00000001"}); }));
    EXPECT_TRUE(waitUntil([&] { return Cloud_GetStatus(instance) == CLOUD_STATUS_RUNNING; }));
    // certLen 20 and the set session flag show the certificate and access replies were stored.
    EXPECT_EQ(instance->access.hasSessionId, 1u);
    EXPECT_EQ(instance->access.certLen, 20u); // the fake's default certificate
    EXPECT_EQ(linesContaining("pw-secret"), 0);
}

TEST_F(AccessAgainstFakeCloud, AWrongPasswordIsRefusedByTheServer) {
    // On a bad MAC the fake refuses with this code.
    startCloud({"--password", "pw-secret", "--check-fail-code", "0x33170009"});
    ASSERT_EQ(Cloud_Start(url("UserID=u7&Password=not-it").c_str()), 0u);
    // The fake computes the MAC from its own password, so a different one fails its check.
    EXPECT_EQ(lineStarting("check access 0002 hmac "), "check access 0002 hmac bad");
    // A refusal's style is its own: 0, so a dialog without a button.
    EXPECT_TRUE(waitUntil([&] { return session.saw(accessFailure(0x33170009, 0, "Zero")); }));
    EXPECT_EQ(Cloud_GetStatus(instance), CLOUD_STATUS_FAILED);
}

TEST_F(AccessAgainstFakeCloud, ASilentServerGivesTheReceiveTimeOutAfterTheConfiguredRounds) {
    startCloud({"--on", "cert=silent"});
    // A 1000 ms receive time-out, used by the read waits counted below.
    ASSERT_EQ(Cloud_DebugSet("receivetimeout:1000;"), 0);
    ASSERT_EQ(Cloud_Start(url("UserID=u").c_str()), 0u);
    ASSERT_TRUE(waitUntil([&] { return session.saw(accessFailure(0x701224, 0x03080100, "One")); }));
    EXPECT_EQ(Cloud_GetStatus(instance), CLOUD_STATUS_FAILED);
    EXPECT_EQ(linesContaining("TerminalGetCert()-->Error! Socket select error"), 1);
    // The connect waits a third of its own 10,000 ms, whatever the receive time-out;
    // then five read waits of 200 ms.
    auto waits = probe::selectTimeouts();
    // 10,000 / 3 rounds down to 3333. No wait is 333, which is what a third of the 1000 ms receive
    // time-out would give.
    EXPECT_EQ(std::count(waits.begin(), waits.end(), 3333u), 1);
    EXPECT_EQ(std::count(waits.begin(), waits.end(), 333u), 0);
    // Five waits of 200 ms add up to the configured 1000 ms receive time-out.
    EXPECT_EQ(std::count(waits.begin(), waits.end(), 200u), 5);
    // The failure still closes the connection to the fake.
    EXPECT_FALSE(lineStarting("closed access").empty());
}

TEST_F(AccessAgainstFakeCloud, StopDuringTheWaitEndsTheExchangeWithoutAnErrorDialog) {
    startCloud({"--on", "cert=silent"});
    // Far beyond the test's patience: only the stop can end this wait.
    ASSERT_EQ(Cloud_DebugSet("receivetimeout:600000;"), 0);
    ASSERT_EQ(Cloud_Start(url("UserID=u").c_str()), 0u);
    // Waiting until the fake has received the first frame makes the stop land inside the receive
    // wait, not before the request goes out.
    ASSERT_FALSE(lineStarting("recv access ").empty());
    EXPECT_EQ(Cloud_Stop(), 0);
    // Right after the stop returns, the status is idle, not failed.
    EXPECT_EQ(Cloud_GetStatus(instance), CLOUD_STATUS_IDLE);
    EXPECT_FALSE(lineStarting("closed access").empty());
    EXPECT_TRUE(waitUntil([&] { return linesContaining("Stop GetCert by Stop NetTest!") == 1; }));
    EXPECT_FALSE(session.sawContent(hex8(0x701224)));
    // Checked again after waiting for the log line, so no failure set later has replaced idle.
    EXPECT_EQ(Cloud_GetStatus(instance), CLOUD_STATUS_IDLE);
}

struct FakeCase {
    const char* name;
    std::vector<std::string> args;
    bool password;
    uint32_t code;
    uint32_t style;
    const char* ext;
};

class FakeReplies : public AccessAgainstFakeCloud, public testing::WithParamInterface<FakeCase> {};

TEST_P(FakeReplies, EachGivesItsDialog) {
    const FakeCase& c = GetParam();
    // The parameter is const, so the fake's arguments are copied before the password option is
    // added.
    std::vector<std::string> args = c.args;
    // The fake is given the same password as the query's Password=p, so the challenge passes and
    // the case fails only where it is meant to.
    if (c.password)
        args.insert(args.end(), {"--password", "p"});
    startCloud(args);
    ASSERT_EQ(Cloud_Start(url(c.password ? "UserID=u&Password=p" : "UserID=u").c_str()), 0u);
    // On failure the hex code is printed, so a failing case shows which code it waited for.
    ASSERT_TRUE(waitUntil([&] { return session.saw(accessFailure(c.code, c.style, c.ext)); })) << hex8(c.code);
    EXPECT_EQ(Cloud_GetStatus(instance), CLOUD_STATUS_FAILED);
    // Every failure, including the refusals and the dropped and reset connections, ends with the
    // connection to the fake closed.
    EXPECT_FALSE(lineStarting("closed access").empty());
}

// The three return-code cases pass the server's own code and style through to the dialog; the
// other cases get the library's own codes with style 0x03080100.
INSTANTIATE_TEST_SUITE_P(
    Table, FakeReplies,
    testing::Values(
        FakeCase{"challenge_return_code",
                 {"--return", "challenge=0x33170001,0x03080100"},
                 true,
                 0x33170001,
                 0x03080100,
                 "One"},
        FakeCase{"cert_return_code_two_buttons",
                 {"--return", "cert=0x33170002,0x01040302"},
                 false,
                 0x33170002,
                 0x01040302,
                 "Two"},
        FakeCase{"access_return_code_no_button",
                 {"--return", "access=0x33170003,0x01070000"},
                 false,
                 0x33170003,
                 0x01070000,
                 "Zero"},
        FakeCase{"challenge_wrong_protocol", {"--on", "challenge=wrong-protocol"}, true, 0x701101, 0x03080100, "One"},
        FakeCase{"cert_wrong_version", {"--on", "cert=wrong-version"}, false, 0x701201, 0x03080100, "One"},
        FakeCase{"access_wrong_protocol", {"--on", "access=wrong-protocol"}, false, 0x701301, 0x03080100, "One"},
        FakeCase{
            "challenge_without_response_tag", {"--on", "challenge=no-response-tag"}, true, 0x701102, 0x03080100, "One"},
        FakeCase{"cert_without_response_tag", {"--on", "cert=no-response-tag"}, false, 0x701202, 0x03080100, "One"},
        FakeCase{"access_without_response_tag", {"--on", "access=no-response-tag"}, false, 0x701302, 0x03080100, "One"},
        FakeCase{"challenge_dropped", {"--on", "challenge=drop"}, true, 0x701126, 0x03080100, "One"},
        FakeCase{"cert_reset", {"--on", "cert=reset"}, false, 0x701226, 0x03080100, "One"},
        // An answer in two pieces, and the network test, end with the application
        // running instead (tests/corvane/session_start_test.cpp).
        FakeCase{"access_dropped", {"--on", "access=drop"}, false, 0x701326, 0x03080100, "One"}),
    [](const testing::TestParamInfo<FakeCase>& info) { return std::string(info.param.name); });

} // namespace
