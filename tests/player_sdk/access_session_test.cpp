// The access exchange as a host runs it: Nimbo_start on the real streaming library
// against the stand-in cloud, with the library's log at its most detailed (log level
// 0, report level 0). What the access server receives of the start parameters, what
// the log file holds of the secrets on the way, and what the host hears when the
// server refuses in plain while the library runs in encrypted mode.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "NimboPlayerSDK.h"
#include "cloud_double.h"
#include "cloud_fake.h"
#include "exports_fixture.h"
#include "process_log.h"
#include "support/time_bounds.h"
#include "test_bytes.h"

namespace {

using exportstest::param;

using exportstest::logDir;
using exportstest::logText;

// The bytes of a frame the stand-in printed as "recv access <hex>".
std::vector<uint8_t> frameOf(const std::string& line) { return corvanetest::bytes(line.substr(line.rfind(' ') + 1)); }

// The MacPassword of a frame's cipher tag 3; empty when it has none.
std::vector<uint8_t> macPasswordOf(const std::vector<uint8_t>& frame) {
    if (frame.size() < 11)
        return {};
    const size_t cipherEnd = 11 + (size_t(frame[7]) << 24 | size_t(frame[8]) << 16 | size_t(frame[9]) << 8 | frame[10]);
    for (size_t at = 11; at + 3 <= cipherEnd && at + 3 <= frame.size();) {
        const size_t length = size_t(frame[at + 1]) << 8 | frame[at + 2];
        if (frame[at] == 3 && at + 4 <= frame.size()) {
            const size_t mac = at + 3 + 1 + frame[at + 3] + 1;
            if (mac + 28 <= frame.size())
                return {frame.begin() + long(mac), frame.begin() + long(mac) + 28};
            return {};
        }
        at += 3 + length;
    }
    return {};
}

std::string upperHex(const std::string& text) {
    return corvanetest::hex(reinterpret_cast<const uint8_t*>(text.data()), text.size());
}

class AccessSession : public exportstest::HostFixture {
protected:
    void SetUp() override {
        HostFixture::SetUp();
        clouddouble::resetHost();
        ASSERT_EQ(setLogLevel(0, 0, logDir()), 0);
        ASSERT_EQ(initNimboSDK("", "0x22011003", "tenant-1"), 0);
        ASSERT_EQ(Nimbo_prepare(render, top), 0);
        ASSERT_EQ(Nimbo_setMessageCallback(0, clouddouble::onError, clouddouble::onInfo, nullptr), 0);
    }
    void TearDown() override {
        HostFixture::TearDown();
        setLogLevel(nimbo::sdk::Library::kDefaultLogLevel, nimbo::sdk::Library::kDefaultReportLevel, logDir());
        unsetenv("NIMBO_ENCRYPT");
        unsetenv("NIMBO_ACCESS_PUBLIC_KEY");
    }
};

// Start parameters are found by their whole names: "OldPassword" is passed on and
// "Password" keys the challenge. No password, token or key reaches the log, neither
// as text nor as dumped bytes; the dumps show where each was left out.
TEST_F(AccessSession, ParametersAreTakenByWholeNamesAndNoSecretReachesTheLog) {
    std::string rootKey;
    for (int i = 0; i < 32; ++i)
        rootKey += "c0ffee42";
    corvanetest::CloudFake cloud({"--password", "pw-SECRET-1", "--root-key", rootKey});
    PlayURLParam params[] = {param("Resolution", "1280x720"), param("OldPassword", "old-x"),
                             param("Password", "pw-SECRET-1"), param("XUserToken", "xtok-SECRET-2"),
                             param("PlayToken", "play-SECRET-3")};
    const std::string access = "127.0.0.1:" + std::to_string(cloud.accessPort());
    ASSERT_EQ(Nimbo_start(access.c_str(), "app-1", "user-1", params, 5), 0);

    const std::string challenge = cloud.line("recv access ");
    EXPECT_EQ(cloud.line("check access 0002 hmac "), "check access 0002 hmac ok");
    EXPECT_EQ(cloud.line("check access 0003 cert "), "check access 0003 cert ok");
    cloud.line("connected edge");
    // The query goes on without the password, with the longer keys untouched.
    EXPECT_NE(challenge.find(corvanetest::lowerHex("&OldPassword=old-x&")), std::string::npos) << challenge;
    EXPECT_EQ(challenge.find(corvanetest::lowerHex("pw-SECRET-1")), std::string::npos) << challenge;
    std::vector<uint8_t> macPassword;
    for (const auto& l : cloud.seen())
        if (l.rfind("recv access ", 0) == 0 && macPassword.empty())
            macPassword = macPasswordOf(frameOf(l));
    ASSERT_EQ(macPassword.size(), 28u);
    EXPECT_EQ(Nimbo_stop(), 0);

    const std::string text = logText();
    ASSERT_NE(text.find("Terminal center msg: "), std::string::npos) << "no frame dumps in the log";
    for (const std::string& shown : {std::string("<MacPassword: 28 bytes>"), std::string("MacPassword: 28 bytes"),
                                     std::string("<RootKey: 128 bytes>"), std::string("RootKey: 128 bytes"),
                                     std::string("<AgreementKey: 128 bytes>"), std::string("AgreementKey: 128 bytes"),
                                     std::string("<UserInfo secret: ")})
        EXPECT_NE(text.find(shown), std::string::npos) << shown;
    // The stand-in's agreement key is the bytes 0 to 127 (its certificate holds 0 to 15).
    const std::vector<uint8_t> agreementPart = corvanetest::bytes("101112131415161718191a1b1c1d1e1f");
    const std::vector<std::string> secrets = {
        "pw-SECRET-1",
        "xtok-SECRET-2",
        "play-SECRET-3",
        upperHex("pw-SECRET-1"),
        upperHex("xtok-SECRET-2"),
        upperHex("play-SECRET-3"),
        upperHex("old-x"),
        "C0 FF EE 42 C0 FF EE 42",
        corvanetest::hex(agreementPart),
        corvanetest::hex(macPassword.data(), 8),
    };
    for (const std::string& secret : secrets) {
        const size_t at = text.find(secret);
        EXPECT_EQ(at, std::string::npos) << secret << " in: "
                                         << text.substr(at == std::string::npos ? 0 : text.rfind('\n', at) + 1, 400);
    }
}

// In encrypted mode a reply without a wrapped key is never taken for success; a plain
// refusal ends the start with the server's own code, which the host hears once.
TEST_F(AccessSession, APlainRefusalInEncryptedModeReachesTheHostWithTheServersCode) {
    corvanetest::CloudFake cloud(
        {"--encrypt", "1", "--on", "cert=no-key-block", "--return", "cert=0x33110012,0x03190100"});
    std::string key;
    for (const auto& l : cloud.seen())
        if (l.rfind("access-key ", 0) == 0)
            key = l.substr(11);
    ASSERT_EQ(key.size(), 256u);
    setenv("NIMBO_ENCRYPT", "1", 1);
    setenv("NIMBO_ACCESS_PUBLIC_KEY", key.c_str(), 1);
    PlayURLParam params[] = {param("Resolution", "1280x720"), param("UserToken", "tok-1")};
    const std::string access = "127.0.0.1:" + std::to_string(cloud.accessPort());
    ASSERT_EQ(Nimbo_start(access.c_str(), "app-1", "user-1", params, 2), 0);
    EXPECT_EQ(cloud.line("check access 0002 wrap "), "check access 0002 wrap ok");
    ASSERT_TRUE(testsupport::waitUntil([] { return !clouddouble::host().errors.empty(); }));
    EXPECT_EQ(Nimbo_stop(), 0);
    EXPECT_EQ(clouddouble::host().errors, std::vector<std::string>{"0x33110012"});
    EXPECT_EQ(cloud.seenStartingWith("connected edge"), 0);
}

} // namespace
