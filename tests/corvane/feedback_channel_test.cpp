// The feedback and encoder-control channel on the instance's work queue against the
// stand-in feedback server (fake_feedback), which reads every message with its own
// codec and prints what it carried; over UDP, TCP and UDP through the stand-in
// transfer server (fake_transfer).
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "cloud_fake.h"
#include "cloud_session_fixture.h"
#include "corvane/core/cloud_api.h"
#include "corvane/core/cloud_multi.h"
#include "corvane/feedback/ars_channel.h"
#include "porting_probe.h"
#include "support/fake_peer.h"
#include "test_bytes.h"
#include "support/time_bounds.h"

using testsupport::waitUntil;

namespace {

using corvanetest::hex8;
using testsupport::FakePeer;
using namespace std::chrono_literals;

// Stream frames of 1,400 bytes with these SeqNos, in this order, counted by the A/V
// channel's own ledger as its thread counts them; a second ago, so that a SeqNo still
// missing has had its time to come late and counts as lost.
void streamFramesCame(CloudInstance* instance, const std::vector<uint32_t>& seqNos) {
    Vesp_WaitSemaphore(instance->reportSemaphore, VESP_WAIT_FOREVER);
    const auto at = static_cast<uint32_t>(Vesp_GetTime() - 1000);
    for (uint32_t seqNo : seqNos)
        instance->stAvplayInfo.streamLoss.arrive(seqNo, 1400, at);
    Vesp_ReleaseSemaphore(instance->reportSemaphore);
}
// 8 frames from SeqNo 100 to 109: 104 and 107 lost.
const std::vector<uint32_t> kTwoLost = {100, 101, 102, 103, 105, 106, 108, 109};

class FeedbackChannel : public corvanetest::CloudSessionTest {
protected:
    void SetUp() override {
        corvanetest::CloudSessionTest::SetUp();
        auto id = corvanetest::bytes("5E 55 10 4E 00 00 00 01");
        std::copy(id.begin(), id.end(), instance->access.sessionId);
        // A full report every 300 ms (interval 1 of 300 ms units).
        instance->edge.login.interval = 1;
        instance->edge.heartbeatUnitMs = 300;
        instance->stAvplayInfo.eAvplayStatus = 2;
        instance->edge.resources.hasStreamType = 1;
        Cloud_SetStatus(instance, CLOUD_STATUS_RUNNING);
    }
    void serve(std::vector<std::string> args) { server = std::make_unique<FakePeer>("fake_feedback", args); }
    // The feedback service's address (action 1) and start control.
    void assign(uint8_t protocol, uint16_t port, uint16_t agreement = 0, bool withAddress = true) {
        EdgeResources& r = instance->edge.resources;
        r.address[EDGE_SERVICE_ARS] = {1, protocol, agreement, htonl(0x7F000001), htons(port), withAddress ? 1u : 0u};
        r.control[EDGE_SERVICE_ARS] = {EDGE_SERVICE_ARS, 1, 1};
        r.flags[EDGE_SERVICE_ARS] = EDGE_FLAG_ADDRESS | EDGE_FLAG_CONTROL;
    }
    void control(uint8_t action) {
        instance->edge.resources.control[EDGE_SERVICE_ARS] = {EDGE_SERVICE_ARS, action, 1};
        ASSERT_EQ(ARS_Start(instance, EDGE_FLAG_CONTROL), 0);
    }
    std::string line(const std::string& prefix, std::chrono::milliseconds wait = testsupport::waitBound()) {
        const auto deadline = std::chrono::steady_clock::now() + wait;
        while (std::chrono::steady_clock::now() < deadline) {
            auto l = server->readLine(100ms);
            if (!l)
                continue;
            seen.push_back(*l);
            if (l->rfind(prefix, 0) == 0)
                return *l;
        }
        return "";
    }
    int count(const std::string& prefix) const {
        return static_cast<int>(
            std::count_if(seen.begin(), seen.end(), [&](const std::string& l) { return l.rfind(prefix, 0) == 0; }));
    }
    bool granted() {
        return waitUntil([&] { return ARS_GetState(instance).request == 3; });
    }

    std::unique_ptr<FakePeer> server;
    std::vector<std::string> seen;
};

TEST_F(FeedbackChannel, OverUdpItAppliesThenSendsNetStatusDelayRequestsAndFullReports) {
    serve({"--nt-duration", "100", "--loop-time", "200"});
    streamFramesCame(instance, kTwoLost);
    assign(1, server->port());
    probe::clearSocketCalls();
    ASSERT_EQ(ARS_Start(instance, EDGE_FLAG_ADDRESS | EDGE_FLAG_CONTROL), 0);
    EXPECT_EQ(line("recv apply"), "recv apply");
    EXPECT_EQ(line("sent apply-answer"), "sent apply-answer");
    ASSERT_TRUE(granted());

    // Delay requests number themselves from 1, with hR 0 and the client's clock.
    std::smatch m;
    uint64_t lastClock = 0;
    for (int id = 1; id <= 3; ++id) {
        const std::string delay = line("recv delay ");
        ASSERT_TRUE(std::regex_match(delay, m, std::regex("recv delay (\\d+) 0 (\\d+)"))) << delay;
        EXPECT_EQ(std::stoi(m[1]), id);
        EXPECT_GE(std::stoull(m[2]), lastClock);
        lastClock = std::stoull(m[2]);
    }
    // Net status: the reception figures alone.
    const std::regex netStatus("recv feedback a2=(\\d+),11200,8,2");
    const std::regex fullReport("recv feedback a2=(\\d+),11200,8,2 a3=0,1 a4=0,1");
    // The window's figures go with the first reports, which may have come while the
    // delay requests were awaited.
    bool sawNet = false, sawFull = false;
    auto look = [&](const std::string& report) {
        sawNet = sawNet || std::regex_match(report, netStatus);
        sawFull = sawFull || std::regex_match(report, fullReport);
    };
    for (const std::string& earlier : seen)
        look(earlier);
    for (int i = 0; i < 40 && !(sawNet && sawFull); ++i)
        look(line("recv feedback "));
    EXPECT_TRUE(sawNet);
    EXPECT_TRUE(sawFull);
    EXPECT_EQ(count("check session"), 0);
    // Each round looks at the socket without waiting: the work queue is never held.
    for (uint32_t t : probe::selectTimeouts())
        EXPECT_EQ(t, 0u);
}

// Duplicates and a frame that came after its successor: the report counts every frame
// that came and says no loss, not a count wrapped round 32 bits.
TEST_F(FeedbackChannel, DuplicatesAndAReorderedFrameReportNoLoss) {
    serve({"--nt-duration", "100"});
    // 8 frames from SeqNo 100 to 104, whose last arrivals were late or duplicates.
    streamFramesCame(instance, {100, 101, 102, 104, 103, 101, 102, 104});
    assign(1, server->port());
    ASSERT_EQ(ARS_Start(instance, EDGE_FLAG_ADDRESS | EDGE_FLAG_CONTROL), 0);
    ASSERT_TRUE(granted());
    const std::string report = line("recv feedback a2=");
    EXPECT_TRUE(std::regex_match(report, std::regex("recv feedback a2=\\d+,11200,8,0 a3=0,1 a4=0,1"))) << report;
    // No loss: no net status either, only the full reports of the empty window that follow.
    line("no such line", 600ms);
    for (const std::string& l : seen) {
        if (l.rfind("recv feedback", 0) == 0 && l != report) {
            EXPECT_EQ(l, "recv feedback a2=0,0,0,0 a3=0,1 a4=0,1");
        }
    }
}

// Every loss reaches the encoder in exactly one full report: the one-second tick
// between two full reports (every 300 ms here) reads the decoders but leaves the
// stream's figures to the next report that goes out.
TEST_F(FeedbackChannel, EveryLossIsInOneFullReport) {
    serve({});
    assign(1, server->port());
    ASSERT_EQ(ARS_Start(instance, EDGE_FLAG_ADDRESS | EDGE_FLAG_CONTROL), 0);
    ASSERT_TRUE(granted());
    // A frame lost every 10 ms for 2.5 s, across two ticks at least.
    uint64_t lost = 0;
    uint32_t seqNo = 100;
    for (const auto until = std::chrono::steady_clock::now() + 2500ms; std::chrono::steady_clock::now() < until;) {
        streamFramesCame(instance, {seqNo, seqNo + 2});
        seqNo += 3;
        ++lost;
        std::this_thread::sleep_for(10ms);
    }
    const std::regex fullReport("recv feedback a2=\\d+,\\d+,\\d+,(\\d+) a3=0,1 a4=0,1");
    uint64_t reported = 0;
    auto nextFull = [&]() -> std::optional<uint64_t> {
        std::smatch m;
        for (std::string l = line("recv feedback a2="); !l.empty(); l = line("recv feedback a2="))
            if (std::regex_match(l, m, fullReport))
                return std::stoull(m[1]);
        return std::nullopt;
    };
    const auto bound = std::chrono::steady_clock::now() + testsupport::waitBound();
    while (reported < lost) {
        ASSERT_LT(std::chrono::steady_clock::now(), bound) << reported << " of " << lost << " lost frames reported";
        const auto figure = nextFull();
        ASSERT_TRUE(figure) << reported << " of " << lost << " lost frames reported";
        reported += *figure;
    }
    EXPECT_EQ(reported, lost);
    // Nothing is counted twice: the next report has no loss left.
    EXPECT_EQ(nextFull(), std::optional<uint64_t>(0));
}

// The full report's period is the gateway's heartbeat interval: 0 is the edge's default
// (10 s) and a huge one is held at the longest delay, never wrapped round 32 bits to a
// short one (4,294,968 s of 1,000 ms would wrap to 704 ms).
TEST_F(FeedbackChannel, AZeroOrHugeHeartbeatIntervalDoesNotMakeFullReportsFrequent) {
    for (uint32_t interval : {0u, 4294968u}) {
        SCOPED_TRACE(interval);
        serve({});
        seen.clear();
        instance->edge.login.interval = interval;
        instance->edge.heartbeatUnitMs = 0; // the real second
        assign(1, server->port());
        ASSERT_EQ(ARS_Start(instance, EDGE_FLAG_ADDRESS | EDGE_FLAG_CONTROL), 0);
        ASSERT_TRUE(granted());
        line("no such line", 2500ms);
        EXPECT_LE(count("recv feedback "), 1);
        ARS_Stop(instance);
    }
}

TEST_F(FeedbackChannel, PauseAndResumeAreSentAtTheTickAndAcknowledgedWithTheStatuses) {
    // One full report at the start, then none for a minute: the encoder requests go out
    // alone at the one-second tick.
    instance->edge.login.interval = 60;
    instance->edge.heartbeatUnitMs = 1000;
    serve({});
    assign(1, server->port());
    ASSERT_EQ(ARS_Start(instance, EDGE_FLAG_ADDRESS | EDGE_FLAG_CONTROL), 0);
    ASSERT_TRUE(granted());
    ASSERT_EQ(Cloud_Pause(), 0);
    EXPECT_EQ(line("recv feedback ae="), "recv feedback ae=0");
    EXPECT_EQ(line("sent encode-status "), "sent encode-status 0");
    ASSERT_TRUE(waitUntil([&] { return Cloud_GetStatus(instance) == CLOUD_STATUS_PAUSED; }));
    EXPECT_EQ(Cloud_LoadShared(instance->stConfigInfo.eEncoderStatus), CLOUD_ENCODER_NONE);

    ASSERT_EQ(Cloud_Resume(), 0);
    EXPECT_EQ(line("recv feedback ae="), "recv feedback ae=1");
    ASSERT_TRUE(waitUntil([&] { return Cloud_GetStatus(instance) == CLOUD_STATUS_RUNNING; }));
    EXPECT_EQ(Cloud_LoadShared(instance->stConfigInfo.eEncoderStatus), CLOUD_ENCODER_NONE);

    // New encoder parameters go out once, alone.
    ASSERT_EQ(Cloud_ChangEncoderParameter(1280, 720, 60, 8000), 0);
    EXPECT_EQ(line("recv feedback ad="), "recv feedback ad=1280,720,60,8000");
    EXPECT_TRUE(waitUntil([&] { return Cloud_LoadShared(instance->encoderRequest.pending) == 0; }));
}

TEST_F(FeedbackChannel, AnUnansweredPauseGoesAgainEverySecond) {
    instance->edge.login.interval = 60;
    instance->edge.heartbeatUnitMs = 1000;
    serve({"--encoder", "ignore"});
    assign(1, server->port());
    ASSERT_EQ(ARS_Start(instance, EDGE_FLAG_ADDRESS | EDGE_FLAG_CONTROL), 0);
    ASSERT_TRUE(granted());
    ASSERT_EQ(Cloud_Pause(), 0);
    EXPECT_EQ(line("recv feedback ae="), "recv feedback ae=0");
    EXPECT_EQ(line("recv feedback ae="), "recv feedback ae=0");
    EXPECT_EQ(line("recv feedback ae="), "recv feedback ae=0");
    EXPECT_EQ(Cloud_GetStatus(instance), CLOUD_STATUS_RUNNING);
}

TEST_F(FeedbackChannel, AnswersFromAnyoneButTheServerDoNotGrantTheApply) {
    serve({"--answer-from", "3", "--forge", "1"});
    assign(1, server->port());
    ASSERT_EQ(ARS_Start(instance, EDGE_FLAG_ADDRESS | EDGE_FLAG_CONTROL), 0);
    EXPECT_EQ(line("sent forged-answer"), "sent forged-answer");
    EXPECT_EQ(line("sent forged-answer"), "sent forged-answer");
    EXPECT_NE(ARS_GetState(instance).request, 3u);
    EXPECT_EQ(line("sent apply-answer"), "sent apply-answer");
    EXPECT_TRUE(granted());
    EXPECT_GE(count("recv apply"), 3);
}

TEST_F(FeedbackChannel, ARefusedApplyIsNoGrantAndTheApplyGoesOn) {
    serve({"--refuse", "2"});
    assign(1, server->port());
    ASSERT_EQ(ARS_Start(instance, EDGE_FLAG_ADDRESS | EDGE_FLAG_CONTROL), 0);
    EXPECT_EQ(line("sent apply-answer"), "sent apply-answer");
    EXPECT_EQ(line("sent apply-answer"), "sent apply-answer");
    EXPECT_EQ(line("sent apply-answer"), "sent apply-answer");
    EXPECT_TRUE(granted());
    EXPECT_EQ(corvanetest::linesContaining("Ars Apply refused, ReturnCode = 0x00000001"), 2);
}

TEST_F(FeedbackChannel, WithoutAnAddressItGivesUpOnceWithItsError) {
    serve({});
    assign(1, server->port(), 0, /*withAddress=*/false);
    instance->edge.resources.flags[EDGE_SERVICE_ARS] = EDGE_FLAG_CONTROL;
    ASSERT_EQ(ARS_Start(instance, EDGE_FLAG_CONTROL), 0);
    ASSERT_TRUE(waitUntil([&] { return session.sawContent(hex8(0x703005)); }));
    // The error stops the channels, this one among them; nothing runs on.
    EXPECT_EQ(ARS_GetState(instance).alive, 0u);
    EXPECT_EQ(ARS_GetState(instance).request, 4u);
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(corvanetest::linesContaining("NO Ars Address Desc"), 1);
}

TEST_F(FeedbackChannel, OverTcpAStopControlEndsReportsAndAStartReapplies) {
    serve({"--transport", "tcp"});
    assign(3, server->port());
    ASSERT_EQ(ARS_Start(instance, EDGE_FLAG_ADDRESS | EDGE_FLAG_CONTROL), 0);
    EXPECT_EQ(line("connected"), "connected");
    EXPECT_EQ(line("recv apply"), "recv apply");
    ASSERT_TRUE(granted());
    EXPECT_FALSE(line("recv feedback ").empty());

    control(2);
    EXPECT_EQ(ARS_GetState(instance).request, 4u);
    // What was under way drains; then nothing more comes.
    while (server->readLine(700ms)) {
    }
    EXPECT_EQ(line("recv ", 1s), "");
    control(1);
    EXPECT_EQ(line("recv apply"), "recv apply");
    EXPECT_TRUE(granted());
    EXPECT_EQ(count("closed"), 0);
}

// Over SRT, against a real libsrt listener: the apply, the reports with the stream's
// figures, and the encoder's answer to a pause coming back on the same connection.
TEST_F(FeedbackChannel, OverSrtItAppliesReportsAndTakesTheEncodersAnswer) {
    // One full report at the start, then none for a minute: the pause goes out alone.
    instance->edge.login.interval = 60;
    instance->edge.heartbeatUnitMs = 1000;
    serve({"--transport", "srt", "--nt-duration", "100"});
    streamFramesCame(instance, kTwoLost);
    assign(7, server->port());
    ASSERT_EQ(ARS_Start(instance, EDGE_FLAG_ADDRESS | EDGE_FLAG_CONTROL), 0);
    EXPECT_EQ(line("connected"), "connected");
    EXPECT_EQ(line("recv apply"), "recv apply");
    ASSERT_TRUE(granted());
    // SRT's 100 ms connect time-out may give up on an attempt the listener had already
    // taken on a loaded machine; what matters is the connection the apply went over.
    const int closedBeforeGrant = count("closed");
    const std::string report = line("recv feedback a2=");
    EXPECT_TRUE(std::regex_match(report, std::regex("recv feedback a2=\\d+,11200,8,2( a3=0,1 a4=0,1)?"))) << report;

    ASSERT_EQ(Cloud_Pause(), 0);
    EXPECT_EQ(line("recv feedback ae="), "recv feedback ae=0");
    EXPECT_EQ(line("sent encode-status "), "sent encode-status 0");
    ASSERT_TRUE(waitUntil([&] { return Cloud_GetStatus(instance) == CLOUD_STATUS_PAUSED; }));
    EXPECT_EQ(count("closed"), closedBeforeGrant);
    EXPECT_EQ(count("check session"), 0);
}

// Over UDP an apply waits half a second for its answer before it goes again (while the
// work queue it shares runs on), so an apply answered at once goes once, and one
// answered only at its 4th arrival has gone 4 times in no less than 1.5 s.
TEST_F(FeedbackChannel, OverUdpTheApplyGoesAgainOnlyAfterItsHalfSecondWait) {
    struct Case {
        const char* answerFrom;
        int applies;
        std::chrono::milliseconds atLeast;
    } cases[] = {{"1", 1, 0ms}, {"4", 4, 1500ms}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.answerFrom);
        seen.clear();
        serve({"--answer-from", c.answerFrom});
        assign(1, server->port());
        const auto began = std::chrono::steady_clock::now();
        ASSERT_EQ(ARS_Start(instance, EDGE_FLAG_ADDRESS | EDGE_FLAG_CONTROL), 0);
        for (int k = 0; k < c.applies; ++k)
            ASSERT_EQ(line("recv apply"), "recv apply") << "apply " << k + 1;
        EXPECT_GE(std::chrono::steady_clock::now() - began, c.atLeast);
        ASSERT_TRUE(granted());
        // Granted: no apply follows (a second's silence is twice the wait).
        line("no such line", 1000ms);
        EXPECT_EQ(count("recv apply"), c.applies);
        ARS_Stop(instance);
    }
}

TEST_F(FeedbackChannel, ThroughTranslationItAppliesToTheTranslatedAddress) {
    serve({});
    FakePeer transfer("fake_transfer", {"--grant-port", std::to_string(server->port())});
    assign(2, transfer.port(), 0x0042);
    ASSERT_EQ(ARS_Start(instance, EDGE_FLAG_ADDRESS | EDGE_FLAG_CONTROL), 0);
    std::string check;
    const auto until = std::chrono::steady_clock::now() + testsupport::waitBound();
    while (check.empty() && std::chrono::steady_clock::now() < until)
        if (auto l = transfer.readLine(100ms); l && l->rfind("check request ", 0) == 0)
            check = *l;
    EXPECT_EQ(check, "check request 2 1 66 ok");
    EXPECT_EQ(line("recv apply"), "recv apply");
    EXPECT_TRUE(granted());
    EXPECT_EQ(ARS_GetState(instance).translation, 3u);
}

} // namespace

namespace {

struct EdgeTransport {
    const char* name;     // the stand-in's --transport
    const char* protocol; // the assignment's uProtocol
};
class FeedbackFromTheEdge : public corvanetest::CloudSessionTest, public testing::WithParamInterface<EdgeTransport> {};

// The edge's start-app answer assigns the feedback service (address and start
// control) over each transport: the channel starts from it and applies with the
// session's id.
TEST_P(FeedbackFromTheEdge, TheResourceAssignmentStartsTheChannel) {
    FakePeer feedback("fake_feedback", {"--transport", GetParam().name});
    corvanetest::CloudFake cloud(
        {"--address", std::string("3,") + GetParam().protocol + ",127.0.0.1:" + std::to_string(feedback.port()),
         "--resources", "5a00020301"});
    ASSERT_EQ(Cloud_Start(("NimboCloud://127.0.0.1:" + std::to_string(cloud.accessPort()) + "?UserID=u").c_str()), 0u);
    ASSERT_TRUE(waitUntil([&] { return Cloud_GetStatus(instance) == CLOUD_STATUS_RUNNING; }));
    std::vector<std::string> lines;
    const auto deadline = std::chrono::steady_clock::now() + testsupport::waitBound();
    while (std::chrono::steady_clock::now() < deadline &&
           std::find(lines.begin(), lines.end(), "sent apply-answer") == lines.end())
        if (auto l = feedback.readLine(100ms))
            lines.push_back(*l);
    EXPECT_NE(std::find(lines.begin(), lines.end(), "recv apply"), lines.end());
    EXPECT_NE(std::find(lines.begin(), lines.end(), "sent apply-answer"), lines.end());
    // Its cipher part carried the session id and MacSessionKey.
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(), [](const std::string& l) { return l.rfind("check", 0) == 0; }),
              0);
    EXPECT_TRUE(waitUntil([&] { return ARS_GetState(instance).request == 3; }));
}

INSTANTIATE_TEST_SUITE_P(Transport, FeedbackFromTheEdge,
                         testing::Values(EdgeTransport{"udp", "1"}, EdgeTransport{"tcp", "3"},
                                         EdgeTransport{"srt", "7"}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
