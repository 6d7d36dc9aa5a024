// The exported functions called in the host's own process, with the library's
// process-wide object in reach so that what they did can be checked.
#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>
#include <tuple>

extern "C" {
#include <libavutil/log.h>
}

#include "NimboPlayerSDK.h"
#include "platform/network_adapters.h"
#include "platform/system_facts.h"
#include "library_object.h"
#include "exports_fixture.h"
#include "vesp_cursor.h"
#include "support/temp_dir.h"

using nimbo::sdk::library;
using nimbo::sdk::Session;

namespace {

using exportstest::param;

class Exports : public exportstest::HostFixture {};

// Runs without the fixture, so it sees what the library read when it loaded. The processor name is
// cut at its first '@': "Model X @ 3.00GHz" becomes "Model X " with its trailing space, and a name
// without '@' is kept whole because find returns npos.
TEST(LibraryObject, ReadsTheMachineAtLoadAndQuietensFfmpeg) {
    const auto& facts = library().facts;
    std::string cpu = platform::processorName();
    EXPECT_EQ(facts.cpuName, cpu.substr(0, cpu.find('@')));
    EXPECT_EQ(facts.cpuName.find('@'), std::string::npos);
    EXPECT_EQ(facts.osVersionText, platform::osVersionText());
    EXPECT_FALSE(facts.osVersionText.empty());
    EXPECT_EQ(facts.adapters.size(), platform::networkAdapters().size());
    auto current = platform::currentNetworkAdapter();
    // With no current network adapter the stored address is expected to be empty, not a formatted
    // zero address.
    EXPECT_EQ(facts.currentMac, current ? platform::macText(current->mac) : std::string());
    EXPECT_EQ(av_log_get_level(), AV_LOG_QUIET);
}

// Pointer equality is enough here: a rejected prepare must not make a new session, so the one
// prepared first is still the library's current one.
TEST_F(Exports, MissingWindowsGiveOneAndLeaveThePreparedSession) {
    ASSERT_EQ(Nimbo_prepare(render, top), 0);
    Session* prepared = current();
    ASSERT_NE(prepared, nullptr);
    EXPECT_EQ(prepared->state(), nimbo::sdk::kStatePrepared);
    EXPECT_EQ(Nimbo_prepare(0, top), 1);
    EXPECT_EQ(Nimbo_prepare(render, 0), 1);
    EXPECT_EQ(Nimbo_prepare(0, 0), 1);
    EXPECT_EQ(current(), prepared);
}

// A null or empty term type or tenant gives 6, while a null or empty URL is accepted. The failing
// cases come first, so the flag stays false until the fifth case and is then true for the last
// two.
TEST_F(Exports, InitNeedsTermTypeAndTenant) {
    struct Case {
        const char *url, *term, *tenant;
        int result;
    } cases[] = {
        {"", "", "tenant", 6},      {"", "0x22011003", "", 6},       {nullptr, nullptr, nullptr, 6},
        {"", nullptr, "tenant", 6}, {"", "0x22011003", "tenant", 0}, {nullptr, "0x22011003", "t", 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(initNimboSDK(c.url, c.term, c.tenant), c.result) << (c.term ? c.term : "null");
        EXPECT_EQ(library().sdkInitialised.load(), c.result == 0);
    }
}

// Start before any prepare answers 6 and marks nothing as started.
TEST_F(Exports, StartWithoutPrepareGivesSixAndStopWithoutStartKeepsTheSession) {
    EXPECT_EQ(Nimbo_start("127.0.0.1:1", "app", "user", nullptr, 0), 6);
    EXPECT_FALSE(library().sessionStarted);

    ASSERT_EQ(Nimbo_prepare(render, top), 0);
    Session* prepared = current();
    Nimbo_lockCursor();
    EXPECT_TRUE(library().windows.cursorLocked());
    ASSERT_EQ(Nimbo_prepare(render, top), 0); // a new prepare ends the lock
    EXPECT_FALSE(library().windows.cursorLocked());
    // Grabbing the pointer from the test's own display succeeds only if no grab is still held,
    // which confirms the second prepare released the cursor lock.
    EXPECT_EQ(XGrabPointer(x.display(), x.root(), False, 0, GrabModeAsync, GrabModeAsync, None, None, CurrentTime),
              GrabSuccess);
    XUngrabPointer(x.display(), CurrentTime);
    prepared = current();
    Nimbo_lockCursor();
    // This stop comes without a start, so it ends the cursor lock but keeps both the prepared
    // session and its child window.
    EXPECT_EQ(Nimbo_stop(), 0);
    EXPECT_FALSE(library().windows.cursorLocked());
    EXPECT_EQ(current(), prepared);
    EXPECT_NE(library().windows.childWindow(), 0u);

    // An empty access address is still accepted by start.
    ASSERT_EQ(Nimbo_start("", "app", "user", nullptr, 0), 0);
    EXPECT_TRUE(library().sessionStarted);
    EXPECT_EQ(Nimbo_stop(), 0);
    // After a started session, stop drops the session and clears the started flag.
    EXPECT_EQ(current(), nullptr);
    EXPECT_FALSE(library().sessionStarted);
    EXPECT_TRUE(x.children(render).empty()); // the render window is given back
}

// The third argument of 1 to the save call forces software decoding. That is why start rewrites
// the resolution to 1280x720 both in the host's own array and in the copy. The copy also gains a
// third entry, termResolution, built from the screen's width and height, so two parameters given
// become three kept.
TEST_F(Exports, StartCopiesTheParametersRewritingResolutionForSoftwareDecoding) {
    ASSERT_EQ(Nimbo_prepare(render, top), 0);
    ASSERT_EQ(Nimbo_StreamSaveInit(0, 0, 1), 0);
    PlayURLParam params[] = {param("Resolution", "3840x2160"), param("Other", "kept")};
    ASSERT_EQ(Nimbo_start("127.0.0.1:9", "app-1", "user-1", params, 2), 0);
    EXPECT_STREQ(params[0].value, "1280x720"); // in the host's own array
    EXPECT_EQ(library().softwareDecode.load(), 1);
    const auto& copied = current()->startParams();
    ASSERT_EQ(copied.size(), 3u);
    EXPECT_STREQ(copied[0].value, "1280x720");
    EXPECT_STREQ(copied[1].key, "Other");
    EXPECT_STREQ(copied[2].key, "termResolution");
    EXPECT_EQ(std::string(copied[2].value), std::to_string(x.screenWidth()) + "x" + std::to_string(x.screenHeight()));
    EXPECT_EQ(current()->appId(), "app-1");
    EXPECT_EQ(library().gdsAddress, "127.0.0.1:9");
    EXPECT_EQ(library().userId, "user-1");

    PlayURLParam queue[] = {param("Resolution", "1920x1080")};
    // softwareDecode stays 1, so joining a queue rewrites the caller's resolution in the same way.
    EXPECT_EQ(Nimbo_applyQueue("app", "code", 1, queue, 1), 0);
    EXPECT_STREQ(queue[0].value, "1280x720");
}

// 65536 is the largest timeout kept as given. From 65537 up to the unsigned maximum the timeout is
// stored as 0, the same value an explicit 0 leaves.
TEST_F(Exports, DisnetTimeoutsAboveTheLimitSwitchItOff) {
    ASSERT_EQ(Nimbo_prepare(render, top), 0);
    struct Case {
        unsigned given, kept;
    } cases[] = {{10, 10}, {65536, 65536}, {65537, 0}, {0xFFFFFFFFu, 0}, {0, 0}};
    for (const auto& c : cases) {
        EXPECT_EQ(Nimbo_setDisnetTimeout(c.given), 0);
        EXPECT_EQ(current()->noDataTimeoutSec, c.kept) << c.given;
    }
}

// setState puts the session straight into Playing, skipping a real start. Pause while only
// Prepared, and resume while already Playing, both leave the state as it was.
TEST_F(Exports, PauseAndResumeOnlyActInTheirStates) {
    ASSERT_EQ(Nimbo_prepare(render, top), 0);
    EXPECT_EQ(Nimbo_pause(), 0);
    EXPECT_EQ(current()->state(), nimbo::sdk::kStatePrepared);
    current()->setState(nimbo::sdk::kStatePlaying);
    EXPECT_EQ(Nimbo_resume(), 0);
    EXPECT_EQ(current()->state(), nimbo::sdk::kStatePlaying);
    EXPECT_EQ(Nimbo_pause(), 0);
    EXPECT_EQ(current()->state(), nimbo::sdk::kStatePaused);
    EXPECT_EQ(Nimbo_resume(), 0);
    EXPECT_EQ(current()->state(), nimbo::sdk::kStatePlaying);
}

// Kept at namespace level because the callback is a plain function with no user pointer. Each test
// clears it before use.
std::vector<std::pair<int, std::string>> liveResults;
void onLive(int ok, const char* text) { liveResults.emplace_back(ok, text); }

// The first call has no session and the second has an empty URL, and both report through the
// callback. The third has no callback to report through, so exactly two results arrive.
TEST_F(Exports, LivePushWithoutPluggedDevicesSaysSo) {
    liveResults.clear();
    EXPECT_EQ(Nimbo_startStreamLive("rtmp://127.0.0.1/live", onLive), 0);
    ASSERT_EQ(Nimbo_prepare(render, top), 0);
    EXPECT_EQ(Nimbo_startStreamLive("", onLive), 0);
    EXPECT_EQ(Nimbo_startStreamLive("rtmp://127.0.0.1/live", nullptr), 0);
    ASSERT_EQ(liveResults.size(), 2u);
    for (const auto& r : liveResults)
        EXPECT_EQ(r, (std::pair<int, std::string>{0, "error : streamDevice not init"}));
    EXPECT_EQ(Nimbo_stopStreamLive(), 0);
}

// A session whose figures are longer than any host buffer, and whose operations
// throw, as a faulty one might.
class LoudSession : public Session {
public:
    // A thousand characters, far longer than any host buffer, so the copy must truncate it.
    std::string deskText() const override { return std::string(1000, 'd'); }
    // Eleven short values and one long last one, so that both a plain copy and a truncation can be
    // checked in the same call.
    std::array<std::string, 12> streamInfo() const override {
        std::array<std::string, 12> v;
        v.fill("7");
        v[11] = std::string(1000, 'e');
        return v;
    }
    std::array<std::string, 19> streamPrivateInfo() const override {
        std::array<std::string, 19> v;
        v.fill(std::string(300, 'p'));
        return v;
    }
    int edgeId() const override { return 42; }
    // start and pause throw; the test NoExceptionLeavesAnExport relies on the exports catching
    // this.
    bool start(const std::string&, std::vector<PlayURLParam>) override { throw std::runtime_error("start broke"); }
    void pause() override { throw std::runtime_error("pause broke"); }
};

TEST_F(Exports, QueriesNeverWritePastTheDocumentedBufferSizes) {
    nimbo::sdk::setSessionFactory([]() -> std::unique_ptr<Session> { return std::make_unique<LoudSession>(); });
    ASSERT_EQ(Nimbo_prepare(render, top), 0);

    // Each buffer is 16 bytes longer than the documented size N and filled with '#'. A string
    // length of N-1 puts the terminator at index N-1, and an untouched '#' at index N shows that
    // nothing was written past N.
    std::vector<char> desk(NIMBO_DESK_IP_SIZE + 16, '#');
    EXPECT_EQ(Nimbo_getDeskIP(desk.data()), 0);
    EXPECT_EQ(std::strlen(desk.data()), NIMBO_DESK_IP_SIZE - 1u);
    EXPECT_EQ(desk[NIMBO_DESK_IP_SIZE], '#');

    // Nineteen buffers are made; the first twelve serve the stream-info call and all nineteen are
    // reused for the private-info call.
    std::vector<std::vector<char>> b(19, std::vector<char>(NIMBO_STREAM_INFO_TEXT_SIZE + 16, '#'));
    EXPECT_EQ(Nimbo_getStreamInfo(b[0].data(), b[1].data(), b[2].data(), b[3].data(), b[4].data(), b[5].data(),
                                  b[6].data(), b[7].data(), b[8].data(), b[9].data(), b[10].data(), b[11].data()),
              0);
    EXPECT_STREQ(b[0].data(), "7");
    EXPECT_EQ(std::strlen(b[11].data()), NIMBO_STREAM_INFO_TEXT_SIZE - 1u);
    EXPECT_EQ(b[11][NIMBO_STREAM_INFO_TEXT_SIZE], '#');
    // Every one of the 300-character values must be cut to the same limit, including the buffers
    // the first query already wrote.
    EXPECT_EQ(Nimbo_getStreamPrivateInfo(b[0].data(), b[1].data(), b[2].data(), b[3].data(), b[4].data(), b[5].data(),
                                         b[6].data(), b[7].data(), b[8].data(), b[9].data(), b[10].data(), b[11].data(),
                                         b[12].data(), b[13].data(), b[14].data(), b[15].data(), b[16].data(),
                                         b[17].data(), b[18].data()),
              0);
    for (const auto& buffer : b) {
        EXPECT_EQ(std::strlen(buffer.data()), NIMBO_STREAM_INFO_TEXT_SIZE - 1u);
        EXPECT_EQ(buffer[NIMBO_STREAM_INFO_TEXT_SIZE], '#');
    }
    int zone = 0;
    // The zone code comes from the session's edgeId, which is 42 here.
    EXPECT_EQ(Nimbo_getZoneCode(&zone), 0);
    EXPECT_EQ(zone, 42);
}

TEST_F(Exports, NoExceptionLeavesAnExport) {
    nimbo::sdk::setSessionFactory([]() -> std::unique_ptr<Session> { return std::make_unique<LoudSession>(); });
    ASSERT_EQ(Nimbo_prepare(render, top), 0);
    // State is forced to Playing so that pause actually reaches the throwing session instead of
    // being skipped in Prepared.
    current()->setState(nimbo::sdk::kStatePlaying);
    EXPECT_EQ(Nimbo_pause(), 0);
    // A start that throws answers 6, the same code as a start without prepare.
    EXPECT_EQ(Nimbo_start("", "app", "user", nullptr, 0), 6);
}

TEST_F(Exports, WithoutASessionEveryQueryAndSetterAnswersZeroAndWritesNothing) {
    char desk[NIMBO_DESK_IP_SIZE] = "untouched";
    int zone = 5;
    EXPECT_EQ(Nimbo_getDeskIP(desk), 0);
    EXPECT_EQ(Nimbo_getZoneCode(&zone), 0);
    EXPECT_STREQ(desk, "untouched");
    EXPECT_EQ(zone, 5);
    EXPECT_EQ(Nimbo_setMessageCallback(1, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(Nimbo_setPlayStatusSyncInterface(nullptr), 0);
    EXPECT_EQ(Nimbo_setVirtualActionCallBack(nullptr), 0);
    EXPECT_EQ(Nimbo_setQueueCallBack(nullptr), 0);
    EXPECT_EQ(Nimbo_change_Screen_Clearity(2), 0);
    EXPECT_EQ(Nimbo_changeFrame(30), 0);
    EXPECT_EQ(Nimbo_StreamSaveInit(1, 1, 1), 0);
    EXPECT_EQ(Nimbo_setDisnetTimeout(10), 0);
    EXPECT_EQ(Nimbo_fullScreen(), 0);
    EXPECT_EQ(Nimbo_resumeScreen(), 0);
    EXPECT_EQ(Nimbo_queryQueue("q"), 0);
    EXPECT_EQ(Nimbo_cancelQueue("q"), 0);
    // Preset to a non-null value so the test can see getEdgeList set it to nullptr. A second call
    // with null pointers must not crash.
    EdgeInfoInterface* list = reinterpret_cast<EdgeInfoInterface*>(1);
    int count = -1;
    EXPECT_EQ(getEdgeList(&list, &count), 0);
    EXPECT_EQ(list, nullptr);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(getEdgeList(nullptr, nullptr), 0);
}

TEST_F(Exports, ReleaseEndsTheSessionOnlyAfterInit) {
    ASSERT_EQ(Nimbo_prepare(render, top), 0);
    ASSERT_EQ(vesp::remoteCursor().window(), &library().cursorWindow);
    // Before initNimboSDK, release changes nothing: the session stays and the remote cursor keeps
    // the library's cursor window.
    EXPECT_EQ(Nimbo_release(), 0); // not initialised: nothing, the cursor window included
    EXPECT_NE(current(), nullptr);
    EXPECT_EQ(vesp::remoteCursor().window(), &library().cursorWindow);
    ASSERT_EQ(initNimboSDK("", "0x22011003", "tenant"), 0);
    // After init, release ends the session, detaches the cursor window and clears the initialised
    // flag.
    EXPECT_EQ(Nimbo_release(), 0);
    EXPECT_EQ(current(), nullptr);
    EXPECT_EQ(vesp::remoteCursor().window(), nullptr);
    EXPECT_FALSE(library().sdkInitialised);
}

// A session that records what the exports hand it.
class RecordingSession : public Session {
public:
    // Sessions are told apart by the order they were made in, never by address: a
    // freed session's memory may well hold the next one.
    RecordingSession() : serial(++made) {}
    // The destructor records its serial, so the test can see which sessions have ended.
    ~RecordingSession() override { ended.push_back(serial); }
    // Counts every RecordingSession made in the process; the play-file test resets it so serials
    // start at 1.
    static inline int made = 0;
    static inline std::vector<int> ended;
    const int serial;
    // The recording overrides keep their arguments for the test to read back.
    void changeEncoder(unsigned fps, unsigned bitRate) override { encoder.emplace_back(fps, bitRate); }
    void streamSaveInit(bool ts, bool es) override { saves.emplace_back(ts, es); }
    void startPlayFile(const std::string& path) override { playFile = path; }
    void changeClearity(int level) override { clearity = level; }
    std::vector<std::pair<unsigned, unsigned>> encoder;
    std::vector<std::pair<bool, bool>> saves;
    std::string playFile;
    int clearity = -1;
};

// The first changeFrame(0) makes no encoder call. changeFrame(30) sends (30, 0). Once bitRate is
// set to 8000, changeFrame(0) sends (0, 8000) and leaves frameRate at 0.
TEST_F(Exports, SettersReachTheSession) {
    nimbo::sdk::setSessionFactory([]() -> std::unique_ptr<Session> { return std::make_unique<RecordingSession>(); });
    ASSERT_EQ(Nimbo_prepare(render, top), 0);
    auto* s = static_cast<RecordingSession*>(current());
    EXPECT_EQ(Nimbo_changeFrame(0), 0); // nothing to change: no call
    EXPECT_EQ(Nimbo_changeFrame(30), 0);
    s->bitRate = 8000;
    EXPECT_EQ(Nimbo_changeFrame(0), 0);
    EXPECT_EQ(s->encoder, (std::vector<std::pair<unsigned, unsigned>>{{30, 0}, {0, 8000}}));
    EXPECT_EQ(s->frameRate, 0u);

    // The first two arguments become the two save flags: any nonzero value, such as 5, counts as
    // true. Only a third argument of 1 sets forceSoftware.
    EXPECT_EQ(Nimbo_StreamSaveInit(1, 0, 2), 0);
    EXPECT_FALSE(s->forceSoftware); // only 1 forces software decoding
    EXPECT_EQ(Nimbo_StreamSaveInit(0, 5, 1), 0);
    EXPECT_TRUE(s->forceSoftware);
    EXPECT_EQ(s->saves, (std::vector<std::pair<bool, bool>>{{true, false}, {false, true}}));

    EXPECT_EQ(Nimbo_change_Screen_Clearity(3), 0);
    EXPECT_EQ(s->clearity, 3);
    // The first argument of setMessageCallback is stored as the callbacks' user value.
    EXPECT_EQ(Nimbo_setMessageCallback(7, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(s->callbacks.userValue, 7);
}

TEST_F(Exports, PlayFileStartsAFreshSessionWithTheStreamDescription) {
    testsupport::TempDir dir;
    // The log folder points at a temporary directory, so any log that playfile opens is written
    // there.
    library().logFolder = dir.path().string();
    nimbo::sdk::setSessionFactory([]() -> std::unique_ptr<Session> { return std::make_unique<RecordingSession>(); });
    RecordingSession::made = 0;
    RecordingSession::ended.clear();
    ASSERT_EQ(Nimbo_prepare(render, top), 0);
    ASSERT_EQ(static_cast<RecordingSession*>(current())->serial, 1);
    // The four numbers are the video type and PID followed by the audio type and PID, kept in the
    // library's playParam.
    EXPECT_EQ(Nimbo_playfile("/tmp/sample.ts", render, 2, 256, 3, 257), 0);
    ASSERT_NE(current(), nullptr);
    // The prepared session was ended and a second one made for the file.
    EXPECT_EQ(static_cast<RecordingSession*>(current())->serial, 2);
    // Serials, not addresses, identify the sessions: serial 1 has ended and serial 2 holds the
    // file path.
    EXPECT_EQ(RecordingSession::ended, std::vector<int>{1});
    EXPECT_EQ(static_cast<RecordingSession*>(current())->playFile, "/tmp/sample.ts");
    const auto& p = library().playParam;
    EXPECT_EQ(std::make_tuple(p.videoType, p.videoPid, p.audioType, p.audioPid), std::make_tuple(2, 256, 3, 257));
    // After playfile the logger level is 0, and the session is not marked as started.
    EXPECT_EQ(library().logger.level(), 0);
    EXPECT_FALSE(library().sessionStarted);
}

} // namespace
