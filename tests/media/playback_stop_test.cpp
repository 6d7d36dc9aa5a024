// Nimbo_stop while the stand-in cloud streams pictures and sound over the A/V channel
// into a real window: the call returns within the session's stop time on either
// decoding road, and no media thread of the session is left behind.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "NimboPlayerSDK.h"
#include "cloud_double.h"
#include "cloud_fake.h"
#include "exports_fixture.h"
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

class PlaybackStop : public exportstest::HostFixture, public testing::WithParamInterface<bool> {
protected:
    void SetUp() override {
        HostFixture::SetUp();
        clouddouble::resetHost();
        library().logFolder = logs_.path().string();
    }
    testsupport::TempDir logs_;
};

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
    ASSERT_EQ(Nimbo_prepare(render, top), 0);
    firstPictures = 0;
    ASSERT_EQ(Nimbo_setMessageCallback(0, clouddouble::onError, clouddouble::onInfo, [] { ++firstPictures; }), 0);
    PlayURLParam params[] = {param("Resolution", "1280x720")};
    const std::string access = "127.0.0.1:" + std::to_string(cloud.accessPort());
    ASSERT_EQ(Nimbo_start(access.c_str(), "app-1", "user-1", params, 1), 0);

    // Playing: a picture is on the screen and the session's media threads run.
    using testsupport::scaledBound;
    using testsupport::waitUntil;
    ASSERT_TRUE(waitUntil([] { return firstPictures.load() > 0; }));
    ASSERT_TRUE(waitUntil([] { return mediaThreads() >= 3; })) << mediaThreads();
    std::this_thread::sleep_for(std::chrono::milliseconds(300)); // well into the stream

    const auto bound = scaledBound(std::chrono::seconds(2));
    auto before = std::chrono::steady_clock::now();
    EXPECT_EQ(Nimbo_stop(), 0);
    auto took = std::chrono::steady_clock::now() - before;
    EXPECT_LT(took, bound) << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms, over "
                           << bound.count() << " ms";
    EXPECT_EQ(mediaThreads(), 0);
    EXPECT_EQ(firstPictures, 1);
    EXPECT_TRUE(clouddouble::host().errors.empty());
    EXPECT_EQ(Nimbo_release(), 0);
}

INSTANTIATE_TEST_SUITE_P(Roads, PlaybackStop, testing::Values(true, false),
                         [](const auto& info) { return std::string(info.param ? "software" : "hardware"); });

} // namespace
