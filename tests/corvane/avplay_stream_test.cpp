// The A/V stream channel in whole sessions against the stand-in cloud: the edge assigns
// the stream over UDP, TCP or SRT, the stand-in stream server answers the apply and
// sends a transport stream made by ffmpeg at its own pace, and what reaches the
// player's stream sink is compared with the file.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <atomic>
#include <mutex>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "cloud_fake.h"
#include "cloud_session_fixture.h"
#include "udp_relay.h"
#include "corvane/avplay/avplay_thread.h"
#include "corvane/core/cloud_api.h"
#include "corvane/core/cloud_multi.h"
#include "support/fake_peer.h"
#include "support/temp_dir.h"
#include "ts_test_file.h"
#include "support/time_bounds.h"

using testsupport::waitUntil;

namespace {

using corvanetest::CloudFake;
using corvanetest::linesContaining;

// A generous bound for what the stand-in reports: on a busy machine an SRT connect can
// miss its first attempts, and the channel retries only after its 5 s connect time.
constexpr std::chrono::seconds kWait{30};

struct TimingCall {
    unsigned encode, send, band, frames;
    std::string text;
};

std::mutex timingLock;
std::vector<TimingCall> timingCalls;

int onStatistics(void*, unsigned encode, unsigned send, unsigned, unsigned band, unsigned frames, char* text) {
    std::lock_guard guard(timingLock);
    timingCalls.push_back({encode, send, band, frames, text ? text : ""});
    return 0;
}

// The player's side: every run of transport-stream packets, and each player start.
class StreamSession : public corvanetest::RecordingSession {
public:
    void startAvPlay(AvPlayIpParam* param) override {
        std::lock_guard lock(mutex_);
        ++starts_;
        sinceStart_ = 0;
        if (param)
            param_ = *param;
    }
    void onTsData(const unsigned char* data, unsigned length) override {
        std::lock_guard lock(mutex_);
        if (length % 188 != 0)
            ++oddRuns_;
        bytes_.append(reinterpret_cast<const char*>(data), length);
        sinceStart_ += length;
    }
    // Bytes that reached the sink since the player was last started.
    size_t sinceStart() {
        std::lock_guard lock(mutex_);
        return sinceStart_;
    }
    std::string bytes() {
        std::lock_guard lock(mutex_);
        return bytes_;
    }
    size_t size() {
        std::lock_guard lock(mutex_);
        return bytes_.size();
    }
    int starts() {
        std::lock_guard lock(mutex_);
        return starts_;
    }
    int oddRuns() {
        std::lock_guard lock(mutex_);
        return oddRuns_;
    }
    AvPlayIpParam param() {
        std::lock_guard lock(mutex_);
        return param_;
    }

private:
    std::mutex mutex_;
    std::string bytes_;
    size_t sinceStart_ = 0;
    int starts_ = 0;
    int oddRuns_ = 0;
    AvPlayIpParam param_{};
};

class AvStream : public testing::Test {
protected:
    static void SetUpTestSuite() {
        folder = new testsupport::TempDir;
        file = new corvanetest::TsTestFile(corvanetest::makeTsTestFile(folder->path()));
    }
    static void TearDownTestSuite() {
        delete file;
        delete folder;
    }
    void SetUp() override {
        ASSERT_FALSE(file->bytes.empty()) << "ffmpeg made no stream";
        vesp::setSessionHooks(&session);
        probe::clearPrinted();
        probe::clearNotified();
        probe::clearSocketCalls();
        {
            std::lock_guard guard(timingLock);
            timingCalls.clear();
        }
        ASSERT_EQ(Cloud_Init(), 0);
        Cloud_RegisterStatisticalDataCallback(onStatistics);
        instance = Cloud_GlobalInstance();
    }
    void TearDown() override {
        // The channel's own account, to read a failure by.
        if (HasFailure())
            for (const auto& l : probe::printed())
                if (l.find("AV") != std::string::npos || l.find("Av") != std::string::npos)
                    std::printf("library: %s", l.c_str());
        if (HasFailure() && cloud)
            cloud->drain(std::chrono::milliseconds(200));
        if (HasFailure() && cloud)
            for (const auto& l : cloud->seen())
                if (l.rfind("recv ", 0) != 0)
                    std::printf("cloud: %s\n", l.c_str());
        Cloud_Stop();
        Cloud_Final();
        vesp::setSessionHooks(nullptr);
        cloud.reset();
    }

    // Starts a session whose edge assigns the stream over protocol, with further
    // options for the stand-in.
    void start(const std::string& protocol, std::vector<std::string> extra = {},
               const corvanetest::TsTestFile* stream = nullptr) {
        std::vector<std::string> args = {"--av", protocol, "--stream-file", (stream ? stream : file)->path.string()};
        args.insert(args.end(), extra.begin(), extra.end());
        cloud = std::make_unique<CloudFake>(args);
        const std::string url = "NimboCloud://127.0.0.1:" + std::to_string(cloud->accessPort()) + "?UserID=u1&Game=7";
        ASSERT_EQ(Cloud_Start(url.c_str()), 0u);
    }
    // Waits until the sink holds as many bytes as the file (or the bound runs out). The
    // stand-in plays the 2 s file at its own pace, with its silences, and a channel whose
    // SRT connect missed retries only after its 5 s connect time: 10 s at most that run
    // on the wall clock.
    bool wholeFileArrives(const corvanetest::TsTestFile* stream = nullptr) {
        const size_t size = (stream ? stream : file)->bytes.size();
        return waitUntil([&] { return session.size() >= size; }, testsupport::waitBound() + std::chrono::seconds(10));
    }
    // The client ports of the applies the stand-in received over transport.
    std::vector<std::string> applyPorts(const std::string& transport) {
        std::vector<std::string> ports;
        for (const auto& l : cloud->seen()) {
            const std::string head = "av-apply " + transport + " ";
            if (l.rfind(head, 0) == 0)
                ports.push_back(l.substr(head.size(), l.find(' ', head.size()) - head.size()));
        }
        return ports;
    }
    int errorNotices(const std::string& code) {
        auto all = probe::notified();
        return static_cast<int>(std::count_if(all.begin(), all.end(), [&](const std::string& n) {
            return n.find("\"content_code\":\"" + code + "\"") != std::string::npos;
        }));
    }

    static testsupport::TempDir* folder;
    static corvanetest::TsTestFile* file;
    StreamSession session;
    CloudInstance* instance = nullptr;
    std::unique_ptr<CloudFake> cloud;
};

testsupport::TempDir* AvStream::folder = nullptr;
corvanetest::TsTestFile* AvStream::file = nullptr;

struct Transport {
    const char* name;
    const char* protocol;
    const char* fakeName;
};

class EachTransport : public AvStream, public testing::WithParamInterface<Transport> {};

TEST_P(EachTransport, TheSinkReceivesTheStreamFileByteForByte) {
    const Transport& t = GetParam();
    start(t.protocol);
    EXPECT_EQ(cloud->line("av-apply " + std::string(t.fakeName), kWait).find("session ok") != std::string::npos, true);
    ASSERT_TRUE(wholeFileArrives()) << session.size() << " of " << file->bytes.size();
    cloud->line("av-done ", kWait);
    EXPECT_TRUE(session.bytes() == file->bytes) << "the sink's bytes differ from the file";
    EXPECT_EQ(session.oddRuns(), 0);
    // The player was started once with the stream the edge described.
    EXPECT_EQ(session.starts(), 1);
    const AvPlayIpParam p = session.param();
    EXPECT_EQ(p.videoType, 2u);
    EXPECT_EQ(p.videoPid, 0x100);
    EXPECT_EQ(p.audioType, 3u);
    EXPECT_EQ(p.audioPid, 0x101);
    EXPECT_EQ(p.pcrPid, 0x100);
    // The socket's receive buffer is the "socketbuffersize" setting's default.
    auto options = probe::socketOptions();
    EXPECT_NE(std::find(options.begin(), options.end(), std::vector<int>{0, 1, 1048576}), options.end());
    // The window counts every stream frame the stand-in sent, and nothing was lost.
    const AvplayWindowReading w = AvPlay_TakeFeedbackWindow(instance);
    EXPECT_EQ(w.frames, (file->bytes.size() + 1315) / 1316);
    EXPECT_EQ(w.lostFrames, 0u);
    EXPECT_EQ(applyPorts(t.fakeName).size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Table, EachTransport,
                         testing::Values(Transport{"udp", "1", "udp"}, Transport{"tcp", "3", "tcp"},
                                         Transport{"srt", "7", "srt"}),
                         [](const testing::TestParamInfo<Transport>& info) { return std::string(info.param.name); });

TEST_F(AvStream, ASeqNoGapIsCountedAsLossInBothWindows) {
    start("1", {"--av-gap", "20,5"});
    ASSERT_TRUE(wholeFileArrives());
    cloud->line("av-done ", kWait);
    EXPECT_TRUE(session.bytes() == file->bytes);
    const AvplayWindowReading feedback = AvPlay_TakeFeedbackWindow(instance);
    const AvplayWindowReading net = AvPlay_TakeNetStatusWindow(instance);
    EXPECT_EQ(feedback.lostFrames, 5u);
    EXPECT_EQ(net.lostFrames, 5u);
    EXPECT_EQ(feedback.frames, net.frames);
    // Taking a window resets it.
    EXPECT_EQ(AvPlay_TakeFeedbackWindow(instance).frames, 0u);
}

// The path between the client and the stream server is a relay that loses bursts of
// stream frames, duplicates some and delivers others 150 ms late, after the ones behind
// them. The stand-in feedback server, assigned by the same edge, hears every report:
// each net status and each full report counts as lost exactly the frames of whole
// bursts the relay withheld, in their order, and over the session each kind counts
// every withheld frame once. A late frame is no loss, and a duplicate hides none.
struct PathCase {
    const char* name;
    corvanetest::RelayPlan plan;
};
void PrintTo(const PathCase& c, std::ostream* os) { *os << c.name; }

class ThroughARelay : public AvStream, public testing::WithParamInterface<PathCase> {
protected:
    // A longer stream than the suite's: room for bursts apart from each other.
    static void SetUpTestSuite() {
        AvStream::SetUpTestSuite();
        std::filesystem::create_directory(folder->path() / "long");
        longer = new corvanetest::TsTestFile(corvanetest::makeTsTestFile(folder->path() / "long", 3.0, "1280x720", 60));
    }
    static void TearDownTestSuite() {
        delete longer;
        AvStream::TearDownTestSuite();
    }
    static corvanetest::TsTestFile* longer;
};
corvanetest::TsTestFile* ThroughARelay::longer = nullptr;

// Whether the figures are the bursts cut into runs that follow each other, each figure
// the frames of one run.
bool wholeBurstsInOrder(const std::vector<uint64_t>& figures,
                        const std::vector<std::pair<uint32_t, uint32_t>>& bursts) {
    size_t next = 0;
    for (uint64_t figure : figures) {
        uint64_t run = 0;
        while (run < figure && next < bursts.size())
            run += bursts[next++].second;
        if (run != figure)
            return false;
    }
    return next == bursts.size();
}

TEST_P(ThroughARelay, EachReportCountsAsLostTheFramesTheRelayWithheld) {
    const corvanetest::RelayPlan& plan = GetParam().plan;
    ASSERT_FALSE(longer->bytes.empty()) << "ffmpeg made no stream";
    const uint64_t frames = (longer->bytes.size() + 1315) / 1316;
    uint64_t withholding = 0;
    for (const auto& burst : plan.withhold) {
        // A burst at the stream's end would be shown by no later frame.
        ASSERT_LT(burst.first + burst.second + 10, frames);
        withholding += burst.second;
    }
    testsupport::FakePeer feedback("fake_feedback", {"--nt-duration", "100"});
    corvanetest::UdpRelay relay(plan);
    cloud = std::make_unique<CloudFake>(std::vector<std::string>{
        "--av", "1", "--stream-file", longer->path.string(), "--av-via", std::to_string(relay.port()), "--address",
        "3,1,127.0.0.1:" + std::to_string(feedback.port()), "--resources", "5a00020301", "--interval", "1"});
    const std::string server = cloud->line("av-udp ");
    relay.forwardTo(static_cast<uint16_t>(std::stoi(server.substr(server.rfind(':') + 1))));
    const std::string url = "NimboCloud://127.0.0.1:" + std::to_string(cloud->accessPort()) + "?UserID=u1&Game=7";
    ASSERT_EQ(Cloud_Start(url.c_str()), 0u);
    cloud->line("av-done ", testsupport::waitBound() + std::chrono::seconds(10));
    // Everything the relay passed on has reached the player's sink: every gap is shown.
    ASSERT_TRUE(waitUntil([&] { return relay.held() == 0 && session.size() >= relay.payloadPassedOn(); }));
    EXPECT_EQ(relay.withheld().size(), withholding);
    EXPECT_GE(relay.delayed(), 5u);
    if (plan.twiceEvery) {
        EXPECT_GE(relay.twice(), 5u);
    }

    // Every report, until three full reports have come after what was buffered: by then
    // the last gap has had far longer than a late frame may take.
    const std::regex reception("recv feedback a2=\\d+,\\d+,\\d+,(\\d+)( a3=.*)?");
    std::vector<uint64_t> netLoss, fullLoss;
    int fullReports = 0;
    auto take = [&](const std::string& l) {
        std::smatch m;
        if (!std::regex_match(l, m, reception))
            return;
        const uint64_t lost = std::stoull(m[1]);
        const bool full = m[2].matched;
        fullReports += full;
        if (lost)
            (full ? fullLoss : netLoss).push_back(lost);
    };
    while (auto l = feedback.readLine(std::chrono::milliseconds(20)))
        take(*l);
    const int buffered = fullReports;
    const auto until = std::chrono::steady_clock::now() + testsupport::waitBound();
    while (fullReports < buffered + 3 && std::chrono::steady_clock::now() < until)
        if (auto l = feedback.readLine(std::chrono::milliseconds(100)))
            take(*l);
    ASSERT_GE(fullReports, buffered + 3);

    auto text = [](const std::vector<uint64_t>& v) {
        std::string t;
        for (uint64_t x : v)
            t += std::to_string(x) + " ";
        return t;
    };
    EXPECT_TRUE(wholeBurstsInOrder(netLoss, plan.withhold)) << "net status losses: " << text(netLoss);
    EXPECT_TRUE(wholeBurstsInOrder(fullLoss, plan.withhold)) << "full report losses: " << text(fullLoss);
}

INSTANTIATE_TEST_SUITE_P(
    Path, ThroughARelay,
    testing::Values(PathCase{"late", {10, std::chrono::milliseconds(150), 0, {}}},
                    PathCase{
                        "bursts_duplicates_late",
                        {9, std::chrono::milliseconds(150), 7, {{40, 12}, {70, 20}, {105, 7}, {130, 15}, {165, 9}}}}),
    [](const auto& info) { return std::string(info.param.name); });

// On the translated transport the channel holds its mapping open with a keep-alive to
// the translated address every heartbeat interval of the gateway, the first at once.
// An interval of 0 is the edge's default of 10 s, not a keep-alive in every round.
struct KeepAliveCase {
    const char* interval;
    int atLeast, atMost;
};
class TranslationKeepAlive : public AvStream, public testing::WithParamInterface<KeepAliveCase> {};

TEST_P(TranslationKeepAlive, KeepAlivesFollowTheGatewaysHeartbeatInterval) {
    const KeepAliveCase& c = GetParam();
    start("2", {"--interval", c.interval});
    cloud->line("av-napt request", kWait);
    ASSERT_TRUE(wholeFileArrives());
    cloud->line("av-done ", kWait);
    EXPECT_TRUE(session.bytes() == file->bytes);
    cloud->drain(std::chrono::milliseconds(300));
    const int keepAlives = cloud->seenStartingWith("av-napt keep-alive");
    EXPECT_GE(keepAlives, c.atLeast);
    EXPECT_LE(keepAlives, c.atMost);
    // One translation: its start and its success, each logged once.
    EXPECT_EQ(linesContaining("Av UDP Napt Start"), 1);
    EXPECT_EQ(linesContaining("AV UDP Napt Success"), 1);
}

// Over the two-second stream: with interval 0 only the one at once; with interval 1
// that one and one a second (a slow start may stretch the stream's time a little).
INSTANTIATE_TEST_SUITE_P(Interval, TranslationKeepAlive,
                         testing::Values(KeepAliveCase{"0", 1, 1}, KeepAliveCase{"1", 2, 5}),
                         [](const auto& info) { return std::string("seconds_") + info.param.interval; });

TEST_F(AvStream, UdpSilenceReopensOnANewPortAndTheStreamGoesOn) {
    Cloud_GlobalInstance()->stAvplayInfo.timers.silenceMs = 400;
    start("1", {"--av-silence", "10,1500"});
    cloud->line("av-fault silence", kWait);
    cloud->line("av-apply udp ", kWait);
    ASSERT_TRUE(wholeFileArrives());
    cloud->line("av-done ", kWait);
    EXPECT_TRUE(session.bytes() == file->bytes);
    // Each silence of 400 ms re-opened the socket (a new source port) and applied again;
    // the player was started again after each new apply.
    const auto ports = applyPorts("udp");
    ASSERT_GE(ports.size(), 2u);
    EXPECT_EQ(std::set<std::string>(ports.begin(), ports.end()).size(), ports.size());
    EXPECT_EQ(linesContaining("AV Select TimeOut, Need Reconnect"), static_cast<int>(ports.size()) - 1);
    EXPECT_EQ(session.starts(), static_cast<int>(ports.size()));
}

TEST_F(AvStream, SrtSilenceAloneKeepsTheConnection) {
    Cloud_GlobalInstance()->stAvplayInfo.timers.silenceMs = 400;
    start("7", {"--av-silence", "10,1500"});
    cloud->line("av-fault silence", kWait);
    ASSERT_TRUE(wholeFileArrives());
    cloud->line("av-done ", kWait);
    EXPECT_TRUE(session.bytes() == file->bytes);
    EXPECT_EQ(applyPorts("srt").size(), 1u);
    EXPECT_EQ(linesContaining("Need Reconnect"), 0);
    EXPECT_EQ(session.starts(), 1);
}

class ClosedConnection : public AvStream, public testing::WithParamInterface<Transport> {};

TEST_P(ClosedConnection, ReconnectsReappliesAndReceivesTheRest) {
    const Transport& t = GetParam();
    start(t.protocol, {"--av-close", "10"});
    cloud->line("av-fault close", kWait);
    cloud->line("av-apply " + std::string(t.fakeName), kWait);
    EXPECT_EQ(applyPorts(t.fakeName).size(), 2u);
    cloud->line("av-done ", kWait);
    // The end of the stream came over the new connection.
    const std::string tail = file->bytes.substr(file->bytes.size() - 188 * 7);
    EXPECT_TRUE(waitUntil([&] {
        const std::string got = session.bytes();
        return got.size() >= tail.size() && got.compare(got.size() - tail.size(), tail.size(), tail) == 0;
    }));
}

INSTANTIATE_TEST_SUITE_P(Table, ClosedConnection,
                         testing::Values(Transport{"tcp", "3", "tcp"}, Transport{"srt", "7", "srt"}),
                         [](const testing::TestParamInfo<Transport>& info) { return std::string(info.param.name); });

class RefusedApply : public AvStream, public testing::WithParamInterface<Transport> {};

TEST_P(RefusedApply, NeverStartsThePlayer) {
    const Transport& t = GetParam();
    Cloud_GlobalInstance()->stAvplayInfo.timers.applyRetryMs = 300;
    start(t.protocol, {"--av-return", "0x35000001"});
    // The apply is repeated as if it had not been answered.
    cloud->line("av-apply " + std::string(t.fakeName), kWait);
    cloud->line("av-apply " + std::string(t.fakeName), kWait);
    cloud->line("av-apply " + std::string(t.fakeName), kWait);
    EXPECT_GE(linesContaining("AvPlay Apply refused"), 2);
    EXPECT_EQ(linesContaining("AvPlay Apply OK"), 0);
    EXPECT_EQ(session.starts(), 0);
    EXPECT_EQ(session.size(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Table, RefusedApply,
                         testing::Values(Transport{"udp", "1", "udp"}, Transport{"tcp", "3", "tcp"}),
                         [](const testing::TestParamInfo<Transport>& info) { return std::string(info.param.name); });

TEST_F(AvStream, DatagramsFromAnotherPortAreNotStreamData) {
    start("1", {"--av-foreign", "5"});
    cloud->line("av-fault foreign", kWait);
    ASSERT_TRUE(wholeFileArrives());
    cloud->line("av-done ", kWait);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_TRUE(session.bytes() == file->bytes);
    EXPECT_EQ(AvPlay_TakeFeedbackWindow(instance).lostFrames, 0u);
}

TEST_F(AvStream, AnOversizeFrameIsDroppedOverUdp) {
    start("1", {"--av-oversize", "5"});
    cloud->line("av-fault oversize", kWait);
    ASSERT_TRUE(wholeFileArrives());
    cloud->line("av-done ", kWait);
    EXPECT_TRUE(session.bytes() == file->bytes);
    EXPECT_EQ(applyPorts("udp").size(), 1u);
}

TEST_F(AvStream, AnOversizeFrameEndsATcpConnectionForAReconnect) {
    start("3", {"--av-oversize", "5"});
    cloud->line("av-fault oversize", kWait);
    cloud->line("av-apply tcp", kWait);
    EXPECT_EQ(applyPorts("tcp").size(), 2u);
    EXPECT_GE(linesContaining("Ts_Receive Error From Play_Ip"), 1);
    // What came before the oversize header reached the sink whole.
    const std::string head = file->bytes.substr(0, 5 * 188 * 7);
    EXPECT_TRUE(waitUntil([&] { return session.size() >= head.size(); }));
    EXPECT_TRUE(session.bytes().substr(0, head.size()) == head) << "the sink's first bytes differ from the file";
}

TEST_F(AvStream, TimingRecordsReachTheStatisticsCallbackOncePerNewId) {
    start("3", {"--av-timing", "10"});
    cloud->line("av-done ", kWait);
    const int sent = cloud->seenStartingWith("av-timing ");
    ASSERT_GE(sent, 4);
    ASSERT_TRUE(waitUntil([&] {
        std::lock_guard guard(timingLock);
        return static_cast<int>(timingCalls.size()) >= sent;
    }));
    std::lock_guard guard(timingLock);
    // One call per new ID, in order: stale repeats are not passed on.
    ASSERT_EQ(static_cast<int>(timingCalls.size()), sent);
    for (size_t i = 0; i < timingCalls.size(); ++i) {
        const unsigned id = static_cast<unsigned>(i + 1);
        SCOPED_TRACE(id);
        EXPECT_EQ(timingCalls[i].encode, 10 + id);
        EXPECT_EQ(timingCalls[i].send, 20 + id);
        EXPECT_EQ(timingCalls[i].frames, id % 2 ? 0u : 60u);
        EXPECT_EQ(timingCalls[i].text, id % 2 ? "" : "render " + std::to_string(id));
    }
}

// An empty datagram is a datagram like any other: whoever sends one, to the channel's
// socket while the stream runs, it is no stream data and no fault. The channel
// neither applies again (the stand-in hears one apply) nor restarts the player, and
// the stream arrives whole.
struct EmptyCase {
    const char* name;
    const char* from; // the stand-in's own port, or another one
};
void PrintTo(const EmptyCase& c, std::ostream* os) { *os << c.name; }
class EmptyDatagram : public AvStream, public testing::WithParamInterface<EmptyCase> {};

TEST_P(EmptyDatagram, IsIgnoredWithoutANewApplyOrARestart) {
    start("1", {"--av-empty", std::string("5,") + GetParam().from});
    cloud->line("av-fault empty from " + std::string(GetParam().from), kWait);
    cloud->line("av-done ", kWait);
    EXPECT_TRUE(wholeFileArrives()) << session.size() << " of " << file->bytes.size();
    EXPECT_TRUE(session.bytes() == file->bytes);
    EXPECT_EQ(applyPorts("udp").size(), 1u);
    EXPECT_EQ(session.starts(), 1);
    EXPECT_EQ(errorNotices("0x00703021"), 0);
}

INSTANTIATE_TEST_SUITE_P(Table, EmptyDatagram,
                         testing::Values(EmptyCase{"from_the_stream_server", "server"},
                                         EmptyCase{"from_another_sender", "other"}),
                         [](const testing::TestParamInfo<EmptyCase>& info) { return std::string(info.param.name); });

// A change of the gateway that carries only some of the assignment: the session keeps
// the rest as earlier messages gave it and goes on with it. Over a stream long enough
// that the changes come while it plays, with a heartbeat "second" of 400 ms, after
// whose first (and second) heartbeat the stand-in gateway pushes its changes.
class PartialChange : public AvStream {
protected:
    static void SetUpTestSuite() {
        AvStream::SetUpTestSuite();
        std::filesystem::create_directory(folder->path() / "partial");
        longer = new corvanetest::TsTestFile(corvanetest::makeTsTestFile(folder->path() / "partial", 4.0));
    }
    static void TearDownTestSuite() {
        delete longer;
        AvStream::TearDownTestSuite();
    }
    void SetUp() override {
        AvStream::SetUp();
        ASSERT_FALSE(longer->bytes.empty()) << "ffmpeg made no stream";
        instance->edge.heartbeatUnitMs = 400;
    }
    // The stream over UDP, the feedback service at `feedback` with its start control,
    // and the changes pushed after the first heartbeats, one for each.
    // `resources`: further descriptors of the start-app answer, before the stream's;
    // with `heldBy`, the changes wait until that file exists.
    void startWithChanges(uint16_t feedback, const std::vector<std::string>& changes,
                          const std::string& resources = "", const std::string& heldBy = "") {
        std::vector<std::string> args = {"--interval", "1", "--address", "3,1,127.0.0.1:" + std::to_string(feedback),
                                         "--resources", "5a00020301" + resources};
        if (!heldBy.empty())
            args.insert(args.end(), {"--push-after", heldBy});
        for (size_t k = 0; k < changes.size(); ++k) {
            args.insert(args.end(), {"--push", "change@" + std::to_string(k + 1), "--change", changes[k]});
        }
        start("1", args, longer);
    }
    // The feedback service's address descriptor, UDP to port on 127.0.0.1.
    static std::string feedbackAddress(uint16_t port) {
        char text[32];
        std::snprintf(text, sizeof text, "540009030101" "7f000001" "%04x", port);
        return text;
    }
    // Reads the stand-in feedback server's lines until `count` of them start with
    // prefix; false when the bound runs out first.
    static bool hears(testsupport::FakePeer& peer, const std::string& prefix, int count = 1) {
        const auto until = std::chrono::steady_clock::now() + testsupport::waitBound();
        while (count > 0 && std::chrono::steady_clock::now() < until)
            if (auto l = peer.readLine(std::chrono::milliseconds(100)); l && l->rfind(prefix, 0) == 0)
                --count;
        return count == 0;
    }
    // Reads the stand-in feedback server's lines until one starts with prefix and holds
    // part; false when the bound runs out first.
    static bool hearsWith(testsupport::FakePeer& peer, const std::string& prefix, const std::string& part) {
        const auto until = std::chrono::steady_clock::now() + testsupport::waitBound();
        while (std::chrono::steady_clock::now() < until)
            if (auto l = peer.readLine(std::chrono::milliseconds(100));
                l && l->rfind(prefix, 0) == 0 && l->find(part) != std::string::npos)
                return true;
        return false;
    }
    bool noChannelFailed() { return errorNotices("0x00703021") == 0 && errorNotices("0x00703005") == 0; }

    static corvanetest::TsTestFile* longer;
};
corvanetest::TsTestFile* PartialChange::longer = nullptr;

// The change moves the feedback service to another server and says nothing of the
// stream: the pictures keep coming from the stream server as they did, and the
// feedback's reports go to the new server.
TEST_F(PartialChange, MovingOnlyTheFeedbackKeepsThePicturesAndReportsToTheNewServer) {
    testsupport::FakePeer first("fake_feedback", {});
    testsupport::FakePeer moved("fake_feedback", {});
    startWithChanges(first.port(), {feedbackAddress(moved.port())});
    cloud->line("av-apply udp ", kWait);
    EXPECT_TRUE(hears(first, "recv apply"));
    cloud->line("sent edge change", kWait);
    EXPECT_TRUE(hears(moved, "recv feedback ")) << "no report reached the feedback's new server";
    ASSERT_TRUE(wholeFileArrives(longer)) << session.size() << " of " << longer->bytes.size();
    // The stream was still under way when the change came.
    EXPECT_NE(cloud->line("av-done ", kWait), "");
    EXPECT_TRUE(session.bytes() == longer->bytes);
    EXPECT_EQ(session.starts(), 1);
    EXPECT_TRUE(noChannelFailed());
}

// The change carries only the feedback's start control: the channel applies again at
// the server it has, and the session goes on.
TEST_F(PartialChange, TheFeedbacksStartControlAloneReappliesAndTheSessionGoesOn) {
    testsupport::FakePeer feedback("fake_feedback", {});
    startWithChanges(feedback.port(), {"5a00020301"});
    cloud->line("sent edge change", kWait);
    EXPECT_TRUE(hears(feedback, "recv apply", 2)) << "the feedback did not apply again";
    EXPECT_TRUE(hears(feedback, "recv feedback ")) << "no report after the second apply";
    ASSERT_TRUE(wholeFileArrives(longer)) << session.size() << " of " << longer->bytes.size();
    EXPECT_NE(cloud->line("av-done ", kWait), "");
    EXPECT_TRUE(session.bytes() == longer->bytes);
    EXPECT_EQ(Cloud_GetStatus(instance), CLOUD_STATUS_RUNNING);
    EXPECT_TRUE(noChannelFailed());
}

// A stop control parks the stream; a later change resumes it with a start control and
// the programme, without naming its address again. The channel applies to the server
// it had, the player starts again with the programme, and pictures come again.
TEST_F(PartialChange, AStreamResumedWithoutItsAddressPlaysAgain) {
    testsupport::FakePeer feedback("fake_feedback", {});
    // H.264 and AAC, programme 0 with the PIDs of the stand-in's stream.
    const std::string programme = "57000a0203" "0000" "0100" "0101" "0100";
    startWithChanges(feedback.port(), {"5a00020102", "5a00020101" + programme});
    const std::string firstApply = cloud->line("av-apply udp ", kWait);
    cloud->line("sent edge change", kWait);
    cloud->line("sent edge change", kWait);
    const std::string secondApply = cloud->line("av-apply udp ", kWait);
    // The same socket applied again.
    EXPECT_EQ(secondApply, firstApply);
    ASSERT_TRUE(waitUntil([&] { return session.starts() == 2; })) << session.starts() << " player starts";
    // Pictures after the new start: ten stream frames' worth.
    EXPECT_TRUE(waitUntil([&] { return session.sinceStart() >= 10 * 7 * 188; })) << session.sinceStart();
    const AvPlayIpParam p = session.param();
    EXPECT_EQ(p.videoType, 2u);
    EXPECT_EQ(p.videoPid, 0x100);
    EXPECT_EQ(p.audioPid, 0x101);
    EXPECT_TRUE(noChannelFailed());
    EXPECT_EQ(linesContaining("NO AV Address Desc"), 0);
}

// A message that names the stream's kind names it whole: cable tuning or an IP stream,
// whichever the earlier messages gave. A change to an IP stream after a cable-tuned
// start brings the pictures over the network, and the feedback reports them as an IP
// stream (loss statistics, 0xA2); a change to cable tuning after an IP start tunes,
// and the feedback reports signal data (0xA1). The change waits until the first kind
// plays and has been reported.
struct KindCase {
    const char* name;
    const char* startResources; // before the stream's own descriptors (IP stream type 1)
    const char* change;         // the stream's new kind, without its programme
    bool startsAsCable;
};
void PrintTo(const KindCase& c, std::ostream* os) { *os << c.name; }
class StreamKindChange : public PartialChange, public testing::WithParamInterface<KindCase> {};

// Frequency 1, symbol rate 2, modulation 3.
#define CABLE_TUNING "550009" "00000001" "00000002" "03"

TEST_P(StreamKindChange, TheNewKindPlaysAndIsReported) {
    const KindCase& c = GetParam();
    testsupport::FakePeer feedback("fake_feedback", {});
    testsupport::TempDir held;
    const std::filesystem::path go = held.path() / "go";
    // Start control and H.264 and AAC, programme 0 with the PIDs of the stand-in's stream.
    const std::string programme = "57000a0203" "0000" "0100" "0101" "0100";
    startWithChanges(feedback.port(), {"5a00020101" + std::string(c.change) + programme}, c.startResources,
                     go.string());
    if (c.startsAsCable) {
        ASSERT_TRUE(waitUntil([&] { return linesContaining("Start Cable Play") == 1; })) << "no cable play";
        EXPECT_EQ(session.starts(), 0);
    } else {
        ASSERT_TRUE(waitUntil([&] { return session.size() > 0; })) << "no pictures over the network";
    }
    EXPECT_TRUE(hearsWith(feedback, "recv feedback ", c.startsAsCable ? " a1=" : " a2="))
        << "no report of the first kind";
    std::fclose(std::fopen(go.c_str(), "w"));
    cloud->line("sent edge change", kWait);
    if (c.startsAsCable) {
        ASSERT_TRUE(waitUntil([&] { return session.starts() == 1; })) << "the IP player was not started";
        EXPECT_TRUE(waitUntil([&] { return session.sinceStart() >= 10 * 7 * 188; })) << session.sinceStart();
        EXPECT_EQ(linesContaining("Start Cable Play"), 1);
        EXPECT_TRUE(hearsWith(feedback, "recv feedback ", " a2=")) << "the feedback still reports a cable stream";
    } else {
        ASSERT_TRUE(waitUntil([&] { return linesContaining("Start Cable Play") == 1; })) << "no cable play";
        const size_t before = session.size();
        EXPECT_TRUE(hearsWith(feedback, "recv feedback ", " a1=")) << "the feedback still reports an IP stream";
        // The cable player takes the stream from the tuner: nothing more reaches the sink.
        EXPECT_EQ(session.size(), before);
    }
    EXPECT_TRUE(noChannelFailed());
}

INSTANTIATE_TEST_SUITE_P(Table, StreamKindChange,
                         testing::Values(KindCase{"cable_then_ip", CABLE_TUNING, "56000101", true},
                                         KindCase{"ip_then_cable", "", CABLE_TUNING, false}),
                         [](const testing::TestParamInfo<KindCase>& info) { return std::string(info.param.name); });

#undef CABLE_TUNING

struct GiveUpCase {
    const char* name;
    std::vector<std::string> args;
    const char* line;
    int playerStarts;
};

class GiveUp : public AvStream, public testing::WithParamInterface<GiveUpCase> {};

TEST_P(GiveUp, ReachesTheHostOnceAs0x703021) {
    const GiveUpCase& c = GetParam();
    Cloud_GlobalInstance()->stAvplayInfo.timers.naptTimeoutMs = 300;
    std::vector<std::string> args = c.args;
    std::replace(args.begin(), args.end(), std::string("%file"), file->path.string());
    cloud = std::make_unique<CloudFake>(args);
    const std::string url = "NimboCloud://127.0.0.1:" + std::to_string(cloud->accessPort()) + "?UserID=u1&Game=7";
    ASSERT_EQ(Cloud_Start(url.c_str()), 0u);
    ASSERT_TRUE(waitUntil([&] { return errorNotices("0x00703021") >= 1; }));
    EXPECT_GE(linesContaining(c.line), 1);
    // The gateway hears the logout; nothing raises the error a second time.
    cloud->line("recv edge ", kWait);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(errorNotices("0x00703021"), 1);
    EXPECT_EQ(session.starts(), c.playerStarts);
}

INSTANTIATE_TEST_SUITE_P(Table, GiveUp,
                         testing::Values(
                             // Transport 2: no translation answer comes, so the channel gives up.
                             GiveUpCase{"translation",
                                        {"--av", "2,9", "--av-napt", "silent", "--stream-file", "%file"},
                                        "UDP Napt Timeout",
                                        0}),
                         [](const testing::TestParamInfo<GiveUpCase>& info) { return std::string(info.param.name); });

} // namespace

namespace {

// Stops in every order stop the platform's player once; a start arms it again.
TEST(AvPlayStop, StopsThePlatformPlayerOnce) {
    struct Case {
        const char* name;
        std::vector<int> finals; // the final argument of each AvPlay_Stop
        int stops;
    } cases[] = {
        {"twice final", {1, 1}, 1},
        {"not final then final", {0, 1}, 1},
        {"not final only", {0, 0}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CloudInstance* instance = nullptr;
        ASSERT_EQ(Cloud_MultiInit(&instance), 0u);
        const int before = probe::playerStops();
        for (int final : c.finals)
            AvPlay_Stop(instance, final);
        EXPECT_EQ(probe::playerStops() - before, c.stops);
        // A start clears the stopped flag; the next final stop reaches the player again
        // only when it had not been stopped for good.
        AvPlay_Start(instance, 0);
        AvPlay_Stop(instance, 1);
        EXPECT_EQ(probe::playerStops() - before, 1);
        // The instance's release finds the player stopped already.
        Cloud_MultiFinal(instance);
        EXPECT_EQ(probe::playerStops() - before, 1);
    }
}

} // namespace
