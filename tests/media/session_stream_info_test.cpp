// The stream-information texts of a playing session: what the player found and
// counted, and the streaming library's last figures, counted afresh after each query.
#include <gtest/gtest.h>

#include <thread>

#include "session_user.h"
#include "stream_info.h"
#include "test_streams.h"

namespace {

TEST(SessionStreamInfo, TextsFromThePlayerAndTheLibraryStartOverAfterEachQuery) {
    auto path = mediatest::streamFolder() / "info_h265.ts";
    ASSERT_TRUE(
        mediatest::makeStream(path, "640x358", "-c:v libx265 -preset ultrafast -x265-params log-level=error", "", 0.6));
    auto bytes = mediatest::readBytes(path);

    nimbo::sdk::CUser user{nimbo::sdk::SessionEnvironment{}};
    AvPlayIpParam param{};
    param.videoType = 3;
    param.videoPid = 0x100;
    user.startAvPlay(&param);
    user.setState(nimbo::sdk::kStatePlaying);
    user.setDelayStatistics(5, 7, 11, 900, 30, "ext-1");
    user.setDelayStatistics(6, 8, 12, 1000, 30, "ext-2");
    std::this_thread::sleep_for(std::chrono::milliseconds(20)); // a rate needs time to pass
    for (size_t at = 0; at < bytes.size(); at += 1316)
        user.onTsData(bytes.data() + at, static_cast<unsigned>(std::min<size_t>(1316, bytes.size() - at)));
    size_t frames = user.tsPlayer().queuedVideoFrames();
    ASSERT_GT(frames, 5u);

    auto info = user.streamInfo();
    EXPECT_EQ(info[0], "H265 / TCP");
    EXPECT_GT(std::stoul(info[1]), 0u); // frames per second since the session began
    EXPECT_EQ(info[2], "1000");
    EXPECT_EQ(info[3], "640");
    EXPECT_EQ(info[4], "358");
    EXPECT_EQ(info[5], "6");
    EXPECT_EQ(info[6], "12");
    EXPECT_EQ(info[8], "8");
    EXPECT_EQ(info[9], std::to_string(5 + 7 + 11 + 6 + 8 + 12));
    EXPECT_EQ(info[10], "0"); // nothing decoded yet
    EXPECT_EQ(info[11], "ext-2");

    user.setTransportKind(3);
    auto again = user.streamInfo();
    EXPECT_EQ(again[0], "H265 / UDP");
    EXPECT_EQ(again[1], "0");
    EXPECT_EQ(again[7], "0");
    EXPECT_EQ(again[9], "0");
    EXPECT_EQ(again[3], "640"); // sizes are kept
}

// The stream's first run reaches the player as soon as the A/V start has set the
// session's state to "A/V started", before the session thread turns it into "playing";
// a paused session takes nothing.
TEST(SessionStreamData, TheFirstRunIsTakenFromTheAvStartOnButNotWhilePaused) {
    auto path = mediatest::streamFolder() / "first_run_h264.ts";
    ASSERT_TRUE(mediatest::makeStream(path, "320x240", "-c:v libx264 -preset ultrafast -g 25", "", 0.4));
    const auto bytes = mediatest::readBytes(path);
    struct Case {
        const char* name;
        int stateAfterStart; // 0: left as the A/V start made it
        bool taken;
    } cases[] = {
        {"A/V started", 0, true},
        {"playing", nimbo::sdk::kStatePlaying, true},
        {"paused", nimbo::sdk::kStatePaused, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        nimbo::sdk::CUser user{nimbo::sdk::SessionEnvironment{}};
        user.setState(nimbo::sdk::kStateLibraryStarted);
        AvPlayIpParam param{};
        param.videoType = 2;
        param.videoPid = 0x100;
        user.startAvPlay(&param);
        ASSERT_EQ(user.state(), nimbo::sdk::kStateAvStarted);
        if (c.stateAfterStart)
            user.setState(c.stateAfterStart);
        for (size_t at = 0; at < bytes.size(); at += 1316)
            user.onTsData(bytes.data() + at, static_cast<unsigned>(std::min<size_t>(1316, bytes.size() - at)));
        // The key frame at the stream's start is among what the player took.
        EXPECT_EQ(user.tsPlayer().queuedVideoFrames() > 0, c.taken);
        EXPECT_EQ(user.streamInfo()[3], c.taken ? "320" : "0");
    }
}

TEST(ClearityBitRate, EachStreamedSizeHasFourLevelsAndEverythingElseIsZero) {
    struct Case {
        int width, height, level;
        unsigned bitRate;
    } cases[] = {
        {1280, 720, 0, 3000},   {1280, 720, 3, 9000},   {1920, 1080, 0, 5000},  {1920, 1080, 1, 7000},
        {1920, 1080, 2, 10000}, {1920, 1080, 3, 15000}, {3840, 2160, 1, 20000}, {3840, 2160, 3, 45000},
        {1600, 900, 2, 0},      {1920, 1080, 4, 0},     {1920, 1080, -1, 0},    {1080, 1920, 2, 0},
        {0, 0, 0, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(nimbo::sdk::ClearityBitRate(c.width, c.height, c.level), c.bitRate)
            << c.width << "x" << c.height << " level " << c.level;
}

} // namespace
