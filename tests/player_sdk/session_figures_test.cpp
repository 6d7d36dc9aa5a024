// What a playing session tells its peers about the stream, driven through the exports
// as a host drives them, on the real streaming library against the stand-in cloud (a
// 1920x1080 stream made by ffmpeg), the stand-in feedback server and the stand-in
// operator web service: the reception figures with the stream's loss, the encoder
// request of a quality level, the stream-information texts and the delay texts that
// the log service receives.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

// The service's headers come before Xlib's, whose macros (None) clash with them.
#include "service_fixture.h"
#include "NimboPlayerSDK.h"
#include "cloud_double.h"
#include "cloud_fake.h"
#include "exports_fixture.h"
#include "library_object.h"
#include "log_service.h"
#include "support/fake_peer.h"
#include "support/temp_dir.h"
#include "support/time_bounds.h"
#include "ts_test_file.h"

namespace {

using exportstest::param;
using exportstest::reportValue;
using exportstest::RequestLog;
using namespace std::chrono_literals;

std::atomic<int> firstPictures{0};
void onFirstPicture() { ++firstPictures; }

// The feedback channel's start control (service 3) for the address given with --address.
const char* const kFeedbackStart = "5a00020301";

class SessionFigures : public exportstest::HostFixture {
protected:
    void SetUp() override {
        HostFixture::SetUp();
        clouddouble::resetHost();
        firstPictures = 0;
        file = corvanetest::makeTsTestFile(folder.path(), 8.0, "1920x1080");
        ASSERT_FALSE(file.bytes.empty()) << "ffmpeg made no stream";
    }
    // Prepares a session with the host's callbacks and starts it at the stand-in cloud.
    void start(corvanetest::CloudFake& cloud, const std::string& user = "user-1") {
        firstPictures = 0;
        ASSERT_EQ(Nimbo_prepare(render, top), 0);
        ASSERT_EQ(Nimbo_setMessageCallback(0, clouddouble::onError, clouddouble::onInfo, onFirstPicture), 0);
        ASSERT_EQ(Nimbo_setPlayStatusSyncInterface(clouddouble::onPlayStatus), 0);
        PlayURLParam params[] = {param("Resolution", "1920x1080")};
        const std::string access = "127.0.0.1:" + std::to_string(cloud.accessPort());
        ASSERT_EQ(Nimbo_start(access.c_str(), "app-1", user.c_str(), params, 1), 0);
        ASSERT_TRUE(testsupport::waitUntil([] { return firstPictures > 0; })) << "no first picture";
    }
    // The next line of a stand-in that matches `pattern` whole.
    static std::string lineMatching(testsupport::FakePeer& peer, const std::regex& pattern,
                                    std::chrono::milliseconds wait = 20s) {
        const auto deadline = std::chrono::steady_clock::now() + wait;
        while (std::chrono::steady_clock::now() < deadline) {
            auto l = peer.readLine(100ms);
            if (l && std::regex_match(*l, pattern))
                return *l;
        }
        return "";
    }
    // The stream's frames of at most 1,316 bytes (seven packets each) up to its middle.
    size_t middleFrame() const { return file.bytes.size() / 1316 / 2; }

    testsupport::TempDir folder;
    corvanetest::TsTestFile file;
};

TEST_F(SessionFigures, TheFeedbackServerHearsTheLossAndTheEncoderRequestAndTheHostReadsTheTexts) {
    testsupport::FakePeer feedback("fake_feedback", {"--nt-duration", "100"});
    corvanetest::CloudFake cloud({"--av", "1", "--stream-file", file.path.string(), "--av-gap",
                                  std::to_string(middleFrame()) + ",5", "--av-timing", "20", "--address",
                                  "3,1,127.0.0.1:" + std::to_string(feedback.port()), "--resources", kFeedbackStart});
    ASSERT_EQ(initNimboSDK("", "0x22011003", "tenant-1"), 0);
    start(cloud);

    // Five SeqNos skipped in the middle of the stream: a report carries exactly that loss.
    const std::string loss =
        lineMatching(feedback, std::regex("recv feedback a2=\\d+,\\d+,\\d+,5( a3=0,1 a4=0,1)?"), 30s);
    EXPECT_FALSE(loss.empty()) << "no reception figures with the gap's loss of 5";

    // Quality level 2 of a 1920x1080 picture: the encoder is asked for 10,000 (no frame
    // rate was set, so only the bit rate goes).
    EXPECT_EQ(Nimbo_change_Screen_Clearity(2), 0);
    EXPECT_EQ(lineMatching(feedback, std::regex("recv feedback ad=.*"), 10s), "recv feedback ad=0,0,0,10000");

    std::vector<std::vector<char>> texts(19, std::vector<char>(NIMBO_STREAM_INFO_TEXT_SIZE, 0));
    char* b[19];
    for (size_t i = 0; i < texts.size(); ++i)
        b[i] = texts[i].data();
    ASSERT_EQ(Nimbo_getStreamPrivateInfo(b[0], b[1], b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11],
                                         b[12], b[13], b[14], b[15], b[16], b[17], b[18]),
              0);
    const std::regex number("\\d+");
    struct Expect {
        int index;
        const char* name;
        std::regex pattern;
    } expected[] = {
        {0, "codec / transport", std::regex("H264 / TCP")},
        {1, "received frames per second", std::regex("[1-9]\\d*")},
        {2, "decoded frames per second", std::regex("[1-9]\\d*")},
        // The stand-in's timing records alternate: with a render rate of 60, and without.
        {3, "render rate", std::regex("60|0")},
        {4, "band", number},
        {5, "width", std::regex("1920")},
        {6, "height", std::regex("1080")},
        // The stand-in's record k: EncodingTime 10 + k, WaitSendingTime 20 + k.
        {7, "encode", std::regex("[1-9]\\d+")},
        {8, "net", number},
        {9, "assembly", number},
        {10, "send", std::regex("[1-9]\\d+")},
        {11, "delay total", std::regex("[1-9]\\d*")},
        {12, "decode", number},
        {13, "queue wait", number},
        {14, "decode interval", number},
        {15, "interval deviation", std::regex("\\d+\\.\\d{3}/\\d+")},
        {16, "render", number},
        {17, "loss (no SRT here)", std::regex("0\\.00")},
        {18, "extension", std::regex("(render \\d+)?")},
    };
    for (const Expect& e : expected) {
        const std::string text = b[e.index];
        EXPECT_TRUE(std::regex_match(text, e.pattern)) << e.name << ": \"" << text << "\"";
    }
    EXPECT_TRUE(clouddouble::host().errors.empty());
}

// The delay texts of a session, with the stand-in operator web service as the log
// service and the library's own queue service.
class SessionDelayTexts : public SessionFigures {
protected:
    void SetUp() override {
        SessionFigures::SetUp();
        exportstest::useBriefQueueService();
    }
    void TearDown() override {
        SessionFigures::TearDown();
        nimbo::sdk::library().queueService->Stop();
    }
};

// Every delay text of the log service's requests, in order.
std::vector<std::string> delayTexts(const std::vector<operatorweb::Request>& requests) {
    std::vector<std::string> out;
    for (const operatorweb::Request& r : requests) {
        if (r.path != servicetest::kLogPath || r.json["type"] != "delay")
            continue;
        std::stringstream content(r.json["content"].asString());
        std::string text;
        while (std::getline(content, text, ';'))
            out.push_back(text);
    }
    return out;
}

TEST_F(SessionDelayTexts, EachStatisticsRecordWhilePlayingBringsADelayTextWithThePicturesFigures) {
    Json::Value entries(Json::arrayValue);
    entries.append(servicetest::configEntry("upload_net_ability", 1));
    entries.append(servicetest::configEntry("rtt_upload_interval", 1));
    operatorweb::OperatorWeb web(servicetest::standardScenario(entries, Json::Value(Json::arrayValue)));
    ASSERT_EQ(initNimboSDK(web.baseUrl().c_str(), "0x22011003", "tenant-1"), 0);
    ASSERT_TRUE(testsupport::waitUntil(
        [] { return nimbo::sdk::library().queueService->state() == nimbo::sdk::kServiceWaiting; }));

    // The service records every request on its output, which must be read as it
    // comes: a full pipe would hold the service, and the library's posts with it.
    std::mutex lock;
    std::vector<operatorweb::Request> requests;
    std::atomic<bool> reading{true};
    std::thread reader([&] {
        while (reading)
            if (auto r = web.next(100ms)) {
                std::lock_guard guard(lock);
                requests.push_back(*r);
            }
    });

    // A timing record every 10 stream frames: each is one statistics callback.
    corvanetest::CloudFake cloud({"--av", "1", "--stream-file", file.path.string(), "--av-timing", "10"});
    start(cloud);
    // The whole stream, then the end of the session sends what is queued; the service
    // recorded that request before it answered it.
    cloud.line("av-done ", testsupport::waitBound() + 20s); // the stream plays at its own pace
    EXPECT_EQ(Nimbo_stop(), 0);
    std::this_thread::sleep_for(500ms);
    reading = false;
    reader.join();

    const std::vector<std::string> texts = delayTexts(requests);
    int withPicture = 0, withFrames = 0, withDecodes = 0;
    for (const std::string& t : texts) {
        if (reportValue(t, "uwidth") != "1920" || reportValue(t, "uheight") != "1080")
            continue;
        ++withPicture;
        withFrames += reportValue(t, "frate") != "0";
        withDecodes += reportValue(t, "decodefrate") != "0";
        // Each text carries the library's figures of its callback.
        EXPECT_NE(reportValue(t, "encode"), "");
        EXPECT_NE(reportValue(t, "sendtime"), "");
    }
    // The texts at the first picture and at the end, and one per statistics callback
    // in between.
    EXPECT_GT(withPicture, 5) << texts.size() << " delay texts";
    EXPECT_GT(withFrames, 0);
    EXPECT_GT(withDecodes, 0);
}

// A log service that answers each request only after 2 s, and two users' sessions one
// right after the other: when a session ends, its sender is still busy with earlier
// texts, so the session's last texts (its end text among them) go out after it has
// ended, the first user's while the second user's session plays. Every delay request
// names the user whose session made each text it carries.
TEST_F(SessionDelayTexts, EachTextGoesOutUnderTheUserOfTheSessionThatMadeIt) {
    Json::Value entries(Json::arrayValue);
    entries.append(servicetest::configEntry("upload_net_ability", 1));
    entries.append(servicetest::configEntry("rtt_upload_interval", 1));
    Json::Value scenario = servicetest::standardScenario(entries, Json::Value(Json::arrayValue));
    Json::Value ok(Json::objectValue);
    ok["Code"] = 0;
    Json::Value slow = operatorweb::jsonReply(ok);
    slow["delayMs"] = 2000;
    scenario[servicetest::kLogPath] = operatorweb::replies({slow});
    operatorweb::OperatorWeb web(scenario);
    ASSERT_EQ(initNimboSDK(web.baseUrl().c_str(), "0x22011003", "tenant-1"), 0);
    ASSERT_TRUE(testsupport::waitUntil(
        [] { return nimbo::sdk::library().queueService->state() == nimbo::sdk::kServiceWaiting; }));
    RequestLog log(web);
    auto sentTexts = [&] { return delayTexts(log.requests()); };
    auto sentText = [&](const std::string& user, const char* phase) {
        for (const std::string& t : sentTexts())
            if (reportValue(t, "user_code") == user && (!phase || reportValue(t, "ctrl") == phase))
                return true;
        return false;
    };

    std::filesystem::create_directories(folder.path() / "small");
    const corvanetest::TsTestFile small = corvanetest::makeTsTestFile(folder.path() / "small", 6.0);
    ASSERT_FALSE(small.bytes.empty()) << "ffmpeg made no stream";
    const std::string users[] = {"user-a", "user-b"};
    for (const std::string& user : users) {
        SCOPED_TRACE(user);
        corvanetest::CloudFake cloud({"--av", "1", "--stream-file", small.path.string()});
        start(cloud, user);
        // A text of this session has reached the log service, which holds its answer:
        // the session ends while its sender waits.
        ASSERT_TRUE(testsupport::waitUntil([&] { return sentText(user, nullptr); }))
            << "no delay text of the session reached the log service";
        EXPECT_EQ(Nimbo_stop(), 0);
    }
    // Both sessions' end texts go out, however late.
    for (const std::string& user : users)
        EXPECT_TRUE(testsupport::waitUntil([&] { return sentText(user, "end"); }, testsupport::waitBound() + 10s))
            << "no end text of " << user;

    int requests = 0;
    for (const operatorweb::Request& r : log.requests()) {
        if (r.path != servicetest::kLogPath || r.json["type"] != "delay")
            continue;
        ++requests;
        const std::string named = r.json["userID"].asString();
        EXPECT_TRUE(named == users[0] || named == users[1]) << named;
        for (const std::string& t : delayTexts({r}))
            EXPECT_EQ(reportValue(t, "user_code"), named) << t;
    }
    EXPECT_GT(requests, 2);
    EXPECT_TRUE(clouddouble::host().errors.empty());
}

} // namespace
