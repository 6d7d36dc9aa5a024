// The edge-gateway session against the stand-in gateway: login, start of the
// application, heartbeat and reconnection, forced release, time-outs and refusals.
#include <arpa/inet.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>

#include "cloud_fake.h"
#include "cloud_session_fixture.h"
#include "corvane/core/cloud_multi.h"
#include "corvane/core/receive_thread.h"
#include "corvane/core/work_queue.h"
#include "corvane/edge/edge_session.h"
#include "porting_probe.h"
#include "support/time_bounds.h"

using testsupport::waitUntil;

using corvanetest::CloudFake;
using corvanetest::edgeMsgId;

namespace {

// Written into the edge state before login; the login frame test expects both of them verbatim in
// the request.
const uint8_t kSessionId[8] = {0x5e, 0x55, 0x10, 0x4e, 0, 0, 0, 1};
const uint8_t kCert[20] = {0xce, 0x27, 0xce, 0x27, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};

// onExit runs on a library thread while tests read from the main thread, so exits is read and
// written only under exitLock.
std::mutex exitLock;
std::vector<std::pair<int, std::string>> exits;

// Records the exit code, and the argument read as a C string; an argument of 0 becomes "". Tests
// compare that string with the URL they expect.
int onExit(CloudInstance*, int code, uintptr_t argument) {
    std::lock_guard guard(exitLock);
    exits.emplace_back(code, argument ? reinterpret_cast<const char*>(argument) : "");
    return 0;
}

// True when a single notification contains both substrings; with b left out, only a has to match.
bool notifiedWith(const std::string& a, const std::string& b = "") {
    auto all = probe::notified();
    return std::any_of(all.begin(), all.end(), [&](const std::string& n) {
        return n.find(a) != std::string::npos && n.find(b) != std::string::npos;
    });
}
// Counts notifications containing a, so a dialog shown more than once can be counted.
int notifiedCount(const std::string& a) {
    auto all = probe::notified();
    return static_cast<int>(
        std::count_if(all.begin(), all.end(), [&](const std::string& n) { return n.find(a) != std::string::npos; }));
}

// An instance whose access exchange has just ended with the fake's defaults: the edge
// session is driven from here.
class EdgeSession : public testing::Test {
protected:
    // Loop tests call SetUp again by hand, so the exit list is cleared for every case, not only
    // once per test.
    void SetUp() override {
        probe::clearNotified();
        std::lock_guard guard(exitLock);
        exits.clear();
    }
    void TearDown() override {
        // Stops and releases only when begin created an instance. Loop tests set instance to null
        // after their own TearDown, so the fixture never releases one twice.
        if (instance) {
            Cloud_MultiStop(instance);
            Cloud_MultiFinal(instance);
        }
    }

    // The fake starts first, so its edge port exists. Then the instance gets its exit callback,
    // receive timeout and back URLs, the access status and a running receive thread, and only then
    // the edge fields. Time-out tests pass a short receiveTimeoutMs. The two URLs are what the
    // exit callback reports for a forced release.
    void begin(std::vector<std::string> args, uint32_t receiveTimeoutMs = 10000) {
        cloud = std::make_unique<CloudFake>(args);
        ASSERT_EQ(Cloud_MultiInit(&instance), 0u);
        Cloud_MultiRegisterExitCallback(instance, onExit);
        instance->stConfigInfo.receiveTimeoutMs = receiveTimeoutMs;
        std::snprintf(instance->exitBackUrl, sizeof instance->exitBackUrl, "%s", "http://exit.example/back");
        std::snprintf(instance->menuBackUrl, sizeof instance->menuBackUrl, "%s", "http://menu.example/back");
        Cloud_SetStatus(instance, CLOUD_STATUS_ACCESS);
        ASSERT_EQ(RT_Run(instance), 0);
        CloudEdgeState& edge = instance->edge;
        std::memcpy(edge.sessionId, kSessionId, 8);
        edge.cert = kCert;
        edge.certLen = sizeof kCert;
        // Loopback address and the fake's port, both in network byte order.
        edge.address = {htonl(INADDR_LOOPBACK), htons(cloud->edgePort())};
        // A heartbeat "second" of 40 ms keeps the heartbeat tests short.
        edge.heartbeatUnitMs = 40;
    }
    // Edge_Start returns 1 once connected (the unreachable test gets 0). Edge_Login sends the
    // login request, and the answer is handled on the receive thread.
    void login() {
        ASSERT_EQ(Edge_Start(instance), 1);
        Edge_Login(instance);
    }
    // Fields the worker writes, read as the worker writes them.
    uint32_t channelRequests() { return std::atomic_ref<uint32_t>(instance->edge.channelRequests).load(); }
    // Goes back to 0 whenever a heartbeat answer arrives.
    uint32_t missedHeartbeats() { return std::atomic_ref<uint32_t>(instance->edge.missedHeartbeats).load(); }
    // Polls until the status matches, or returns false if waitUntil gives up.
    bool statusBecomes(int32_t status) {
        return waitUntil([&] { return Cloud_GetStatus(instance) == status; });
    }
    // Skips the fake's lines for other message ids. In these tests 1 is the login, 2 the start of
    // the application, 3 a heartbeat and 4 the logout. An empty line means the fake had no more,
    // so it is returned and callers test empty().
    std::string nextRequest(int msgId) {
        for (;;) {
            std::string l = cloud->line("recv edge ");
            if (l.empty() || edgeMsgId(l) == msgId)
                return l;
        }
    }

    std::unique_ptr<CloudFake> cloud;
    CloudInstance* instance = nullptr;
};

TEST_F(EdgeSession, LoginFrameCarriesSessionCertificateAndTheTestFigures) {
    begin({});
    // Set before login, so the four figures appear at the end of the login body.
    instance->edge.figures[0] = 18000;
    instance->edge.figures[1] = 5;
    instance->edge.figures[2] = 12;
    instance->edge.figures[3] = 3;
    instance->edge.hasFigures = 1;
    login();
    // Header, cipher (session id; counter 1 and the body's CRC), body: MsgID 1,
    // certificate, component version 0, empty UserInfoEx, the four figures.
    EXPECT_EQ(cloud->line("recv edge "), "recv edge 34130100000049"
                                         "00000016"
                                         "0100085e55104e00000001"
                                         "060008000000016c8c4373"
                                         "0100020001"
                                         "320014ce27ce27000102030405060708090a0b0c0d0e0f"
                                         "4200020000"
                                         "230000"
                                         "4100084650"
                                         "0005"
                                         "000c"
                                         "0003");
    // The fake checks the certificate it found in the login request.
    EXPECT_EQ(cloud->line("check edge 0001 cert"), "check edge 0001 cert ok");
}

TEST_F(EdgeSession, StartOfTheApplicationEndsRunningWithTheClearingNotice) {
    struct Case {
        const char* userStatus;
        int32_t status;
    };
    // Each user status from the login answer leads to its own running status: "3" to RUNNING, "2"
    // to RUNNING_USER2.
    for (const Case& c : {Case{"3", CLOUD_STATUS_RUNNING}, Case{"2", CLOUD_STATUS_RUNNING_USER2}}) {
        SCOPED_TRACE(c.userStatus);
        // Each case runs SetUp by hand and ends with TearDown, a null instance and a reset fake,
        // so each case has its own gateway and instance.
        SetUp();
        begin({"--user-status", c.userStatus, "--app-id", "77"});
        login();
        // Waits for the start-of-application request, which is sent only after the login answer.
        const std::string start = nextRequest(2);
        // App id 77 from the login answer, as tag 0x43.
        EXPECT_NE(start.find("0100020002"
                             "4300040000004d"),
                  std::string::npos)
            << start;
        ASSERT_TRUE(statusBecomes(c.status));
        EXPECT_TRUE(
            waitUntil([] { return notifiedWith("\"scene_code\":\"0x3001\",\"content_code\":\"0x0000FF03\""); }));
        // Exactly one channel request is made when the application starts.
        EXPECT_EQ(channelRequests(), 1u);
        TearDown();
        // Nulled so the fixture's own TearDown does not stop and release this instance again.
        instance = nullptr;
        cloud.reset();
    }
}

TEST_F(EdgeSession, AFrameSplitOverTwoReadsIsPutTogether) {
    // The fake writes the login and start answers in two pieces each; reaching RUNNING shows both
    // were put back together.
    begin({"--on", "login=split", "--on", "startapp=split"});
    login();
    EXPECT_TRUE(statusBecomes(CLOUD_STATUS_RUNNING));
}

TEST_F(EdgeSession, AnAnswerAndAPushInOneReadAreBothHandled) {
    // The terminal command follows the start-app answer at once on the same connection.
    begin({"--push", "cmd@0", "--terminal-cmd", "c0ffee"});
    login();
    EXPECT_TRUE(statusBecomes(CLOUD_STATUS_RUNNING));
    // The terminal command is shown as scene 0xF002, with the command's bytes as ext_info.
    EXPECT_TRUE(waitUntil([] { return notifiedWith("\"scene_code\":\"0xF002\"", "\"ext_info\":\"c0ffee\""); }));
}

TEST_F(EdgeSession, AResourceChangeIsRecordedUntilTheChannelsExistAndTheSessionRunsOn) {
    // After the first heartbeat: the A/V stream moves to 127.0.0.1:8080 over UDP.
    begin({"--interval", "1", "--push", "change@1", "--change",
           "540009010101"
           "7f000001"
           "1f90"});
    login();
    ASSERT_TRUE(statusBecomes(CLOUD_STATUS_RUNNING));
    // Waits until the fake reports it has pushed the change.
    cloud->line("sent edge change");
    // The change makes a second channel request, after the one from the start.
    ASSERT_TRUE(waitUntil([&] { return channelRequests() == 2; }));
    const EdgeAddressRecord& av = instance->edge.resources.address[EDGE_SERVICE_AV];
    EXPECT_EQ(av.action, 1);
    EXPECT_EQ(av.protocol, 1);
    // The address and port are kept in network byte order, hence htonl and htons.
    EXPECT_EQ(av.ip, htonl(0x7f000001));
    EXPECT_EQ(av.port, htons(8080));
    EXPECT_EQ(Cloud_GetStatus(instance), CLOUD_STATUS_RUNNING);
}

// The cursor or the feedback channel assigned a transport it cannot open: the
// assignment fails, in the log and to the player, instead of leaving the channel dead
// without a word. At the start of the application the session does not run; a later
// change shows its code.
TEST_F(EdgeSession, AChannelThatCannotStartFailsTheAssignmentAndSaysSo) {
    // Each case pairs a service and its control record with the log line that must appear exactly
    // once.
    struct Case {
        const char* name;
        const char* service;
        const char* control;
        const char* logLine;
        bool atStart;
    } cases[] = {
        {"cursor at the start", "4", "5a00020401", "LocalMouse_Start ERROR", true},
        {"feedback at the start", "3", "5a00020301", "ARS_Start ERROR", true},
        {"cursor in a change", "4", "5a00020401", "LocalMouse_Start ERROR", false},
        {"feedback in a change", "3", "5a00020301", "ARS_Start ERROR", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        probe::clearPrinted();
        // uProtocol 5 names no transport.
        const std::string address = std::string("5400090") + c.service + "0105" + "7f000001" + "0009";
        // At the start, the fake gives the address and control in the start answer. Otherwise both
        // arrive in a change pushed after the first heartbeat.
        if (c.atStart)
            begin({"--address", std::string(c.service) + ",5,127.0.0.1:9", "--resources", c.control});
        else
            begin({"--interval", "1", "--push", "change@1", "--change", address + c.control});
        login();
        if (!c.atStart) {
            ASSERT_TRUE(statusBecomes(CLOUD_STATUS_RUNNING));
            // Only a failed change shows 0x00702109 to the player.
            EXPECT_TRUE(waitUntil([] { return notifiedWith("\"content_code\":\"0x00702109\""); }));
        }
        // Exactly one line: the failure is logged once, not repeated.
        EXPECT_TRUE(waitUntil([&] { return corvanetest::linesContaining(c.logLine) == 1; }))
            << corvanetest::linesContaining(c.logLine);
        // At the start only the start's request is made; a change adds a second one.
        EXPECT_EQ(channelRequests(), c.atStart ? 1u : 2u);
        if (c.atStart) {
            EXPECT_NE(Cloud_GetStatus(instance), CLOUD_STATUS_RUNNING);
        }
        TearDown();
        instance = nullptr;
        cloud.reset();
    }
}

TEST_F(EdgeSession, AnInvalidResourceChangeShowsItsCode) {
    // Service type 9 does not exist.
    begin({"--interval", "1", "--push", "change@1", "--change", "5400020901"});
    login();
    ASSERT_TRUE(statusBecomes(CLOUD_STATUS_RUNNING));
    EXPECT_TRUE(waitUntil([] { return notifiedWith("\"content_code\":\"0x00702108\""); }));
    // An invalid change makes no channel request, so the count stays at the start's 1.
    EXPECT_EQ(channelRequests(), 1u);
}

TEST_F(EdgeSession, HeartbeatsFollowTheInterval) {
    begin({"--interval", "2"});
    login();
    // The heartbeat is armed before the session runs.
    ASSERT_TRUE(statusBecomes(CLOUD_STATUS_RUNNING));
    // Three heartbeats in a row before the delay is checked.
    nextRequest(3);
    nextRequest(3);
    nextRequest(3);
    // Interval 2 times the 40 ms unit gives 80 ms between heartbeats.
    EXPECT_EQ(instance->edge.heartbeatWork.delayMs, 2u * 40u);
    // Every heartbeat is answered, so the count of missed answers keeps going back to 0.
    EXPECT_TRUE(waitUntil([&] { return missedHeartbeats() == 0; }));
    // As long as every heartbeat is answered, the loss dialog is never shown.
    EXPECT_EQ(notifiedCount("\"content_code\":\"0x00702002\""), 0);
}

TEST_F(EdgeSession, AZeroIntervalDoesNotMakeTheHeartbeatRace) {
    begin({"--interval", "0"});
    login();
    ASSERT_TRUE(statusBecomes(CLOUD_STATUS_RUNNING));
    // An interval of 0 falls back to EDGE_DEFAULT_HEARTBEAT_S, scaled by the 40 ms unit, instead
    // of a 0 ms delay.
    EXPECT_EQ(instance->edge.heartbeatWork.delayMs, EDGE_DEFAULT_HEARTBEAT_S * 40u);
    // A heartbeat is still sent with the fallback delay.
    nextRequest(3);
}

TEST_F(EdgeSession, ThreeMissedAnswersReconnectAndTheHeartbeatGoesOnWithoutANewLogin) {
    // The fake answers the first two heartbeats of every connection.
    begin({"--interval", "1", "--heartbeat-replies", "2"});
    // Longer than one round of the receive thread's wait, which a new connection may have
    // to sit out before its answers are read.
    instance->edge.heartbeatUnitMs = 250;
    login();
    ASSERT_TRUE(statusBecomes(CLOUD_STATUS_RUNNING));
    // The first connection, the one that logged in.
    cloud->line("connected edge");
    // Three missed answers: the connection is made again and the heartbeat goes on there.
    cloud->line("connected edge");
    EXPECT_FALSE(nextRequest(3).empty());
    EXPECT_TRUE(waitUntil([] { return notifiedWith("\"content_code\":\"0x00702002\""); }));
    // The answers on the new connection bring the count of misses back to 0.
    EXPECT_TRUE(waitUntil([&] { return missedHeartbeats() == 0; }));
    EXPECT_EQ(Cloud_GetStatus(instance), CLOUD_STATUS_RUNNING);
    ASSERT_EQ(Cloud_MultiStop(instance), 0);
    // Collects 300 ms of the fake's output, so seen() includes everything up to the stop.
    cloud->drain(std::chrono::milliseconds(300));
    // One login in all, and the loss dialog once per lost connection.
    int logins = 0;
    for (const auto& l : cloud->seen()) {
        // rfind with position 0 tests the line's prefix.
        if (l.rfind("recv edge ", 0) == 0)
            logins += edgeMsgId(l) == 1;
    }
    EXPECT_EQ(logins, 1);
    // At least two connections, because a reconnection happened. Each connection after the first
    // shows the loss dialog once, so shows equal connections minus one.
    const int connections = cloud->seenStartingWith("connected edge");
    EXPECT_GE(connections, 2);
    EXPECT_EQ(notifiedCount("\"content_code\":\"0x00702002\",\"prompt_code\":\"0x04090000\",\"action\":\"Show\""),
              connections - 1);
}

TEST_F(EdgeSession, ForcedReleaseCallsTheExitCallbackWithTheCodeAndUrlOfItsReturnCode) {
    struct Case {
        const char* returnCode;
        bool redirect;
        int exitCode;
        const char* url;
    };
    // Each return code gives its own exit code and URL. 0x34319005 gives 2 with the menu URL.
    // 0x34319012 with a redirect gives 5 with the pushed URL. 0x34319015 gives 4, with the exit
    // URL unless a redirect replaces it. 0x34310001 gives 1 with the exit URL.
    const Case cases[] = {
        {"0x34319005", false, 2, "http://menu.example/back"}, {"0x34319012", true, 5, "http://kick.example/elsewhere"},
        {"0x34319015", false, 4, "http://exit.example/back"}, {"0x34319015", true, 4, "http://kick.example/elsewhere"},
        {"0x34310001", false, 1, "http://exit.example/back"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.returnCode) + (c.redirect ? " with RedirectUrl" : ""));
        SetUp();
        // The release is pushed after the first heartbeat, and a 1 s interval sets when that
        // happens.
        std::vector<std::string> args = {"--push", "kick@1", "--kick", c.returnCode, "--interval", "1"};
        if (c.redirect)
            args.insert(args.end(), {"--kick-url", "http://kick.example/elsewhere"});
        begin(args);
        login();
        ASSERT_TRUE(waitUntil([] {
            std::lock_guard guard(exitLock);
            return !exits.empty();
        }));
        {
            std::lock_guard guard(exitLock);
            // The exit callback is called exactly once per release.
            ASSERT_EQ(exits.size(), 1u);
            EXPECT_EQ(exits[0].first, c.exitCode);
            EXPECT_EQ(exits[0].second, c.url);
        }
        // A release shows scene 0x4001 with content 0x0000FF02, marks the session exited and stops
        // the receive thread.
        EXPECT_TRUE(notifiedWith("\"scene_code\":\"0x4001\",\"content_code\":\"0x0000FF02\""));
        EXPECT_EQ(Edge_HasExited(instance), 1);
        EXPECT_EQ(RT_IsRunning(instance), 0);
        TearDown();
        instance = nullptr;
        cloud.reset();
    }
}

TEST_F(EdgeSession, ASilentGatewayGivesTheLoginTimeOut) {
    // With a 200 ms receive timeout and a silent gateway, the login times out with 0x00701502, and
    // the wait state is left at 2.
    begin({"--on", "login=silent"}, 200);
    login();
    EXPECT_TRUE(waitUntil([] { return notifiedWith("\"content_code\":\"0x00701502\""); }));
    EXPECT_EQ(instance->stResourceInfo.responseWaitState, 2u);
}

TEST_F(EdgeSession, ALateLoginAnswerAfterItsTimeOutIsIgnored) {
    // The answer comes 400 ms after the request, past the 100 ms timeout.
    begin({"--delay", "login=400"}, 100);
    login();
    EXPECT_TRUE(waitUntil([] { return notifiedWith("\"content_code\":\"0x00701502\""); }));
    // Waits on the fake's handling of the login before checking that the status has not moved on.
    cloud->line("check edge 0001 cert");
    EXPECT_NE(Cloud_GetStatus(instance), CLOUD_STATUS_LOGGED_IN);
    EXPECT_NE(Cloud_GetStatus(instance), CLOUD_STATUS_RUNNING);
}

TEST_F(EdgeSession, ARefusedLoginShowsTheGatewaysCodeAndFails) {
    // The fake refuses the login with its own return code and prompt; both are shown, and the
    // status becomes FAILED.
    begin({"--return", "login=0x34170005,0x03080100"});
    login();
    EXPECT_TRUE(statusBecomes(CLOUD_STATUS_FAILED));
    EXPECT_TRUE(
        waitUntil([] { return notifiedWith("\"content_code\":\"0x34170005\"", "\"prompt_code\":\"0x03080100\""); }));
}

TEST_F(EdgeSession, StartOfTheApplicationTimedOutOrRefusedShowsItsCode) {
    struct Case {
        std::vector<std::string> args;
        const char* shown;
    };
    const Case cases[] = {
        {{"--on", "startapp=silent"}, "\"content_code\":\"0x00701603\""},
        {{"--return", "startapp=0x34180007,0x03080100"}, "\"content_code\":\"0x34180007\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.shown);
        SetUp();
        begin(c.args);
        // Set after begin and before login, so the silent case times out in 150 ms.
        instance->edge.startAppTimeoutMs = 150;
        login();
        EXPECT_TRUE(waitUntil([&] { return notifiedWith(c.shown); }));
        EXPECT_NE(Cloud_GetStatus(instance), CLOUD_STATUS_RUNNING);
        TearDown();
        instance = nullptr;
        cloud.reset();
    }
}

TEST_F(EdgeSession, AStopLogsOutOfTheGateway) {
    begin({});
    login();
    ASSERT_TRUE(statusBecomes(CLOUD_STATUS_RUNNING));
    ASSERT_EQ(Cloud_MultiStop(instance), 0);
    // After the stop, a logout (message id 4) is sent to the gateway.
    EXPECT_FALSE(nextRequest(4).empty());
    // Once the fake sees the connection closed, the receive thread no longer holds an edge socket.
    cloud->line("closed edge");
    EXPECT_EQ(RT_GetSocket(instance->stConfigInfo.receiveThread, EDGE_SOCKET_ID), nullptr);
}

TEST_F(EdgeSession, AnUnreachableEdgeGivesTheConnectCode) {
    begin({});
    // Port 1 serves as an unreachable port. The failure is already complete when Edge_Start
    // returns 0, so the checks need no wait.
    instance->edge.address.port = htons(1);
    EXPECT_EQ(Edge_Start(instance), 0);
    EXPECT_TRUE(notifiedWith("\"content_code\":\"0x00701520\""));
    EXPECT_EQ(Cloud_GetStatus(instance), CLOUD_STATUS_FAILED);
}

TEST_F(EdgeSession, AHandlerOfAStoppedSessionCannotChangeTheNextSessionsStatus) {
    begin({"--interval", "1"});
    login();
    ASSERT_TRUE(statusBecomes(CLOUD_STATUS_RUNNING));
    // The running session's generation; each frame is handled together with the generation it was
    // read under.
    const uint32_t old = Edge_Generation(instance);
    // A login answer of the first session, handled only after the stop and the next start.
    const uint8_t loginAnswer[] = {0x34, 0x13, 0x01, 0,  0, 0, 0x2c, 0,  0,    0,    0x0b, 1, 0, 8, 0x5e, 0x55, 0x10,
                                   0x4e, 0,    0,    0,  1, 2, 0,    10, 0x80, 0x01, 0,    0, 0, 0, 0,    0,    0,
                                   0,    0x51, 0,    13, 1, 0, 0,    0,  1,    0,    0,    0, 0, 0, 0,    0,    1};
    static_assert(sizeof loginAnswer == 0x2c + 7);
    ASSERT_EQ(Cloud_MultiStop(instance), 0);
    // Puts the instance back into a new session waiting for its login answer, so that only the
    // generation decides whether the frame is taken.
    Cloud_SetStatus(instance, CLOUD_STATUS_STARTED);
    instance->edge.awaitedMsgId = 0x8001;
    instance->stResourceInfo.edgeClosed = 0;
    instance->stResourceInfo.responseWaitState = 0;
    // Under the old generation the frame is dropped, and the status stays STARTED.
    Edge_ProcessFrame(instance, loginAnswer, sizeof loginAnswer, old);
    EXPECT_EQ(Cloud_GetStatus(instance), CLOUD_STATUS_STARTED);
    // The same frame for the current session is taken.
    Edge_ProcessFrame(instance, loginAnswer, sizeof loginAnswer, Edge_Generation(instance));
    // Under the current generation it moves to LOGGED_IN, which shows the frame itself is valid.
    EXPECT_EQ(Cloud_GetStatus(instance), CLOUD_STATUS_LOGGED_IN);
}

TEST(HeartbeatDelay, IsComputedWideAndClamped) {
    struct Case {
        uint32_t seconds, unitMs, delayMs;
    } cases[] = {
        {3, 1000, 3000},
        {2147483, 1000, 2147483000u},
        // 4,294,968 s x 1,000 wraps in 32 bits to 704 ms: a heartbeat storm.
        {4294968, 1000, EDGE_HEARTBEAT_DELAY_LIMIT_MS},
        {0xFFFFFFFFu, 1000, EDGE_HEARTBEAT_DELAY_LIMIT_MS},
        {0xFFFFFFFFu, 0xFFFFFFFFu, EDGE_HEARTBEAT_DELAY_LIMIT_MS},
        {7, 40, 280},
    };
    // Worked values: 7 x 40 = 280 and 2147483 x 1000 = 2147483000 fit. 4294968 x 1000 = 4294968000
    // is computed without wrapping and then clamped to EDGE_HEARTBEAT_DELAY_LIMIT_MS.
    for (const Case& c : cases)
        EXPECT_EQ(Edge_HeartbeatDelayMs(c.seconds, c.unitMs), c.delayMs) << c.seconds << " x " << c.unitMs;
}

TEST_F(EdgeSession, AHugeIntervalFromTheGatewayDoesNotWrapToAShortHeartbeat) {
    begin({"--interval", "4294968"});
    instance->edge.heartbeatUnitMs = 0; // the real second
    login();
    ASSERT_TRUE(statusBecomes(CLOUD_STATUS_RUNNING));
    // 4294968 s of real seconds is beyond the limit, so the armed delay is the limit itself.
    EXPECT_EQ(instance->edge.heartbeatWork.delayMs, EDGE_HEARTBEAT_DELAY_LIMIT_MS);
}

// Once a stop or a release has begun, the edge steps queue and connect nothing.
TEST_F(EdgeSession, EdgeStepsRefuseToRunOutsideAStartedSession) {
    // In each status every edge step must do nothing: nothing queued or delayed, no socket, no
    // connection and no connect error.
    const int32_t statuses[] = {CLOUD_STATUS_IDLE, CLOUD_STATUS_STOPPING, CLOUD_STATUS_CREATED};
    for (int32_t status : statuses) {
        SCOPED_TRACE(status);
        begin({});
        Cloud_SetStatus(instance, status);
        EXPECT_EQ(Edge_Start(instance), 0);
        Edge_Login(instance);
        EXPECT_EQ(Edge_StartApp(instance, 7), 1);
        heartbeat(instance);
        EXPECT_EQ(VC_QueuedCount(instance->stConfigInfo.workQueue), 0u);
        EXPECT_EQ(VC_DelayedCount(instance->stConfigInfo.workQueue), 0u);
        EXPECT_EQ(RT_GetSocket(instance->stConfigInfo.receiveThread, EDGE_SOCKET_ID), nullptr);
        EXPECT_EQ(cloud->seenStartingWith("connected edge"), 0);
        EXPECT_FALSE(notifiedWith("\"content_code\":\"0x00701520\""));
        // Set back to ACCESS before the stop and release; instance is nulled so the fixture's
        // TearDown skips it.
        Cloud_SetStatus(instance, CLOUD_STATUS_ACCESS);
        Cloud_MultiStop(instance);
        Cloud_MultiFinal(instance);
        instance = nullptr;
    }
}

// An edge step the worker is running when the release begins still finds the
// receive thread: the work queue ends with its worker before the thread's record goes.
std::atomic<int> releaseOutcome{0}; // 1: receive thread still there, 2: already deleted
// Set by the work item once it holds the receive thread's pointer, so the release begins only
// after that.
std::atomic<bool> itemStarted{false};

// Runs on the worker. It frees its work record and reads the receive thread's pointer, then waits
// for the release to print either the start of the work queue's deletion or the receive thread's
// deletion. Whichever it sees decides releaseOutcome. Only when the thread is still there does it
// use rt through RT_GetSocket.
void edgeStepDuringRelease(CloudWork* work) {
    auto* instance = static_cast<CloudInstance*>(work->data);
    VC_FreeWork(work);
    CloudReceiveThread* rt = instance->stConfigInfo.receiveThread;
    itemStarted = true;
    waitUntil([] {
        return corvanetest::linesContaining("Delete work queue Start!") > 0 ||
               corvanetest::linesContaining("Delete receive thread!") > 0;
    });
    const bool deleted = corvanetest::linesContaining("Delete receive thread!") > 0;
    releaseOutcome = deleted ? 2 : 1;
    if (!deleted)
        RT_GetSocket(rt, EDGE_SOCKET_ID);
}

TEST_F(EdgeSession, ReleaseWaitsForTheWorkersEdgeStepBeforeTheReceiveThreadGoes) {
    begin({});
    login();
    ASSERT_TRUE(statusBecomes(CLOUD_STATUS_RUNNING));
    ASSERT_EQ(Cloud_MultiStop(instance), 0);
    probe::clearPrinted();
    releaseOutcome = 0;
    itemStarted = false;
    // Queues edgeStepDuringRelease with the instance as its data on the instance's own work queue.
    ASSERT_EQ(CreateWork(instance, instance->stConfigInfo.workQueue, instance, edgeStepDuringRelease, nullptr), 0);
    // The release begins only once the worker is inside the item.
    ASSERT_TRUE(waitUntil([] { return itemStarted.load(); }));
    Cloud_MultiFinal(instance);
    instance = nullptr;
    // 1 means the work queue's deletion began while the receive thread still existed, and the
    // worker's item ended first.
    EXPECT_EQ(releaseOutcome.load(), 1);
}

} // namespace
