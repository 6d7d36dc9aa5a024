// The session object on a recording stand-in for the streaming library: its states,
// start checks, watchdogs, failures and edge switches, as the host sees them.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>

#include <fstream>
#include <sstream>

#include "cloud_double.h"
#include "cpplib/logger.h"
#include "session_user.h"
#include "support/files.h"
#include "support/temp_dir.h"
#include "support/time_bounds.h"
#include "vesp.h"

using namespace nimbo::sdk;
using testsupport::waitUntil;

namespace {

constexpr uint32_t kLong = 600000; // a watchdog that never fires within a test

struct Edge {
    std::string zone;
    int id;
};

class SessionTest : public testing::Test {
protected:
    void SetUp() override {
        clouddouble::reset();
        clouddouble::resetHost();
    }
    void TearDown() override {
        if (user)
            user->stop();
        user.reset();
    }

    SessionProcessValues goodValues() { return {"127.0.0.1:9", "user-1", "tenant-1", "0x22011002", 3}; }

    CUser& make(SessionProcessValues values, SessionTimings timings = {kLong, kLong, 1000},
                std::vector<Edge> edges = {}) {
        SessionEnvironment env;
        env.cloud = &clouddouble::api();
        env.logger = logger;
        env.processValues = [values] { return values; };
        env.timings = timings;
        edgeList = edges;
        env.edgeCount = [this] { return static_cast<int>(edgeList.size()); };
        env.selectNextEdge = [this](const std::vector<TriedEdge>& skip, int& id) -> std::string {
            for (const Edge& e : edgeList) {
                bool tried = false;
                for (const TriedEdge& t : skip)
                    tried = tried || t.edgeId == e.id;
                if (!tried) {
                    id = e.id;
                    return e.zone;
                }
            }
            return {};
        };
        env.stateObserver = [this](int, int to) {
            {
                std::lock_guard g(stateLock);
                states.push_back(to);
            }
            if (to == kStateStopping && holdStopUntilLogged)
                waitUntil([this] {
                    return testsupport::readFile(fileLog_->currentFile()).find("[停止中") != std::string::npos;
                });
        };
        user = std::make_unique<CUser>(std::move(env));
        user->callbacks.onError = clouddouble::onError;
        user->callbacks.onInfo = clouddouble::onInfo;
        user->callbacks.onPlayStatus = clouddouble::onPlayStatus;
        user->callbacks.onVirtualAction = clouddouble::onVirtualAction;
        return *user;
    }

    bool startWith(std::vector<PlayURLParam> params = {}, const std::string& appId = "app-1") {
        return user->start(appId, std::move(params));
    }

    std::vector<int> seenStates() {
        std::lock_guard g(stateLock);
        return states;
    }

    // The observer hears of a change just after the state moved, so a test that acts on
    // a state waits until the observer has it too; otherwise the next change it causes
    // could be recorded first.
    bool reaches(int state) {
        return waitUntil([&] {
            if (user->state() != state)
                return false;
            auto seen = seenStates();
            return !seen.empty() && seen.back() == state;
        });
    }

    // The library starts A/V play through the porting layer, as it does from its own
    // thread, and one packet arrives once the session plays. It can do so only once the
    // session has started it: an A/V start before that would skip the attempt's start.
    bool streamFlows() {
        if (!reaches(kStateLibraryStarted))
            return false;
        AvPlayIpParam param{2, 256, 3, 257, 256};
        TsDataCallback sink = nullptr;
        if (Vesp_AvPlayStart(&param, &sink) != 0 || !sink || !reaches(kStatePlaying))
            return false;
        const unsigned char packet[188] = {0x47};
        return sink(packet, sizeof packet) == 0;
    }

    // The sessions made from here on log every line into a file of their own.
    cpplib::apptool::Logger& logToFile() {
        fileLog_ = std::make_unique<cpplib::apptool::Logger>();
        fileLog_->setFolder(logDir_.path().string());
        fileLog_->setFileOutput(true);
        fileLog_->setConsoleOutput(false);
        fileLog_->setLevel(0);
        fileLog_->setAsynchronous(false);
        logger = fileLog_.get();
        return *fileLog_;
    }

    testsupport::TempDir logDir_;
    std::unique_ptr<cpplib::apptool::Logger> fileLog_;
    std::unique_ptr<CUser> user;
    std::vector<Edge> edgeList;
    cpplib::apptool::ILogger* logger = nullptr;
    std::mutex stateLock;
    std::vector<int> states;
    // While set (with logToFile), the thread that moves the session to stopping is held
    // inside that move until the session thread has logged its stop line: the session
    // thread acts on the state before the mover has done anything after it.
    std::atomic<bool> holdStopUntilLogged{false};
};

// The stop line of a session's log, without its line end; empty when there is none.
std::string stopLine(const std::string& log) {
    const size_t at = log.find("[停止中：");
    return at == std::string::npos ? std::string() : log.substr(at, log.find_first_of("\r\n", at) - at);
}

std::atomic<CUser*> g_reportingUser{nullptr};
std::atomic<int> g_playStatusSeven{0};

// The host's play-status callback, which runs inside the session thread's first-picture
// report; a stopping message of the library arrives just then.
void stoppingMessageDuringReport(int status, const char*) {
    if (status != 7)
        return;
    g_playStatusSeven++;
    if (CUser* user = g_reportingUser.load())
        user->onCloudMessage("0x2001", "0x00701407", "", "show", "");
}

TEST_F(SessionTest, StartAndStopGoThroughTheStatesAndTheLibraryCallsInOrder) {
    make(goodValues());
    ASSERT_TRUE(startWith());
    ASSERT_TRUE(reaches(kStateLibraryStarted));
    EXPECT_EQ(vesp::sessionHooks(), user.get());

    ASSERT_TRUE(streamFlows());

    user->stop();
    EXPECT_EQ(user->state(), kStatePrepared);
    EXPECT_EQ(vesp::sessionHooks(), nullptr);
    EXPECT_EQ(seenStates(),
              (std::vector<int>{kStateStartRequested, kStateLibraryStarted, kStateAvStarted, kStatePlaying,
                                kStateStopping, kStateFinishing, kStateEnded, kStatePrepared}));
    auto record = clouddouble::snapshot();
    // The devices leave the game machine while the library still runs, then it stops.
    std::vector<std::string> calls{"init", "registerStatisticalDataCallback", "debugSet", "registerExitCallback",
                                   "start"};
    for (const std::string& unplug : clouddouble::unplugCalls())
        calls.push_back(unplug);
    calls.insert(calls.end(), {"stop", "finalize"});
    EXPECT_EQ(record.calls, calls);
    EXPECT_EQ(record.settings, (std::vector<std::string>{"termtype:0x22011002;reportlevel:3;"}));
    EXPECT_EQ(record.statisticsCallback, &Vesp_ShowDelayStatistics);
    EXPECT_NE(record.exitCallback, nullptr);
    // A stop the host asked for is no error.
    EXPECT_TRUE(clouddouble::host().errors.empty());
}

// The unplugging is logged as it goes, clears the plugged flag the pad thread and the
// live-push exports go by, and is made again (with the library's stop) when the session
// is destroyed.
TEST_F(SessionTest, StopAndDestructionUnplugEveryDeviceWithTheirLogLines) {
    cpplib::apptool::Logger& fileLog = logToFile();
    make(goodValues());
    ASSERT_TRUE(startWith());
    ASSERT_TRUE(streamFlows());
    // As the TS player does once it knows the picture size.
    user->connectDevices();
    ASSERT_TRUE(user->devicesPlugged());

    user->stop();
    EXPECT_FALSE(user->devicesPlugged());
    const size_t afterStop = clouddouble::snapshot().calls.size();
    user.reset();
    std::vector<std::string> calls = clouddouble::snapshot().calls;
    ASSERT_GE(calls.size(), afterStop);
    std::vector<std::string> atDestruction = clouddouble::unplugCalls();
    atDestruction.insert(atDestruction.end(), {"stop", "finalize"});
    EXPECT_EQ(std::vector<std::string>(calls.begin() + static_cast<long>(afterStop), calls.end()), atDestruction);

    // Each unplugging logs its lines in the order of the devices.
    const std::string log = testsupport::readFile(fileLog.currentFile());
    std::vector<std::string> lines;
    for (size_t at = 0; (at = log.find("Disconnect", at)) != std::string::npos; at += 10)
        lines.push_back(log.substr(at, log.find_first_of("\r\n", at) - at));
    std::vector<std::string> once{"DisconnectKeyInput", "DisconnectMouse",    "DisconnectJoyStick",
                                  "DisconnectJoyStick", "DisconnectJoyStick", "DisconnectJoyStick"};
    std::vector<std::string> twice = once;
    twice.insert(twice.end(), once.begin(), once.end());
    EXPECT_EQ(lines, twice) << log;
    const size_t stopping = log.find("[停止中：0x0]");
    ASSERT_NE(stopping, std::string::npos) << log;
    EXPECT_LT(stopping, log.find("DisconnectKeyInput"));
}

// A message that leaves its code without stopping (an archive still uploading), then
// the host's stop: the stop ends the attempt with code 0, also when the session thread
// acts on it before the host's thread has done anything more.
TEST_F(SessionTest, AHostStopEndsWithCodeZeroWhateverCodeAMessageLeft) {
    cpplib::apptool::Logger& fileLog = logToFile();
    make(goodValues());
    ASSERT_TRUE(startWith());
    ASSERT_TRUE(streamFlows());
    user->onCloudMessage("0x2001", "0x00160502", "", "show", "");
    ASSERT_EQ(user->endCode(), 0x00160502);
    ASSERT_EQ(user->state(), kStatePlaying);

    holdStopUntilLogged = true;
    user->stop();
    const std::string log = testsupport::readFile(fileLog.currentFile());
    EXPECT_EQ(stopLine(log), "[停止中：0x0]") << log;
    // No edge question either: the attempt ended without an error.
    EXPECT_EQ(log.find("AutoChangeEdge11"), std::string::npos) << log;
    EXPECT_EQ(user->endCode(), 0);
    EXPECT_TRUE(clouddouble::host().errors.empty());
}

// A stopping message while the session thread reports the first picture: the attempt
// ends by the message's code and, that code allowing it, moves on to the edge left,
// instead of ending with no code, no switch and no word to the host.
TEST_F(SessionTest, AStoppingMessageDuringTheFirstPictureReportKeepsItsCode) {
    cpplib::apptool::Logger& fileLog = logToFile();
    make(goodValues(), {kLong, kLong, 1000}, {{"zone-a", 11}, {"zone-b", 12}});
    g_playStatusSeven = 0;
    g_reportingUser = user.get();
    user->callbacks.onPlayStatus = stoppingMessageDuringReport;
    ASSERT_TRUE(startWith());
    ASSERT_TRUE(streamFlows());
    user->firstPictureFound();
    const bool settled = waitUntil([this] { return clouddouble::count("start") == 2 || user->state() == kStateEnded; });
    g_reportingUser = nullptr;
    ASSERT_TRUE(settled);
    EXPECT_EQ(g_playStatusSeven.load(), 1);
    EXPECT_EQ(clouddouble::count("start"), 2u);
    user->stop();
    const std::string log = testsupport::readFile(fileLog.currentFile());
    EXPECT_EQ(stopLine(log), "[停止中：0x701407]") << log;
    EXPECT_NE(log.find("AutoChangeEdge11 =0x00701407"), std::string::npos) << log;
}

// A cable terminal's A/V start moves the session on to play as the IP one does, and
// the session keeps what it was tuned to.
TEST_F(SessionTest, ACableStartRaisesTheStateAndKeepsTheTuningAndProgram) {
    make(goodValues());
    ASSERT_TRUE(startWith());
    ASSERT_TRUE(reaches(kStateLibraryStarted));
    VespCableParam tuning{650000, 6875, 3};
    ASSERT_EQ(Vesp_AvPlayStartCable(&tuning, 17), 0);
    ASSERT_TRUE(reaches(kStatePlaying));
    const CUser::CablePlay kept = user->cablePlay();
    EXPECT_EQ(kept.param.frequency, 650000u);
    EXPECT_EQ(kept.param.symbolRate, 6875u);
    EXPECT_EQ(kept.param.modulation, 3);
    EXPECT_EQ(kept.programNumber, 17u);

    // A state at or past A/V start stays where it is.
    VespCableParam other{1, 2, 4};
    ASSERT_EQ(Vesp_AvPlayStartCable(&other, 5), 0);
    EXPECT_EQ(user->state(), kStatePlaying);
    EXPECT_EQ(user->cablePlay().programNumber, 5u);
    user->stop();
    EXPECT_EQ(seenStates(),
              (std::vector<int>{kStateStartRequested, kStateLibraryStarted, kStateAvStarted, kStatePlaying,
                                kStateStopping, kStateFinishing, kStateEnded, kStatePrepared}));
}

TEST_F(SessionTest, SettingsTextCarriesTermTypeAndReportLevel) {
    struct Case {
        const char* termType;
        int reportLevel;
        const char* settings;
    } cases[] = {
        {"0x22011002", 0, "termtype:0x22011002;reportlevel:0;"},
        {"0x22011003", 9, "termtype:0x22011003;reportlevel:9;"},
        {"0x22011004", 4, "termtype:0x22011004;reportlevel:4;"},
    };
    for (const Case& c : cases) {
        clouddouble::reset();
        SessionProcessValues values = goodValues();
        values.termType = c.termType;
        values.reportLevel = c.reportLevel;
        make(values);
        ASSERT_TRUE(startWith());
        ASSERT_TRUE(reaches(kStateLibraryStarted));
        EXPECT_EQ(clouddouble::snapshot().settings, std::vector<std::string>{c.settings});
        user->stop();
    }
}

// Encryption is the deployment's choice: only NIMBO_ENCRYPT=1 adds it to the settings.
TEST_F(SessionTest, SettingsTextAddsEncryptionOnlyWhenTheSettingIsOne) {
    struct Case {
        const char* value; // null: unset
        const char* settings;
    } cases[] = {
        {nullptr, "termtype:0x22011002;reportlevel:3;"},
        {"0", "termtype:0x22011002;reportlevel:3;"},
        {"yes", "termtype:0x22011002;reportlevel:3;"},
        {"1", "termtype:0x22011002;reportlevel:3;encrypt:1;"},
    };
    for (const Case& c : cases) {
        if (c.value)
            setenv("NIMBO_ENCRYPT", c.value, 1);
        else
            unsetenv("NIMBO_ENCRYPT");
        clouddouble::reset();
        make(goodValues());
        ASSERT_TRUE(startWith());
        ASSERT_TRUE(reaches(kStateLibraryStarted));
        EXPECT_EQ(clouddouble::snapshot().settings, std::vector<std::string>{c.settings})
            << (c.value ? c.value : "unset");
        user->stop();
    }
    unsetenv("NIMBO_ENCRYPT");
}

TEST_F(SessionTest, StartChecksEndTheAttemptWithOneErrorEachBeforeTheLibrary) {
    struct Case {
        const char* name;
        std::string appId;
        SessionProcessValues values;
        const char* code;
    } cases[] = {
        {"app id", "", {"127.0.0.1:9", "u", "t", "0x22011003", 3}, "0x00701007"},
        {"user id", "app", {"127.0.0.1:9", "", "t", "0x22011003", 3}, "0x00701008"},
        {"both", "", {"127.0.0.1:9", "", "t", "0x22011003", 3}, "0x00701007"},
        {"gds", "app", {"", "u", "t", "0x22011003", 3}, "0x00701628"},
        {"term type", "app", {"127.0.0.1:9", "u", "t", "0x22011001", 3}, "0x33100012"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        clouddouble::reset();
        clouddouble::resetHost();
        make(c.values, {kLong, kLong, 1000}, {{"zone-a", 1}, {"zone-b", 2}});
        ASSERT_TRUE(startWith({}, c.appId));
        ASSERT_TRUE(reaches(kStateEnded));
        EXPECT_EQ(clouddouble::host().errors, std::vector<std::string>{c.code});
        EXPECT_EQ(clouddouble::count("init"), 0u);
        EXPECT_EQ(clouddouble::count("start"), 0u);
        user->stop();
        EXPECT_EQ(clouddouble::host().errors.size(), 1u);
    }
}

TEST_F(SessionTest, EachWatchdogEndsTheAttemptWithItsCode) {
    struct Case {
        const char* name;
        SessionTimings timings;
        unsigned hostTimeoutSec;
        bool dataFlows;
        const char* code;
    } cases[] = {
        {"no data", {40, kLong, 1000}, 0, false, "0x00701626"},
        // Long enough for the stream to start flowing first on a loaded machine.
        {"no first picture", {kLong, 1500, 1000}, 0, true, "0x00701627"},
        {"host time-out", {kLong, kLong, 20}, 2, true, "0x00703022"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        user.reset(); // its destruction is not this case's
        clouddouble::reset();
        clouddouble::resetHost();
        make(goodValues(), c.timings);
        user->noDataTimeoutSec = c.hostTimeoutSec;
        ASSERT_TRUE(startWith());
        ASSERT_TRUE(reaches(kStateLibraryStarted));
        if (c.dataFlows) {
            ASSERT_TRUE(streamFlows());
        }
        ASSERT_TRUE(waitUntil([] { return !clouddouble::host().errors.empty(); }));
        ASSERT_TRUE(reaches(kStateEnded));
        EXPECT_EQ(user->endCode(), static_cast<int>(std::stoul(c.code, nullptr, 16)));
        user->stop();
        EXPECT_EQ(clouddouble::host().errors, std::vector<std::string>{c.code});
        EXPECT_EQ(clouddouble::count("finalize"), 1u);
    }
}

TEST_F(SessionTest, DataKeepsTheWatchdogsQuiet) {
    // Data and a first picture well inside the time-outs: nothing fires.
    make(goodValues(), {500, 500, 1000});
    ASSERT_TRUE(startWith());
    ASSERT_TRUE(reaches(kStateLibraryStarted));
    ASSERT_TRUE(streamFlows());
    user->firstPictureFound();
    EXPECT_TRUE(waitUntil([] { return !clouddouble::host().playStatus.empty(); }));
    std::this_thread::sleep_for(std::chrono::milliseconds(800));
    EXPECT_EQ(user->state(), kStatePlaying);
    EXPECT_TRUE(clouddouble::host().errors.empty());
    // The first picture is reported once, as play status 7.
    EXPECT_EQ(clouddouble::host().playStatus, (std::vector<std::pair<int, std::string>>{{7, "(null)"}}));
}

TEST_F(SessionTest, LibraryFailuresReachTheHostOnce) {
    struct Case {
        const char* name;
        int initResult;
        uint32_t startResult;
        const char* code;
        std::vector<std::string> calls;
    } cases[] = {
        {"init", 1, 0, "0x00700001", {"init", "stop", "finalize"}},
        {"start",
         0,
         0x701003,
         "0x00701003",
         {"init", "registerStatisticalDataCallback", "debugSet", "registerExitCallback", "start", "stop", "finalize",
          "stop", "finalize"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        user.reset(); // its destruction is not this case's
        clouddouble::reset(c.initResult, c.startResult);
        clouddouble::resetHost();
        // Untried edges are left, yet a library that cannot start is not tried elsewhere.
        make(goodValues(), {kLong, kLong, 1000}, {{"zone-a", 1}, {"zone-b", 2}});
        ASSERT_TRUE(startWith());
        ASSERT_TRUE(reaches(kStateEnded));
        user->stop();
        EXPECT_EQ(clouddouble::host().errors, std::vector<std::string>{c.code});
        EXPECT_EQ(clouddouble::snapshot().calls, c.calls);
        EXPECT_TRUE(std::find(seenStates().begin(), seenStates().end(), kStateStartFailed) != seenStates().end());
    }
}

TEST_F(SessionTest, AStoppingMessageMovesToTheNextEdgeUntilNoneIsLeft) {
    make(goodValues(), {kLong, kLong, 1000}, {{"zone-a", 11}, {"zone-b", 12}});
    ASSERT_TRUE(startWith({makePlayUrlParam("PlayToken", "secret"), makePlayUrlParam("Game", "a b&c")}));
    ASSERT_TRUE(reaches(kStateLibraryStarted));
    EXPECT_EQ(user->edgeId(), 11);
    // A stopping code that allows a switch: no error, a second attempt on the next edge.
    user->onCloudMessage("0x2001", "0x00701407", "", "show", "");
    ASSERT_TRUE(waitUntil([] { return clouddouble::count("start") == 2; }));
    EXPECT_TRUE(clouddouble::host().errors.empty());
    EXPECT_EQ(user->edgeId(), 12);
    EXPECT_EQ(user->retryCount(), 1);
    ASSERT_TRUE(reaches(kStateLibraryStarted));
    // Every edge tried: the same code now reaches the host.
    user->onCloudMessage("0x2001", "0x00701407", "", "show", "");
    ASSERT_TRUE(reaches(kStateEnded));
    EXPECT_EQ(clouddouble::host().errors, std::vector<std::string>{"0x00701407"});
    auto urls = clouddouble::snapshot().startUrls;
    ASSERT_EQ(urls.size(), 2u);
    const std::string head = "NimboCloud://127.0.0.1:9?UserID=user-1&StartAppID=app-1&TenantID=tenant-1"
                             "&StartTenantID=tenant-1&supporttermcmd=true";
    EXPECT_EQ(urls[0], head + "&PlayToken=secret&Game=a%20b%26c&NimboZoneCode=zone-a&NimboEdgeCode=11");
    EXPECT_EQ(urls[1], head + "&Game=a%20b%26c&NimboZoneCode=zone-b&NimboEdgeCode=12");
}

TEST_F(SessionTest, MessagesAfterAStopBeginNoNewAttempt) {
    make(goodValues(), {kLong, kLong, 1000}, {{"zone-a", 11}, {"zone-b", 12}});
    ASSERT_TRUE(startWith());
    ASSERT_TRUE(reaches(kStateLibraryStarted));
    user->stop();
    EXPECT_EQ(clouddouble::count("start"), 1u);
    // Messages after the stop change nothing.
    user->onCloudMessage("0x2001", "0x00701407", "", "show", "");
    EXPECT_EQ(clouddouble::count("start"), 1u);
    EXPECT_TRUE(clouddouble::host().errors.empty());
}

TEST_F(SessionTest, ExitOfTheLibraryTellsTheHostByPlayStatusOnly) {
    make(goodValues());
    ASSERT_TRUE(startWith());
    ASSERT_TRUE(reaches(kStateLibraryStarted));
    auto exitCallback = clouddouble::snapshot().exitCallback;
    ASSERT_NE(exitCallback, nullptr);
    static const char backUrl[] = "http://127.0.0.1/back";
    exitCallback(1, reinterpret_cast<uintptr_t>(backUrl));
    ASSERT_TRUE(reaches(kStateEnded));
    EXPECT_EQ(user->endCode(), 0x34319007);
    EXPECT_EQ(clouddouble::host().playStatus, (std::vector<std::pair<int, std::string>>{{1, "http://127.0.0.1/back"}}));
    EXPECT_TRUE(clouddouble::host().errors.empty());
}

TEST_F(SessionTest, MessagesFromTheLibraryReachTheHost) {
    make(goodValues());
    ASSERT_TRUE(startWith());
    ASSERT_TRUE(reaches(kStateLibraryStarted));
    // Through the porting layer's notify, as the library sends it.
    Vesp_Notify(R"({"scene_code":"0x1003","content_code":"0X00000003","action":"SHOW"})");
    Vesp_Notify(R"({"scene_code":"0x1003","content_code":"0x00000002","action":"hide"})");
    Vesp_Notify(R"({"scene_code":"0x1003","content_code":"0x00001024","action":"show","ext_info":"37-desk 5"})");
    EXPECT_EQ(clouddouble::host().infos, std::vector<std::string>{"正在收取数据"});
    EXPECT_EQ(user->edgeId(), 37);
    EXPECT_EQ(user->deskText(), "desk 5");
    // An unknown code shown to the user ends the attempt with that code.
    Vesp_Notify(R"({"scene_code":"0x2001","content_code":"0x0070ABCD","action":"show"})");
    ASSERT_TRUE(reaches(kStateEnded));
    EXPECT_EQ(clouddouble::host().errors, std::vector<std::string>{"0x0070abcd"});
    // The same message again after the stop is dropped.
    Vesp_Notify(R"({"scene_code":"0x2001","content_code":"0x0070ABCD","action":"show"})");
    EXPECT_EQ(clouddouble::host().errors.size(), 1u);
    // Payments are delivered whatever the state; one without a whole channel is not.
    Vesp_Notify(R"({"scene_code":"0xF001","content_code":"0x0","action":"show","ext_info":"0x00010102"})");
    Vesp_Notify(R"({"scene_code":"0xf002","content_code":"0x0","action":"show","ext_info":"0x4142"})");
    Vesp_Notify(R"({"scene_code":"0xf002","content_code":"0x0","action":"show","ext_info":"0x07"})");
    EXPECT_EQ(clouddouble::host().payments, (std::vector<std::pair<int, std::string>>{{1, "\x01\x02"}, {0x4142, ""}}));
}

TEST_F(SessionTest, AStartAfterAnEndedAttemptIsAFreshAttempt) {
    make(goodValues());
    ASSERT_TRUE(startWith({}, ""));
    ASSERT_TRUE(reaches(kStateEnded));
    EXPECT_EQ(clouddouble::host().errors, std::vector<std::string>{"0x00701007"});
    ASSERT_TRUE(startWith({}, "app-2"));
    ASSERT_TRUE(reaches(kStateLibraryStarted));
    EXPECT_EQ(clouddouble::count("start"), 1u);
    EXPECT_EQ(user->appId(), "app-2");
    user->stop();
    EXPECT_EQ(clouddouble::host().errors.size(), 1u);
}

TEST_F(SessionTest, TheStartUrlIsLoggedWithItsSecretsMasked) {
    cpplib::apptool::Logger& fileLog = logToFile();
    make(goodValues());
    ASSERT_TRUE(startWith({makePlayUrlParam("Password", "pw-1"), makePlayUrlParam("UserToken", "ut-2"),
                           makePlayUrlParam("PlayToken", "pt-3"), makePlayUrlParam("Level", "5")}));
    ASSERT_TRUE(reaches(kStateLibraryStarted));
    user->stop();
    user.reset();
    // The library itself is given the values; the log and the report form never.
    ASSERT_EQ(clouddouble::snapshot().startUrls.size(), 1u);
    EXPECT_NE(clouddouble::snapshot().startUrls[0].find("&Password=pw-1&UserToken=ut-2&PlayToken=pt-3&Level=5"),
              std::string::npos);
    std::string log = testsupport::readFile(fileLog.currentFile());
    EXPECT_NE(log.find("login info is NimboCloud://127.0.0.1:9?UserID=user-1"), std::string::npos) << log;
    EXPECT_NE(log.find("&Password=***&UserToken=***&PlayToken=***&Level=5"), std::string::npos) << log;
    for (const char* secret : {"pw-1", "ut-2", "pt-3"})
        EXPECT_EQ(log.find(secret), std::string::npos) << secret;
}

// One message on a session with an untried edge left: what the host hears, the end
// code, and whether the attempt ended or moved to the next edge.
TEST_F(SessionTest, MessageTableRowsEndSwitchOrInformAsListed) {
    const char* const kArchiveShown = "亲爱的用户，您的存档正在上传，请稍后尝试。\n对给您造成的不便深表歉意。";
    struct Case {
        const char* name;
        const char* scene;
        const char* content;
        int endCode;
        std::vector<std::string> order; // errors and play statuses, in order
        std::vector<std::string> infos;
        bool ends;     // the attempt ends and the host is told
        size_t starts; // library starts, 2 when the session moved to the next edge
        bool edgeLeft = true;
    } cases[] = {
        // The same account elsewhere: play status 6 first, then the error, no switch.
        {"same account", "0x2001", "0x34319009", 0x34319009, {"status 6", "error 0x34319009"}, {}, true, 1},
        // Listed as never switching, although its text speaks of a network fault.
        {"service broken off", "0x2001", "0x34319008", 0x34319008, {"error 0x34319008"}, {}, true, 1},
        // Archive upload: an end code and a two-line info, but the session goes on.
        {"archive upload", "0x2001", "0x00160502", 0x00160502, {}, {kArchiveShown}, false, 1},
        {"game switch while the application starts", "0x1005", "0x0000ff01", 0, {}, {"游戏切换中，请稍后"}, false, 1},
        {"game switch in another scene", "0x2001", "0x0000FF01", 0, {}, {}, false, 1},
        {"speed test code", "0x1003", "0x0000FE31", 0, {}, {"正在测速，请耐心等候!"}, false, 1},
        // Unknown codes read as ordinary hexadecimal.
        {"unknown code with letters", "0x2001", "0x0070ABCD", 0x0070ABCD, {"error 0x0070abcd"}, {}, true, 1, false},
        {"unknown code past the signed range",
         "0x2001",
         "0xF000000E",
         static_cast<int>(0xF000000Eu),
         {"error 0xf000000e"},
         {},
         true,
         1,
         false},
        // A switchable code with an edge left moves on without telling the host.
        {"switchable code", "0x2001", "0x00701407", 0, {}, {}, false, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        clouddouble::reset();
        clouddouble::resetHost();
        std::vector<Edge> edges = {{"zone-a", 11}};
        if (c.edgeLeft)
            edges.push_back({"zone-b", 12});
        make(goodValues(), {kLong, kLong, 1000}, edges);
        ASSERT_TRUE(startWith());
        ASSERT_TRUE(reaches(kStateLibraryStarted));
        user->onCloudMessage(c.scene, c.content, "", "show", "");
        if (c.ends) {
            ASSERT_TRUE(reaches(kStateEnded));
        } else if (c.starts == 2) {
            ASSERT_TRUE(waitUntil([] { return clouddouble::count("start") == 2; }));
        } else {
            EXPECT_EQ(user->state(), kStateLibraryStarted);
        }
        if (c.starts == 1) {
            EXPECT_EQ(user->endCode(), c.endCode); // a new attempt starts from 0
        }
        EXPECT_EQ(clouddouble::host().order, c.order);
        EXPECT_EQ(clouddouble::host().infos, c.infos);
        EXPECT_EQ(clouddouble::count("start"), c.starts);
        user->stop();
    }
}

// An exit of the library ends the session on this edge, even when an earlier
// message left an end code that would allow a switch (flag 3 keeps that code).
TEST_F(SessionTest, AnExitNeverMovesToAnotherEdge) {
    struct Case {
        int flag;
        int endCode;
    } cases[] = {{3, 0x00160502}, {1, 0x34319007}, {6, 0x34319009}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.flag);
        clouddouble::reset();
        clouddouble::resetHost();
        make(goodValues(), {kLong, kLong, 1000}, {{"zone-a", 11}, {"zone-b", 12}});
        ASSERT_TRUE(startWith());
        ASSERT_TRUE(reaches(kStateLibraryStarted));
        user->onCloudMessage("0x2001", "0x00160502", "", "show", "");
        auto exitCallback = clouddouble::snapshot().exitCallback;
        ASSERT_NE(exitCallback, nullptr);
        exitCallback(c.flag, 0);
        ASSERT_TRUE(reaches(kStateEnded));
        EXPECT_EQ(user->endCode(), c.endCode);
        EXPECT_EQ(clouddouble::host().order, std::vector<std::string>{"status " + std::to_string(c.flag)});
        EXPECT_EQ(clouddouble::count("start"), 1u);
        user->stop();
    }
}

// The edge number in "<edge>-<desk text>" comes from the network: only a whole
// decimal number counts.
TEST_F(SessionTest, DeskMessageTakesOnlyAWholeEdgeNumber) {
    struct Case {
        const char* ext;
        int edgeId;
        const char* desk;
    } cases[] = {
        {"37-desk 5", 37, "desk 5"},
        {"-desk", 0, "desk"},
        {"12ab-desk", 0, "desk"},
        {" 9-desk", 0, "desk"},
        {"99999999999-desk", 0, "desk"},
        {"desk only", 0, "desk only"},
        {"", 0, ""},
        {"-5-x", 0, "5-x"},
    };
    make(goodValues());
    ASSERT_TRUE(startWith());
    ASSERT_TRUE(reaches(kStateLibraryStarted));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ext);
        user->onCloudMessage("0x1003", "0x00001024", "", "show", c.ext);
        EXPECT_EQ(user->edgeId(), c.edgeId);
        EXPECT_EQ(user->deskText(), c.desk);
    }
}

TEST(CanAutoChangeEdge, ForbidsOnlyTheListedCodes) {
    struct Case {
        const char* code;
        int allowed;
    } cases[] = {{"0x00000000", 0}, {"0x00701628", 0}, {"0x34319001", 0}, {"0x34319015", 0}, {"0x34319016", 1},
                 {"0x35511107", 0}, {"0x35511108", 1}, {"0x72000006", 0}, {"0x00701407", 1}, {"0x00701626", 1}};
    for (const Case& c : cases)
        EXPECT_EQ(CanAutoChangeEdge(c.code), c.allowed) << c.code;
}

} // namespace
