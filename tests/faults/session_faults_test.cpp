// Every state of a cloud session meets every fault a peer can produce, driven through
// the exported API as a host drives it, against the stand-in cloud on 127.0.0.1 (and,
// for the channels, a channel server that has gone bad). Each case checks what the
// host is owed: its error exactly once, or for a channel that repairs itself no error
// at all while the channel is seen trying again; no thread of the library left once
// the session is stopped; and a stop that returns within 2 s (see stopBound).
//
// The cases are grouped by session state, one test process per group (see
// CMakeLists.txt), so that the groups' waits run side by side.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "NimboPlayerSDK.h"
#include "fault_watch.h"
#include "reports_scenario.h"
#include "support/temp_dir.h"
#include "ts_test_file.h"
#include "x_test_windows.h"

namespace {

using namespace std::chrono_literals;
using faults::WatchedPeer;

// ---- the host ---------------------------------------------------------------------

std::mutex hostLock;
std::vector<std::string> hostErrors;
std::vector<int> hostStatus;

void onError(const char*, int, const char* text) {
    std::lock_guard g(hostLock);
    hostErrors.emplace_back(text ? text : "(null)");
}
void onInfo(const char*, int, const char*) {}
void onPlayStatus(int status, const char*) {
    std::lock_guard g(hostLock);
    hostStatus.push_back(status);
}
std::vector<std::string> errors() {
    std::lock_guard g(hostLock);
    return hostErrors;
}

PlayURLParam param(const char* key, const char* value) {
    PlayURLParam p{};
    std::strncpy(p.key, key, sizeof p.key - 1);
    std::strncpy(p.value, value, sizeof p.value - 1);
    return p;
}

// ---- the cases --------------------------------------------------------------------

// A channel server with one fault, for the running states.
struct BadPeer {
    const char* fault;
    const char* protocol; // its answers' protocol byte, hex
    const char* msgId;    // its answers' MsgID, hex
};

struct FaultCase {
    std::string name;
    std::vector<std::string> cloud; // fake_cloud's options; "{peer}" is the bad peer's port
    std::optional<BadPeer> peer;
    // The host's one error starts with this; empty: the host must hear no error.
    std::string error;
    // The documented behaviour seen at a peer before the session is stopped: at least
    // `times` lines starting with `line` from the bad peer (or, without one, the cloud).
    std::string line;
    int times = 0;
};

std::ostream& operator<<(std::ostream& out, const FaultCase& c) { return out << c.name; }
std::string caseName(const testing::TestParamInfo<FaultCase>& info) { return info.param.name; }

// The A/V assignment of the start-app answer pointing at the bad peer over TCP: the
// address (service 1), start control, one stream and the H.264/AAC stream type.
const char* const kAvAssignment = "5a00020101"
                                  "56000101"
                                  "57000a02030000010001010100";
// The cursor assignment's start-drawing control (service 4).
const char* const kCursorDrawing = "5a00020401";
// The feedback channel's start control (service 3).
const char* const kFeedbackStart = "5a00020301";

// ---- the fixture ------------------------------------------------------------------

// Nimbo_stop returns 0 within the stop bound.
void expectPromptStop() {
    int stopped = -1;
    std::chrono::milliseconds took{};
    const auto bound = faults::stopBound();
    EXPECT_TRUE(faults::returnsWithin<int>(
        bound, [] { return Nimbo_stop(); }, stopped, took))
        << "Nimbo_stop took " << took.count() << " ms, over " << bound.count() << " ms";
    EXPECT_EQ(stopped, 0);
}

class SessionFault : public testing::TestWithParam<FaultCase> {
protected:
    void SetUp() override {
        {
            std::lock_guard g(hostLock);
            hostErrors.clear();
            hostStatus.clear();
        }
        // Away from the top left, where the tests that read pixels and the pointer keep their windows.
        top_ = x_.make(x_.root(), 820, 660, 400, 300, "PlainHost");
        render_ = x_.make(top_, 0, 0, 400, 300);
        ASSERT_EQ(initNimboSDK("", "0x22011003", "tenant-1"), 0);
        ASSERT_EQ(Nimbo_prepare(render_, top_), 0);
        ASSERT_EQ(Nimbo_setMessageCallback(0, onError, onInfo, nullptr), 0);
        ASSERT_EQ(Nimbo_setPlayStatusSyncInterface(onPlayStatus), 0);
    }
    void TearDown() override {
        Nimbo_stop();
        Nimbo_release();
    }

    xtest::Windows x_;
    Window top_ = 0, render_ = 0;
};

TEST_P(SessionFault, HostHearsItOnceAndTheStopLeavesNothingRunning) {
    const FaultCase& c = GetParam();
    std::optional<WatchedPeer> bad;
    std::vector<std::string> args = c.cloud;
    if (c.peer) {
        bad.emplace("fake_fault_peer", std::vector<std::string>{"--fault", c.peer->fault, "--protocol",
                                                                c.peer->protocol, "--msgid", c.peer->msgId});
        for (auto& a : args) {
            const auto at = a.find("{peer}");
            if (at != std::string::npos)
                a.replace(at, 6, std::to_string(bad->port()));
        }
    }
    WatchedPeer cloud("fake_cloud", args);

    // Everything the library runs before a session starts stays; what the session
    // starts must be gone once Nimbo_stop has returned.
    const int threadsBefore = testsupport::threadCount();
    PlayURLParam params[] = {param("Resolution", "1280x720")};
    const std::string access = "127.0.0.1:" + std::to_string(cloud.port());
    ASSERT_EQ(Nimbo_start(access.c_str(), "app-1", "user-1", params, 1), 0);

    // The longest step time-out of the session (25 s for the start of the application)
    // runs on the wall clock; the work around it is what a slower run stretches.
    const auto heardWithin = 25s + testsupport::waitBound();
    if (!c.error.empty()) {
        EXPECT_TRUE(testsupport::waitUntil([] { return !errors().empty(); }, heardWithin)) << "the host heard nothing";
    } else {
        WatchedPeer& watched = bad ? *bad : cloud;
        EXPECT_TRUE(watched.waitForCount(c.line, c.times, heardWithin))
            << "no " << c.times << " lines \"" << c.line << "\"; saw " << watched.count(c.line);
    }

    expectPromptStop();
    EXPECT_EQ(testsupport::threadCountSettledAt(threadsBefore), threadsBefore) << "threads left after Nimbo_stop";

    // After the stop every thread that could call the host is gone: what it heard is final.
    const auto heard = errors();
    if (c.error.empty()) {
        EXPECT_TRUE(heard.empty()) << "spurious error " << heard.front();
    } else {
        ASSERT_EQ(heard.size(), 1u) << (heard.empty() ? "none" : "first " + heard.front() + ", last " + heard.back());
        EXPECT_EQ(heard[0], c.error);
    }
    EXPECT_EQ(Nimbo_release(), 0);
}

// ---- the table --------------------------------------------------------------------

// The faults an answer on a TCP connection can carry.
const std::vector<std::string> kStreamFaults = {"silent",        "drop", "reset",    "wrong-protocol",
                                                "wrong-version", "cut",  "oversize", "length-lie"};

std::string ident(std::string text) {
    for (char& ch : text)
        if (ch == '-')
            ch = '_';
    return text;
}

// One request of the access exchange or the edge session answered with each fault;
// errors[i] is what the host hears for kStreamFaults[i] (empty: nothing).
std::vector<FaultCase> requestCases(const std::string& message, const std::vector<std::string>& extra,
                                    const std::vector<std::string>& errors) {
    std::vector<FaultCase> out;
    for (size_t i = 0; i < kStreamFaults.size(); ++i) {
        const std::string& fault = kStreamFaults[i];
        FaultCase c{ident(message + "_" + fault), extra, std::nullopt, errors.at(i), "", 0};
        c.cloud.push_back("--on");
        c.cloud.push_back(message + "=" + fault);
        out.push_back(c);
    }
    return out;
}

} // namespace

namespace {

// The access exchange tells its faults apart: no answer within the receive time-out
// (..24), the connection gone (..26), a header of another protocol or version or an
// impossible length (..01), a body that does not parse (..02); the phase's family is
// 0x7012xx for the certificate request and 0x7013xx for the access request.
std::vector<std::string> accessCodes(const std::string& family) {
    std::vector<std::string> out;
    for (const char* tail : {"24", "26", "26", "01", "01", "26", "01", "02"})
        out.push_back(family + tail);
    return out;
}

std::vector<FaultCase> accessCases() {
    auto out = requestCases("cert", {}, accessCodes("0x007012"));
    auto more = requestCases("access", {}, accessCodes("0x007013"));
    out.insert(out.end(), more.begin(), more.end());
    return out;
}

// The only edge asks for a round-trip test, whose server answers with each fault.
std::vector<FaultCase> networkTestCases() {
    std::vector<FaultCase> out;
    for (std::string fault : {"silent", "other-port", "wrong-protocol", "wrong-version", "no-response-tag", "cut",
                              "oversize", "length-lie"})
        out.push_back(
            {ident("edge_rtt_" + fault), {"--edge", "qt=1,qrtt=" + fault}, std::nullopt, "0x00701406", "", 0});
    return out;
}

// The edge session reads no answer from a broken or closed connection (the receive
// thread drops what cannot be a frame, and a closed socket), so every fault ends in
// the step's own time-out: 10 s for the login, 25 s for the start of the application.
std::vector<FaultCase> loginCases() {
    return requestCases("login", {}, std::vector<std::string>(kStreamFaults.size(), "0x00701502"));
}
std::vector<FaultCase> startAppCases() {
    return requestCases("startapp", {}, std::vector<std::string>(kStreamFaults.size(), "0x00701603"));
}
// Missed heartbeats are the edge's own business: after three it reconnects (and logs
// in no more), and the host is told nothing.
std::vector<FaultCase> heartbeatCases() {
    auto out = requestCases("heartbeat", {"--interval", "1"}, std::vector<std::string>(kStreamFaults.size()));
    for (auto& c : out) {
        c.line = "connected edge";
        c.times = 2;
    }
    return out;
}

// A running session whose channel server answers its every request with one fault.
std::vector<FaultCase> channelCases(const std::string& channel, const std::string& service,
                                    const std::string& transport, const std::vector<std::string>& extra,
                                    const BadPeer& peer) {
    std::vector<FaultCase> out;
    for (const char* fault :
         {"silent", "drop", "reset", "wrong-protocol", "wrong-version", "cut", "oversize", "length-lie", "garbage"}) {
        FaultCase c{ident(channel + "_" + transport + "_" + fault), extra, peer, "", "recv ", 2};
        c.peer->fault = fault;
        c.cloud.insert(c.cloud.begin(),
                       {"--address", service + "," + (transport == "udp" ? "1" : "3") + ",127.0.0.1:{peer}"});
        out.push_back(c);
    }
    return out;
}

// An assignment over a transport the client does not speak is the one fault a channel
// gives up on: the host hears of it once.
FaultCase unknownTransport(const std::string& channel, const std::string& service, const char* assignment,
                           const char* error) {
    return {channel + "_unknown_transport",
            {"--address", service + ",5,127.0.0.1:9", "--resources", assignment},
            std::nullopt,
            error,
            "",
            0};
}

// A channel that cannot open its socket fails the start of the application, which the
// host hears as its code-less dialog, whose content is the dialog style's byte 2.
constexpr const char* kStartAppFailed = "0x00000008";

std::vector<FaultCase> avCases() {
    auto out = channelCases("av", "1", "tcp", {"--resources", kAvAssignment}, {"", "35", "80A1"});
    out.push_back(unknownTransport("av", "1", kAvAssignment, kStartAppFailed));
    return out;
}
std::vector<FaultCase> cursorCases() {
    auto out = channelCases("cursor", "4", "tcp", {"--resources", kCursorDrawing}, {"", "37", "80B1"});
    auto udp = channelCases("cursor", "4", "udp", {"--resources", kCursorDrawing}, {"", "37", "80B1"});
    out.insert(out.end(), udp.begin(), udp.end());
    out.push_back(unknownTransport("cursor", "4", kCursorDrawing, kStartAppFailed));
    return out;
}
// The feedback channel over TCP repeats its apply every 2 s and reconnects; over UDP
// an apply without a valid answer for 10 s is its give-up, which the host hears once.
std::vector<FaultCase> feedbackCases() {
    auto out = channelCases("feedback", "3", "tcp", {"--resources", kFeedbackStart}, {"", "35", "80A2"});
    auto udp = channelCases("feedback", "3", "udp", {"--resources", kFeedbackStart}, {"", "35", "80A2"});
    for (auto& c : udp) {
        c.error = "0x00703005";
        c.times = 0;
        if (c.peer->fault == std::string("length-lie")) {
            // Its header is sound, so it counts as the answer (the values it lies about
            // are not read): the channel is applied and reports a full feedback every
            // heartbeat interval; a dozen of them take it past the apply's 10 s.
            c.error.clear();
            c.cloud.insert(c.cloud.end(), {"--interval", "1"});
            c.times = 12;
        }
    }
    out.insert(out.end(), udp.begin(), udp.end());
    out.push_back(unknownTransport("feedback", "3", kFeedbackStart, kStartAppFailed));
    return out;
}

std::vector<FaultCase> hidCases() { return channelCases("hid", "2", "tcp", {"--interval", "1"}, {"", "31", "8091"}); }

// A channel server that closes every connection at once (in order or with a reset, at
// the first request it reads): the channel connects again and again, as its transport
// faults ask, but no faster than a few times a second. The connections the server took
// are counted over a few seconds of the session.
std::vector<FaultCase> reconnectCases() {
    std::vector<FaultCase> out;
    for (const auto& [channel, service, assignment, peer] :
         {std::tuple{"av", "1", kAvAssignment, BadPeer{"", "35", "80A1"}},
          std::tuple{"cursor", "4", kCursorDrawing, BadPeer{"", "37", "80B1"}},
          std::tuple{"feedback", "3", kFeedbackStart, BadPeer{"", "35", "80A2"}}})
        for (auto c : channelCases(channel, service, "tcp", {"--resources", assignment}, peer))
            if (c.peer->fault == std::string("drop") || c.peer->fault == std::string("reset"))
                out.push_back(c);
    return out;
}

class ChannelReconnect : public SessionFault {};

TEST_P(ChannelReconnect, ItGoesOnConnectingButNeverFasterThanAFewTimesASecond) {
    const FaultCase& c = GetParam();
    WatchedPeer bad("fake_fault_peer",
                    {"--fault", c.peer->fault, "--protocol", c.peer->protocol, "--msgid", c.peer->msgId});
    std::vector<std::string> args = c.cloud;
    for (auto& a : args) {
        const auto at = a.find("{peer}");
        if (at != std::string::npos)
            a.replace(at, 6, std::to_string(bad.port()));
    }
    WatchedPeer cloud("fake_cloud", args);
    const int threadsBefore = testsupport::threadCount();
    PlayURLParam params[] = {param("Resolution", "1280x720")};
    const std::string access = "127.0.0.1:" + std::to_string(cloud.port());
    ASSERT_EQ(Nimbo_start(access.c_str(), "app-1", "user-1", params, 1), 0);

    // The first connection was closed and the channel has connected again.
    ASSERT_TRUE(bad.waitForCount("connected ", 2, testsupport::waitBound()))
        << "the channel did not connect twice; saw " << bad.count("connected ");
    // A span of a few seconds that has seen a few connections more: the retries go on.
    constexpr auto kSpan = 3s;
    constexpr int kMorePerSpan = 3;
    const int before = bad.count("connected ");
    const auto began = std::chrono::steady_clock::now();
    EXPECT_TRUE(testsupport::waitUntil(
        [&] {
            return std::chrono::steady_clock::now() - began >= kSpan &&
                   bad.count("connected ", 20ms) >= before + kMorePerSpan;
        },
        kSpan + testsupport::waitBound()))
        << "the channel stopped connecting; saw " << bad.count("connected ") - before << " connections more";
    const int more = bad.count("connected ") - before;
    const auto spanMs =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - began).count();
    // A few a second at most: five, and one at each end of the span.
    EXPECT_LE(more, static_cast<int>(spanMs * 5 / 1000) + 2) << more << " connections in " << spanMs << " ms";

    expectPromptStop();
    EXPECT_EQ(testsupport::threadCountSettledAt(threadsBefore), threadsBefore) << "threads left after Nimbo_stop";
    EXPECT_TRUE(errors().empty()) << "error " << errors().front();
    EXPECT_EQ(Nimbo_release(), 0);
}

INSTANTIATE_TEST_SUITE_P(Reconnect, ChannelReconnect, testing::ValuesIn(reconnectCases()), caseName);

// A stop while a network test runs: the access list's test or the edge choice's, each
// against a test server that never ends its detect phase (the test would wait its
// 120 s and 5 s more). The stop ends the test at once: Nimbo_stop returns within its
// bound, the test server sees the test's connection close, and the host hears no
// error, since the host asked for the end.
std::vector<FaultCase> stopDuringTestCases() {
    const std::string never = "bw=1,qt=1,finish=0";
    return {
        {"access_list_test", {"--test-server", never, "--test-seconds", "120"}, std::nullopt, "", "check nts1 0101", 1},
        {"edge_choice_test", {"--edge", never, "--test-seconds", "120"}, std::nullopt, "", "check nts1 0101", 1}};
}

class StopDuringTest : public SessionFault {};

TEST_P(StopDuringTest, TheStopEndsItPromptlyAndTheTestServerSeesTheSessionGo) {
    const FaultCase& c = GetParam();
    WatchedPeer cloud("fake_cloud", c.cloud);
    const int threadsBefore = testsupport::threadCount();
    PlayURLParam params[] = {param("Resolution", "1280x720")};
    const std::string access = "127.0.0.1:" + std::to_string(cloud.port());
    ASSERT_EQ(Nimbo_start(access.c_str(), "app-1", "user-1", params, 1), 0);
    // The test's apply reached the server: the test runs its long detect phase now.
    ASSERT_TRUE(cloud.waitForCount(c.line, c.times, testsupport::waitBound()))
        << "no \"" << c.line << "\"; saw " << cloud.count(c.line);
    ASSERT_EQ(cloud.count("closed nts1"), 0);

    expectPromptStop();
    EXPECT_TRUE(cloud.waitForCount("closed nts1", 1, testsupport::waitBound())) << "the test server saw no end";
    EXPECT_EQ(testsupport::threadCountSettledAt(threadsBefore), threadsBefore) << "threads left after Nimbo_stop";
    EXPECT_TRUE(errors().empty()) << "error " << errors().front();
    EXPECT_EQ(Nimbo_release(), 0);
}

INSTANTIATE_TEST_SUITE_P(NetworkTest, StopDuringTest, testing::ValuesIn(stopDuringTestCases()), caseName);

// ---- the log service --------------------------------------------------------------

// Delay reports on, sent every 2 s, to a log service that takes each request and then
// never answers ("silence") or answers a byte at a time without end ("trickle"). The
// session plays, and its delay texts go out from the first picture on, into a request
// that hangs; the stop returns within its bound all the same and the host hears no
// error. One stand-in web service serves the process (the library asks for its
// configuration once); each case sets how its log path answers.
struct LogServiceCase {
    std::string name;
    std::string reply; // the log path's reply
};
std::ostream& operator<<(std::ostream& out, const LogServiceCase& c) { return out << c.name; }

constexpr const char* kLogPath = "/logService/v1/log";

class LogServiceFault : public testing::TestWithParam<LogServiceCase> {
protected:
    void SetUp() override {
        {
            std::lock_guard g(hostLock);
            hostErrors.clear();
        }
        // A new scenario file (renamed into place) is a new file to the stand-in.
        const std::filesystem::path scenario = folder().path() / "scenario.json";
        { std::ofstream(folder().path() / "next.json") << operatorweb::reportsScenario(GetParam().reply); }
        std::filesystem::rename(folder().path() / "next.json", scenario);
        if (!web())
            web() = std::make_unique<WatchedPeer>("fake_operator_web",
                                                  std::vector<std::string>{"--scenario", scenario.string()});
        top_ = x_.make(x_.root(), 820, 660, 400, 300, "PlainHost");
        render_ = x_.make(top_, 0, 0, 400, 300);
        const std::string base = "http://127.0.0.1:" + std::to_string(web()->port());
        ASSERT_EQ(initNimboSDK(base.c_str(), "0x22011003", "tenant-1"), 0);
        // The delay reports are on once the configuration is in.
        ASSERT_TRUE(testsupport::waitUntil([] { return requestsTo("/NimboOpenPlatform/RunTimeAPI/GetEdgeList") > 0; }));
        ASSERT_EQ(Nimbo_prepare(render_, top_), 0);
        ASSERT_EQ(Nimbo_setMessageCallback(0, onError, onInfo, nullptr), 0);
    }
    void TearDown() override {
        Nimbo_stop();
        Nimbo_release();
    }
    static testsupport::TempDir& folder() {
        static testsupport::TempDir dir;
        return dir;
    }
    static std::unique_ptr<WatchedPeer>& web() {
        static std::unique_ptr<WatchedPeer> peer;
        return peer;
    }
    // Requests the stand-in recorded for `path` so far (its lines are JSON records).
    static int requestsTo(const std::string& path) {
        web()->count("", std::chrono::milliseconds(20));
        const std::string mark = "\"path\": \"" + path + "\"";
        return static_cast<int>(std::count_if(web()->lines().begin(), web()->lines().end(),
                                              [&](const std::string& l) { return l.find(mark) != std::string::npos; }));
    }

    xtest::Windows x_;
    Window top_ = 0, render_ = 0;
    testsupport::TempDir streamFolder_;
};

TEST_P(LogServiceFault, TheStopReturnsInTimeWhileADelaySendHangs) {
    const corvanetest::TsTestFile file = corvanetest::makeTsTestFile(streamFolder_.path(), 10.0);
    ASSERT_FALSE(file.bytes.empty()) << "ffmpeg made no stream";
    WatchedPeer cloud("fake_cloud", {"--av", "1", "--stream-file", file.path.string()});
    const int threadsBefore = testsupport::threadCount();
    const int sendsBefore = requestsTo(kLogPath);
    PlayURLParam params[] = {param("Resolution", "1280x720")};
    const std::string access = "127.0.0.1:" + std::to_string(cloud.port());
    ASSERT_EQ(Nimbo_start(access.c_str(), "app-1", "user-1", params, 1), 0);
    // Delay texts are sent from the first picture on, within an interval of it.
    ASSERT_TRUE(testsupport::waitUntil([&] { return requestsTo(kLogPath) > sendsBefore; }))
        << "no delay report reached the log service";

    expectPromptStop();
    EXPECT_EQ(testsupport::threadCountSettledAt(threadsBefore), threadsBefore) << "threads left after Nimbo_stop";
    EXPECT_TRUE(errors().empty()) << "error " << errors().front();
    EXPECT_EQ(Nimbo_release(), 0);
}

INSTANTIATE_TEST_SUITE_P(LogService, LogServiceFault,
                         testing::Values(LogServiceCase{"silent", "silence"}, LogServiceCase{"trickling", "trickle"}),
                         [](const testing::TestParamInfo<LogServiceCase>& info) { return info.param.name; });

INSTANTIATE_TEST_SUITE_P(Access, SessionFault, testing::ValuesIn(accessCases()), caseName);
INSTANTIATE_TEST_SUITE_P(NetworkTest, SessionFault, testing::ValuesIn(networkTestCases()), caseName);
INSTANTIATE_TEST_SUITE_P(EdgeLogin, SessionFault, testing::ValuesIn(loginCases()), caseName);
INSTANTIATE_TEST_SUITE_P(StartApp, SessionFault, testing::ValuesIn(startAppCases()), caseName);
INSTANTIATE_TEST_SUITE_P(Heartbeat, SessionFault, testing::ValuesIn(heartbeatCases()), caseName);
INSTANTIATE_TEST_SUITE_P(AvStream, SessionFault, testing::ValuesIn(avCases()), caseName);
INSTANTIATE_TEST_SUITE_P(Cursor, SessionFault, testing::ValuesIn(cursorCases()), caseName);
INSTANTIATE_TEST_SUITE_P(Feedback, SessionFault, testing::ValuesIn(feedbackCases()), caseName);
INSTANTIATE_TEST_SUITE_P(HidLink, SessionFault, testing::ValuesIn(hidCases()), caseName);

} // namespace
