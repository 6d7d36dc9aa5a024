// What a session leaves in the player's log and at the operator's log service, driven
// through the exports on the real streaming library against the stand-in cloud and
// the stand-in operator web service: no password, token, certificate or key in any
// form, at the most detailed log level and at Info; and each statistics text under
// the user of the session that made it, however late it goes out.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

// The service's headers come before Xlib's, whose macros (None) clash with them.
#include "service_fixture.h"
#include "NimboPlayerSDK.h"
#include "cloud_double.h"
#include "cloud_fake.h"
#include "exports_fixture.h"
#include "library_object.h"
#include "process_log.h"
#include "log_service.h"
#include "support/time_bounds.h"
#include "test_bytes.h"
#include "url_encode.h"

namespace {

using exportstest::param;
using exportstest::reportValue;
using exportstest::RequestLog;

std::string base64(const std::string& text) {
    static const char digits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    size_t i = 0;
    for (; i + 2 < text.size(); i += 3) {
        const unsigned v =
            unsigned(uint8_t(text[i])) << 16 | unsigned(uint8_t(text[i + 1])) << 8 | uint8_t(text[i + 2]);
        for (int shift : {18, 12, 6, 0})
            out += digits[(v >> shift) & 63];
    }
    if (i < text.size()) {
        unsigned v = unsigned(uint8_t(text[i])) << 16;
        if (i + 1 < text.size())
            v |= unsigned(uint8_t(text[i + 1])) << 8;
        out += digits[(v >> 18) & 63];
        out += digits[(v >> 12) & 63];
        out += i + 1 < text.size() ? digits[(v >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

std::string joinedHex(const std::string& text, bool upper) {
    const char* digits = upper ? "0123456789ABCDEF" : "0123456789abcdef";
    std::string out;
    for (unsigned char c : text) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

// Every form in which a value could show: as it is, %-encoded as the start URL
// carries it (also with upper-case escapes, and escaped once more as a report's
// value is), in base64, and in hex as the frame dumps write bytes (and joined, in
// either case); the encodings of the %-encoded form as well, which is what the
// access frames carry.
std::vector<std::string> formsOf(const std::string& value) {
    const std::string encoded = nimbo::sdk::UrlEncode(value);
    std::string upperEscapes = encoded;
    for (size_t at = upperEscapes.find('%'); at != std::string::npos; at = upperEscapes.find('%', at + 1))
        for (size_t k = at + 1; k < at + 3 && k < upperEscapes.size(); ++k)
            upperEscapes[k] = char(std::toupper(static_cast<unsigned char>(upperEscapes[k])));
    std::vector<std::string> forms = {upperEscapes, nimbo::sdk::UrlEncode(encoded)};
    for (const std::string& text : {value, encoded}) {
        forms.push_back(text);
        forms.push_back(base64(text));
        forms.push_back(corvanetest::hex(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
        forms.push_back(joinedHex(text, true));
        forms.push_back(joinedHex(text, false));
    }
    return forms;
}

// The start parameters whose values are secrets, each with a value of its own that
// %-encoding changes. "Password" keys the challenge: the stand-in knows it, so it
// stays plain.
struct SecretParameter {
    const char* name;
    const char* value;
};
const SecretParameter kSecrets[] = {
    {"AccessToken", "acc Tk/7+QzA1"},  {"SessionToken", "ses Tk/8+RyB2"},  {"token", "tok Tk/9+SxC3"},
    {"Passwd", "pwd Pw/1+TwD4"},       {"password", "pas Pw/2+UvE5"},      {"Password", "Pw3VuF6kqaZ"},
    {"PlayToken", "ply Tk/4+VtG7"},    {"UserToken", "usr Tk/5+WsH8"},     {"ClientCert", "crt Ce/6+XrI9"},
    {"AppSecretKey", "key Ky/7+YqJ0"}, {"refresh_token", "rfr Tk/8+ZpK1"}, {"Pin", "pin Pn/1+BnM3"},
    {"UserCredential", "crd Cr/2+CmN4"}, {"tokenValue", "tkv Tk/3+DlO5"},
};
// A back URL whose own query carries a token.
constexpr const char* kBackToken = "bck Tk/9+AoL2";
// A back URL the host escaped already (the SDK escapes it once more); its token is the
// same text in every escaped form.
constexpr const char* kEscapedBackToken = "S15coreBk2";
// The certificate the stand-in access server issues.
constexpr const char* kCertHex = "ce27ce27c0de5ec2e7da7a11feedf00d0bad1dea";

// The operator web service with statistics and delay reports on, and its log path
// answering with `logReply`.
Json::Value reportingScenario(const Json::Value& logReply) {
    Json::Value entries(Json::arrayValue);
    entries.append(servicetest::configEntry("upload_statis_data", 1));
    entries.append(servicetest::configEntry("upload_net_ability", 1));
    entries.append(servicetest::configEntry("rtt_upload_interval", 1));
    Json::Value scenario = servicetest::standardScenario(entries, Json::Value(Json::arrayValue));
    scenario[servicetest::kLogPath] = operatorweb::replies({logReply});
    return scenario;
}

Json::Value codeZero() {
    Json::Value ok(Json::objectValue);
    ok["Code"] = 0;
    return operatorweb::jsonReply(ok);
}

// The statistics texts the log service received, each with the user its envelope named.
struct StatisRequest {
    std::string userId;
    std::string content;
};
std::vector<StatisRequest> statisRequests(const std::vector<operatorweb::Request>& requests, size_t from = 0) {
    std::vector<StatisRequest> out;
    for (size_t i = from; i < requests.size(); ++i)
        if (requests[i].path == servicetest::kLogPath && requests[i].json["type"] == "statis")
            out.push_back({requests[i].json["userID"].asString(), requests[i].json["content"].asString()});
    return out;
}

class SessionLogAndReports : public exportstest::HostFixture {
protected:
    void SetUp() override {
        HostFixture::SetUp();
        clouddouble::resetHost();
        exportstest::useBriefQueueService();
    }
    void TearDown() override {
        HostFixture::TearDown();
        nimbo::sdk::library().queueService->Stop();
        setLogLevel(nimbo::sdk::Library::kDefaultLogLevel, nimbo::sdk::Library::kDefaultReportLevel,
                    exportstest::logDir());
    }
    void initAt(operatorweb::OperatorWeb& web) {
        ASSERT_EQ(initNimboSDK(web.baseUrl().c_str(), "0x22011003", "tenant-1"), 0);
        ASSERT_TRUE(testsupport::waitUntil(
            [] { return nimbo::sdk::library().queueService->state() == nimbo::sdk::kServiceWaiting; }));
    }
    // Starts a session of `user` at the stand-in cloud and waits for its edge login.
    void start(corvanetest::CloudFake& cloud, const std::string& user, std::vector<PlayURLParam> params) {
        ASSERT_EQ(Nimbo_prepare(render, top), 0);
        ASSERT_EQ(Nimbo_setMessageCallback(0, clouddouble::onError, clouddouble::onInfo, nullptr), 0);
        const std::string access = "127.0.0.1:" + std::to_string(cloud.accessPort());
        ASSERT_EQ(Nimbo_start(access.c_str(), "app-1", user.c_str(), params.data(), int(params.size())), 0);
        EXPECT_EQ(cloud.line("connected edge"), "connected edge");
    }
};

class SecretsOfASession : public SessionLogAndReports, public testing::WithParamInterface<int> {};

TEST_P(SecretsOfASession, NoSecretReachesTheLogOrTheLogService) {
    const int level = GetParam();
    ASSERT_EQ(setLogLevel(level, level, exportstest::logDir()), 0);
    operatorweb::OperatorWeb web(reportingScenario(codeZero()));
    initAt(web);
    RequestLog requests(web);

    corvanetest::CloudFake cloud({"--password", "Pw3VuF6kqaZ", "--cert", kCertHex});
    std::vector<PlayURLParam> params = {param("Resolution", "1280x720"), param("Game", "g-1")};
    for (const SecretParameter& s : kSecrets)
        params.push_back(param(s.name, s.value));
    const std::string back = std::string("http://127.0.0.1:9/back?token=") + kBackToken + "&from=player";
    params.push_back(param("ExitBack", back.c_str()));
    const std::string escapedBack = std::string("http%3A%2F%2F127.0.0.1%3A9%2Fb%3FAccessToken%3D") +
                                    kEscapedBackToken + "%26y%3D2";
    params.push_back(param("MenuBack", escapedBack.c_str()));
    start(cloud, "user-1", params);
    EXPECT_EQ(cloud.seenStartingWith("check access 0003 cert ok"), 1);
    // The session's first statistics text, which quotes its start URL.
    ASSERT_TRUE(testsupport::waitUntil([&] {
        for (const StatisRequest& r : statisRequests(requests.requests()))
            if (reportValue(r.content, "starturl").find("NimboCloud") == 0)
                return true;
        return false;
    })) << "no statistics text with the start URL";
    EXPECT_EQ(Nimbo_stop(), 0);

    const std::string log = exportstest::logText();
    std::string received;
    for (const operatorweb::Request& r : requests.requests())
        received += r.path + " " + r.body + "\n";
    // The texts that quote the URL or its query are there, with the values blanked.
    EXPECT_NE(received.find("AccessToken%3d***%26SessionToken%3d***"), std::string::npos) << received;
    EXPECT_NE(log.find("login info is NimboCloud://"), std::string::npos);
    EXPECT_NE(log.find("&AccessToken=***&SessionToken=***&token=***&Passwd=***"), std::string::npos)
        << "no masked \"login info is\" line";
    if (level == 0) {
        EXPECT_NE(log.find("Terminal center msg: "), std::string::npos) << "no frame dumps";
        EXPECT_NE(log.find("CertData: 20 bytes"), std::string::npos);
        EXPECT_NE(log.find("<CertData: 20 bytes>"), std::string::npos);
    }

    std::vector<std::pair<std::string, std::string>> secrets;
    for (const SecretParameter& s : kSecrets)
        secrets.emplace_back(s.name, s.value);
    secrets.emplace_back("back URL token", kBackToken);
    secrets.emplace_back("escaped back URL token", kEscapedBackToken);
    const std::vector<uint8_t> cert = corvanetest::bytes(kCertHex);
    secrets.emplace_back("CertData", std::string(cert.begin(), cert.end()));
    for (const auto& [name, value] : secrets)
        for (const std::string& form : formsOf(value)) {
            const size_t inLog = log.find(form);
            EXPECT_EQ(inLog, std::string::npos)
                << name << " as \"" << form
                << "\" in the log: " << log.substr(inLog == std::string::npos ? 0 : log.rfind('\n', inLog) + 1, 300);
            EXPECT_EQ(received.find(form), std::string::npos) << name << " as \"" << form << "\" at the log service";
        }
    EXPECT_EQ(clouddouble::host().errors, std::vector<std::string>{});
}

// 0: every field and frame dump; 2: Info, where the start URL is logged.
INSTANTIATE_TEST_SUITE_P(Levels, SecretsOfASession, testing::Values(0, 2),
                         [](const testing::TestParamInfo<int>& info) { return "level" + std::to_string(info.param); });

// The log service takes nothing until the second user's session plays: the first
// session's statistics texts (its start and its end) go out while the second user's
// session is the current one, and still under the first user.
TEST_F(SessionLogAndReports, AStatisticsTextGoesOutUnderTheUserOfItsSession) {
    Json::Value empty(Json::objectValue);
    empty["raw"] = "";
    operatorweb::OperatorWeb web(reportingScenario(empty));
    initAt(web);
    RequestLog requests(web);
    auto sentFor = [&](const std::string& user, size_t from) {
        for (const StatisRequest& r : statisRequests(requests.requests(), from))
            if (reportValue(r.content, "user_code") == user)
                return true;
        return false;
    };

    {
        corvanetest::CloudFake cloud(std::vector<std::string>{});
        start(cloud, "user-a", {param("Resolution", "1280x720")});
        ASSERT_TRUE(testsupport::waitUntil([&] { return sentFor("user-a", 0); })) << "no text of the first session";
        EXPECT_EQ(Nimbo_stop(), 0);
    }
    corvanetest::CloudFake cloud(std::vector<std::string>{});
    start(cloud, "user-b", {param("Resolution", "1280x720")});
    const size_t secondPlays = requests.requests().size();
    web.setScenario(reportingScenario(codeZero()));
    // The first session's texts are tried again, and taken, while the second plays.
    ASSERT_TRUE(testsupport::waitUntil([&] { return sentFor("user-a", secondPlays) && sentFor("user-b", 0); }));
    EXPECT_EQ(Nimbo_stop(), 0);

    const std::vector<StatisRequest> sent = statisRequests(requests.requests());
    for (const StatisRequest& r : sent)
        EXPECT_EQ(r.userId, reportValue(r.content, "user_code")) << r.content;
    EXPECT_TRUE(clouddouble::host().errors.empty());
}

} // namespace
