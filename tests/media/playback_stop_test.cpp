// Nimbo_stop while the stand-in cloud streams pictures and sound over the A/V channel
// into a real window: the call returns within the session's stop time on either
// decoding road, and no media thread of the session is left behind.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "NimboPlayerSDK.h"
#include "cloud_double.h"
#include "cloud_fake.h"
#include "exports_fixture.h"
#include "session_user.h"
#include "support/temp_dir.h"
#include "support/threads.h"
#include "support/time_bounds.h"
#include "ts_test_file.h"

namespace {

using exportstest::param;
using nimbo::sdk::library;

std::atomic<int> firstPictures{0};

// The session's media threads by name: the decode threads, and SDL's sound thread.
int mediaThreads() {
    int count = 0;
    for (const auto& thread : testsupport::processThreads()) {
        const std::string& name = thread.name;
        if (name == "nimbo-feeder" || name == "nimbo-video" || name == "nimbo-audio" || name.rfind("SDLAudioP", 0) == 0)
            ++count;
    }
    return count;
}

class StopFixture : public exportstest::HostFixture {
protected:
    void SetUp() override {
        HostFixture::SetUp();
        clouddouble::resetHost();
        library().logFolder = logs_.path().string();
    }
    // A prepared and started session at the stand-in cloud, counting first pictures.
    void startSession(corvanetest::CloudFake& cloud) {
        ASSERT_EQ(Nimbo_prepare(render, top), 0);
        firstPictures = 0;
        ASSERT_EQ(Nimbo_setMessageCallback(0, clouddouble::onError, clouddouble::onInfo, [] { ++firstPictures; }), 0);
        PlayURLParam params[] = {param("Resolution", "1280x720")};
        const std::string access = "127.0.0.1:" + std::to_string(cloud.accessPort());
        ASSERT_EQ(Nimbo_start(access.c_str(), "app-1", "user-1", params, 1), 0);
    }
    // Nimbo_stop, which must return within the bound.
    void timedStop() {
        const auto bound = testsupport::scaledBound(std::chrono::seconds(2));
        auto before = std::chrono::steady_clock::now();
        EXPECT_EQ(Nimbo_stop(), 0);
        auto took = std::chrono::steady_clock::now() - before;
        EXPECT_LT(took, bound) << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms, over "
                               << bound.count() << " ms";
    }
    testsupport::TempDir logs_;
};

class PlaybackStop : public StopFixture, public testing::WithParamInterface<bool> {};

TEST_P(PlaybackStop, NimboStopDuringPlaybackReturnsWithinTwoSecondsAndLeavesNoMediaThread) {
    const bool softwareRoad = GetParam();
    testsupport::TempDir folder;
    // Long enough to be still streaming when the stop comes.
    const corvanetest::TsTestFile file = corvanetest::makeTsTestFile(folder.path(), 20.0);
    ASSERT_FALSE(file.bytes.empty()) << "ffmpeg made no stream";
    corvanetest::CloudFake cloud({"--av", "1", "--stream-file", file.path.string()});
    ASSERT_EQ(initNimboSDK("", "0x22011003", "tenant-1"), 0);
    // This machine has no adapter the rules trust, which sets the software road; the
    // hardware road is taken as on a machine that has one (and decodes in software
    // with its own settings, having no device here).
    library().softwareDecode = softwareRoad ? 1 : 0;
    ASSERT_NO_FATAL_FAILURE(startSession(cloud));

    // Playing: a picture is on the screen and the session's media threads run.
    using testsupport::scaledBound;
    using testsupport::waitUntil;
    ASSERT_TRUE(waitUntil([] { return firstPictures.load() > 0; }));
    ASSERT_TRUE(waitUntil([] { return mediaThreads() >= 3; })) << mediaThreads();
    std::this_thread::sleep_for(std::chrono::milliseconds(300)); // well into the stream

    timedStop();
    EXPECT_EQ(mediaThreads(), 0);
    EXPECT_EQ(firstPictures, 1);
    EXPECT_TRUE(clouddouble::host().errors.empty());
    EXPECT_EQ(Nimbo_release(), 0);
}

INSTANTIATE_TEST_SUITE_P(Roads, PlaybackStop, testing::Values(true, false),
                         [](const auto& info) { return std::string(info.param ? "software" : "hardware"); });

// The window thread held up by other work (a long task queued there) while a session
// plays with the cursor locked: every step of the stop that goes to the window thread
// (the cursor's unlock, the windows given back, the renderer's and the sound device's
// end) waits for it only a bounded time, so the stop returns within its 2 s. Once the
// thread is free, what the stop left there is done, no media thread is left, and a
// new session plays.
class HeldWindowThreadStop : public StopFixture, public testing::WithParamInterface<bool> {};

TEST_P(HeldWindowThreadStop, StopReturnsWithinTwoSecondsAndANewSessionPlaysOnceTheThreadIsFree) {
    const bool softwareRoad = GetParam();
    testsupport::TempDir folder;
    const corvanetest::TsTestFile file = corvanetest::makeTsTestFile(folder.path(), 20.0);
    ASSERT_FALSE(file.bytes.empty()) << "ffmpeg made no stream";
    auto cloud = std::make_unique<corvanetest::CloudFake>(
        std::vector<std::string>{"--av", "1", "--stream-file", file.path.string()});
    ASSERT_EQ(initNimboSDK("", "0x22011003", "tenant-1"), 0);
    library().softwareDecode = softwareRoad ? 1 : 0;
    ASSERT_NO_FATAL_FAILURE(startSession(*cloud));
    using testsupport::waitUntil;
    ASSERT_TRUE(waitUntil([] { return firstPictures.load() > 0; }));
    ASSERT_TRUE(waitUntil([] { return mediaThreads() >= 3; })) << mediaThreads();
    Nimbo_lockCursor();
    ASSERT_TRUE(library().windows.cursorLocked());

    auto release = std::make_shared<std::atomic<bool>>(false);
    auto holding = std::make_shared<std::atomic<bool>>(false);
    // The thread is let go however the test ends: later tests need it.
    struct ReleaseAtEnd {
        std::shared_ptr<std::atomic<bool>> flag;
        ~ReleaseAtEnd() { *flag = true; }
    } releaseAtEnd{release};
    ASSERT_TRUE(library().windows.thread().postTask([release, holding] {
        *holding = true;
        while (!*release)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }));
    ASSERT_TRUE(waitUntil([holding] { return holding->load(); }));

    timedStop();
    EXPECT_FALSE(library().windows.cursorLocked());
    // The stop's work on the window thread waits there, behind the held task.
    EXPECT_TRUE(library().windows.thread().heldUp());
    EXPECT_NE(library().windows.childWindow(), 0u);
    *release = true;

    // The thread takes up what the stop left: the windows are given back, the sound
    // device closes, and nothing of the session runs any more. (A decode thread the
    // stop left in its step, such as the sound thread waiting for its device to open
    // there, ends after that and queues its own end behind the rest.)
    EXPECT_TRUE(waitUntil([] { return !library().windows.thread().heldUp(); }));
    EXPECT_EQ(library().windows.childWindow(), 0u);
    EXPECT_TRUE(waitUntil([] { return mediaThreads() == 0; })) << mediaThreads() << " media threads left";
    EXPECT_EQ(library().leftovers.reap(), 0u);
    EXPECT_TRUE(clouddouble::host().errors.empty());

    // A new session plays, and stops, as before (a fresh stand-in: it plays its stream
    // once, on its own clock).
    cloud = std::make_unique<corvanetest::CloudFake>(
        std::vector<std::string>{"--av", "1", "--stream-file", file.path.string()});
    ASSERT_NO_FATAL_FAILURE(startSession(*cloud));
    EXPECT_TRUE(waitUntil([] { return firstPictures.load() > 0; }));
    timedStop();
    EXPECT_EQ(mediaThreads(), 0);
    EXPECT_EQ(Nimbo_release(), 0);
}

INSTANTIATE_TEST_SUITE_P(Roads, HeldWindowThreadStop, testing::Values(true, false),
                         [](const auto& info) { return std::string(info.param ? "software" : "hardware"); });

// Pictures of 8192x8192, the largest the decoders take: one picture's decode on the
// decoder's one thread takes seconds and cannot be cut short. The stop does not wait
// for it; the decode thread finishes that picture on its own and then ends.
const corvanetest::TsTestFile& largeStream() {
    static testsupport::TempDir folder;
    // Two pictures a second: the stand-in streams them at that pace, faster than they
    // decode, so a decode is under way when the stop comes. Six of them (a key frame every
    // second), since ffmpeg takes seconds to make each.
    static const corvanetest::TsTestFile file = corvanetest::makeTsTestFile(folder.path(), 3.0, "8192x8192", 2);
    return file;
}

class LargePictureStop : public StopFixture {
protected:
    // A session on the software road (the hardware road takes no picture this large)
    // with its first 8K pictures queued, so that the video thread decodes; then
    // Nimbo_stop, timed.
    void playLargeAndStop() {
        const corvanetest::TsTestFile& file = largeStream();
        ASSERT_FALSE(file.bytes.empty()) << "ffmpeg made no 8K stream";
        cloud_ = std::make_unique<corvanetest::CloudFake>(
            std::vector<std::string>{"--av", "3", "--stream-file", file.path.string()});
        ASSERT_EQ(initNimboSDK("", "0x22011003", "tenant-1"), 0);
        library().softwareDecode = 1;
        ASSERT_NO_FATAL_FAILURE(startSession(*cloud_));
        auto* user = dynamic_cast<nimbo::sdk::CUser*>(current());
        ASSERT_NE(user, nullptr);
        // The second picture's start closes the first, which goes to the decoder.
        ASSERT_TRUE(testsupport::waitUntil([user] { return user->streamFigures().receivedFrames >= 2; },
                                           testsupport::scaledBound(std::chrono::seconds(60))))
            << "no 8K picture received";
        timedStop();
    }
    std::unique_ptr<corvanetest::CloudFake> cloud_;
};

TEST_F(LargePictureStop, StopReturnsWithinTwoSecondsTheDecodeEndsAfterAndANewSessionPlays) {
    ASSERT_NO_FATAL_FAILURE(playLargeAndStop());
    // The picture under way is finished by its thread, which then ends with the
    // others: no media thread is left.
    EXPECT_TRUE(
        testsupport::waitUntil([] { return mediaThreads() == 0; }, testsupport::scaledBound(std::chrono::seconds(60))))
        << mediaThreads() << " media threads left";
    EXPECT_EQ(library().leftovers.reap(), 0u);
    cloud_.reset();
    EXPECT_TRUE(clouddouble::host().errors.empty());

    // A new session plays as before.
    testsupport::TempDir folder;
    const corvanetest::TsTestFile small = corvanetest::makeTsTestFile(folder.path(), 20.0);
    ASSERT_FALSE(small.bytes.empty());
    corvanetest::CloudFake cloud({"--av", "1", "--stream-file", small.path.string()});
    library().softwareDecode = 0;
    ASSERT_NO_FATAL_FAILURE(startSession(cloud));
    EXPECT_TRUE(testsupport::waitUntil([] { return firstPictures.load() > 0; },
                                       testsupport::scaledBound(std::chrono::seconds(60))));
    timedStop();
    EXPECT_EQ(mediaThreads(), 0);
    EXPECT_EQ(Nimbo_release(), 0);
}

TEST_F(LargePictureStop, ReleaseRightAfterTheStopReturnsOnlyOnceNoMediaThreadRuns) {
    ASSERT_NO_FATAL_FAILURE(playLargeAndStop());
    // A host unloads the library after this: nothing of it may run any more.
    EXPECT_EQ(Nimbo_release(), 0);
    EXPECT_EQ(mediaThreads(), 0);
    EXPECT_EQ(library().leftovers.count(), 0u);
}

} // namespace
