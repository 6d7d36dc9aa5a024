// The reports a session makes at its steps, on the recording stand-in for the
// streaming library: statistics at the start, at the first picture and at the end,
// delay texts at the phases, their sending and the queue emptied with the attempt.
#include <gtest/gtest.h>

#include "cloud_double.h"
#include "session_user.h"
#include "support/time_bounds.h"

using namespace nimbo::sdk;
using testsupport::waitUntil;

namespace {

class RecordingSink : public SessionReportSink {
public:
    struct Event {
        std::string kind; // "statis", "delay", "send", "clear"
        std::string text; // start state or phase
        uint32_t endCode = 0;
        std::string startUrl;
        std::string retry;
    };
    bool statisOn = true, delayOn = true;
    uint32_t interval = 1;
    bool statisReportsOn() const override { return statisOn; }
    bool delayReportsOn() const override { return delayOn; }
    uint32_t delayIntervalSec() const override { return interval; }
    void MakeStatisInfo(const SessionStatisFacts& s) override {
        add({"statis", s.startStateText, s.endCode, s.startUrl, s.lastRetryText});
    }
    void MakeDelayInfo(const SessionDelayFacts& d) override { add({"delay", d.phaseText, 0, "", ""}); }
    void SendDelayInfo() override { add({"send", "", 0, "", ""}); }
    void ClearDelayQueue() override { add({"clear", "", 0, "", ""}); }
    std::vector<Event> events() {
        std::lock_guard g(lock_);
        return events_;
    }
    // The delay texts' phases in order, without the "gaming" stall texts that a
    // second without data adds between them.
    std::vector<std::string> phases() {
        std::vector<std::string> out;
        for (const Event& e : events())
            if (e.kind == "delay" && e.text != "gaming")
                out.push_back(e.text);
        return out;
    }
    bool hasPhase(const std::string& phase) {
        auto p = phases();
        return std::find(p.begin(), p.end(), phase) != p.end();
    }
    int count(const std::string& kind) {
        int n = 0;
        for (const Event& e : events())
            n += e.kind == kind;
        return n;
    }

private:
    void add(Event e) {
        std::lock_guard g(lock_);
        events_.push_back(std::move(e));
    }
    std::mutex lock_;
    std::vector<Event> events_;
};

class SessionReportsTest : public testing::Test {
protected:
    void SetUp() override {
        clouddouble::reset();
        clouddouble::resetHost();
    }
    CUser& make() {
        SessionEnvironment env;
        env.cloud = &clouddouble::api();
        env.processValues = [] { return SessionProcessValues{"127.0.0.1:9", "user-1", "tenant-1", "0x22011002", 3}; };
        env.timings = {600000, 600000, 1000};
        env.reports = &sink;
        user = std::make_unique<CUser>(std::move(env));
        return *user;
    }
    void TearDown() override {
        if (user)
            user->stop();
    }
    RecordingSink sink;
    std::unique_ptr<CUser> user;
};

TEST_F(SessionReportsTest, APlayedSessionReportsEachStep) {
    make();
    ASSERT_TRUE(user->start("app-1", {makePlayUrlParam("UserToken", "tok-secret")}));
    ASSERT_TRUE(waitUntil([&] { return user->state() == kStateLibraryStarted; }));
    user->startAvPlay(nullptr);
    ASSERT_TRUE(waitUntil([&] { return user->state() == kStatePlaying; }));
    user->firstPictureFound();
    ASSERT_TRUE(waitUntil([&] { return sink.hasPhase("start") && sink.count("statis") == 2; }));
    user->moveState(kStatePlaying, kStatePaused);
    ASSERT_TRUE(waitUntil([&] { return sink.hasPhase("pause"); }));
    user->moveState(kStatePaused, kStatePlaying);
    ASSERT_TRUE(waitUntil([&] { return sink.hasPhase("resume"); }));
    user->onCloudMessage("0x2001", "0x34319008", "", "show", "");
    ASSERT_TRUE(waitUntil([&] { return user->state() == kStateEnded; }));
    user->stop();

    EXPECT_EQ(sink.phases(), (std::vector<std::string>{"start", "pause", "resume", "end"}));
    std::vector<RecordingSink::Event> statis;
    for (const auto& e : sink.events())
        if (e.kind == "statis")
            statis.push_back(e);
    ASSERT_EQ(statis.size(), 3u);
    // At the start: the start URL, masked, once.
    EXPECT_EQ(statis[0].text, "start");
    EXPECT_EQ(statis[0].endCode, 2u);
    EXPECT_NE(statis[0].startUrl.find("UserToken=***"), std::string::npos) << statis[0].startUrl;
    EXPECT_EQ(statis[0].startUrl.find("tok-secret"), std::string::npos);
    // At the first picture: "normal start", the last try.
    EXPECT_EQ(statis[1].text, "start");
    EXPECT_EQ(statis[1].endCode, 1u);
    EXPECT_EQ(statis[1].retry, "true");
    EXPECT_TRUE(statis[1].startUrl.empty());
    // At the end: the end code, after the pending delay texts were sent and dropped.
    EXPECT_EQ(statis[2].text, "end");
    EXPECT_EQ(statis[2].endCode, 0x34319008u);
    auto events = sink.events();
    auto last = std::find_if(events.rbegin(), events.rend(), [](const auto& e) { return e.kind == "statis"; });
    ASSERT_GE(std::distance(last, events.rend()), 3);
    EXPECT_EQ((last + 1)->kind, "clear");
    EXPECT_EQ((last + 2)->kind, "send");
}

TEST_F(SessionReportsTest, SwitchedOffReportsAreNotMadeButPhasesStillAre) {
    sink.statisOn = false;
    sink.delayOn = false;
    make();
    ASSERT_TRUE(user->start("app-1", {}));
    ASSERT_TRUE(waitUntil([&] { return user->state() == kStateLibraryStarted; }));
    user->onCloudMessage("0x2001", "0x34319008", "", "show", "");
    ASSERT_TRUE(waitUntil([&] { return user->state() == kStateEnded; }));
    user->stop();
    EXPECT_EQ(sink.count("statis"), 0);
    EXPECT_EQ(sink.count("send"), 0);
    // Texts of an attempt go with it, sent or not.
    EXPECT_EQ(sink.count("clear"), 1);
    // No picture, no delay texts.
    EXPECT_EQ(sink.count("delay"), 0);
}

TEST_F(SessionReportsTest, WithoutDataAStallTextEverySecondAndSendsAtTheInterval) {
    make();
    ASSERT_TRUE(user->start("app-1", {}));
    ASSERT_TRUE(waitUntil([&] { return user->state() == kStateLibraryStarted; }));
    user->startAvPlay(nullptr);
    ASSERT_TRUE(waitUntil([&] { return user->state() == kStatePlaying; }));
    user->firstPictureFound();
    // No stream data: each second a stall text, and the queue goes out each second;
    // three of them take 3 s of the session's wall-clock timer.
    ASSERT_TRUE(waitUntil([&] { return sink.count("delay") >= 3 && sink.count("send") >= 2; },
                          testsupport::waitBound() + std::chrono::seconds(3)));
    int sends = sink.count("send");
    int delays = sink.count("delay");
    // Never a send per loop pass: far fewer sends than the loop's passes in that time.
    EXPECT_LE(sends, delays + 1);
}

} // namespace
