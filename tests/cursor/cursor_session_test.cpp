// The cursor channel in whole sessions against the stand-in cloud run with --cursor:
// the edge's start-app answer assigns the channel over UDP, TCP or SRT, the stand-in
// cursor server plays its script, and what reaches the porting layer's cursor calls
// is read at the window side of that layer.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "cloud_fake.h"
#include "cloud_session_fixture.h"
#include "corvane/core/cloud_api.h"
#include "vesp_cursor.h"

namespace {

using corvanetest::CloudFake;

constexpr std::chrono::seconds kWait{30};

// The window side of the porting layer's cursor: what the cursor calls build and post.
struct RecordingWindow : VespCursorWindow {
    struct Built {
        int width, height, hotX, hotY;
        std::vector<uint8_t> pixels;
    };
    std::mutex lock;
    std::vector<Built> built;
    std::vector<int> systemIds;
    std::vector<intptr_t> positions; // lParam of 1627: y << 16 | x
    VespCursorHandle next = 1;

    void post(uint32_t message, uintptr_t, intptr_t lParam) override {
        std::lock_guard g(lock);
        if (message == kVespMsgCursorPosition)
            positions.push_back(lParam);
    }
    VespCursorHandle createCursor(const uint8_t* pixels, int width, int height, int hotX, int hotY) override {
        std::lock_guard g(lock);
        built.push_back({width, height, hotX, hotY, std::vector<uint8_t>(pixels, pixels + size_t(width) * height * 4)});
        return next++;
    }
    VespCursorHandle systemCursor(int id) override {
        std::lock_guard g(lock);
        systemIds.push_back(id);
        return 1000 + VespCursorHandle(id);
    }
    void releaseCursor(VespCursorHandle) override {}
};

struct Transport {
    const char* protocol;
    const char* name;
};

class CursorSession : public testing::TestWithParam<Transport> {
protected:
    void SetUp() override {
        vesp::setSessionHooks(&session);
        vesp::remoteCursor().clearCache();
        vesp::remoteCursor().bindWindow(&window);
        probe::clearPrinted();
        ASSERT_EQ(Cloud_Init(), 0);
    }
    void TearDown() override {
        // The channel's own account, to read a failure by.
        if (HasFailure())
            for (const auto& l : probe::printed())
                if (l.find("ouse") != std::string::npos)
                    std::printf("library: %s", l.c_str());
        if (HasFailure() && cloud) {
            cloud->drain(std::chrono::milliseconds(200));
            for (const auto& l : cloud->seen())
                if (l.rfind("recv ", 0) != 0)
                    std::printf("cloud: %s\n", l.c_str());
        }
        Cloud_Stop();
        Cloud_Final();
        vesp::remoteCursor().clearCache();
        vesp::remoteCursor().bindWindow(nullptr);
        vesp::setSessionHooks(nullptr);
        cloud.reset();
    }

    corvanetest::RecordingSession session;
    RecordingWindow window;
    std::unique_ptr<CloudFake> cloud;
};

TEST_P(CursorSession, TheEdgeAssignsTheChannelAndTheServersScriptReachesTheWindowSide) {
    cloud = std::make_unique<CloudFake>(std::vector<std::string>{"--interval", "1", "--cursor", GetParam().protocol});
    const std::string url = "NimboCloud://127.0.0.1:" + std::to_string(cloud->accessPort()) + "?UserID=u1&Game=7";
    ASSERT_EQ(Cloud_Start(url.c_str()), 0u);
    EXPECT_FALSE(cloud->line(std::string("cursor-apply ") + GetParam().name, kWait).empty());
    const std::string done = cloud->line("cursor-done ", kWait);
    ASSERT_FALSE(done.empty());
    // The packet held back was asked for again.
    EXPECT_EQ(done.find("repeat-requests 0"), std::string::npos) << done;
    EXPECT_EQ(cloud->seenStartingWith("cursor-script picture 300 never"), 0);
    // Last, the cursor was hidden.
    EXPECT_TRUE(testsupport::waitUntil([] { return vesp::remoteCursor().current() == 0; }));

    std::lock_guard g(window.lock);
    // The arrow's way across the picture, and the hand.
    for (intptr_t at : {intptr_t{0}, intptr_t{2048 << 16 | 2048}, intptr_t{4096 << 16 | 4096}})
        EXPECT_NE(std::find(window.positions.begin(), window.positions.end(), at), window.positions.end()) << at;
    EXPECT_NE(std::find(window.systemIds.begin(), window.systemIds.end(), 1), window.systemIds.end());
    EXPECT_NE(std::find(window.systemIds.begin(), window.systemIds.end(), 15), window.systemIds.end());
    // The picture with its hot spot at the tip, and each of the animation's three frames.
    // Distinct pictures are told by equality: a set's ordering of the pixel vectors draws
    // gcc 12's false warning of an oversized compare in the optimised build.
    std::map<std::pair<int, int>, std::vector<std::vector<uint8_t>>> byHotSpot;
    for (const auto& b : window.built) {
        EXPECT_EQ(b.width, 16);
        EXPECT_EQ(b.height, 16);
        auto& pictures = byHotSpot[{b.hotX, b.hotY}];
        if (std::find(pictures.begin(), pictures.end(), b.pixels) == pictures.end())
            pictures.push_back(b.pixels);
    }
    EXPECT_EQ(byHotSpot[std::make_pair(0, 0)].size(), 1u);
    EXPECT_EQ(byHotSpot[std::make_pair(8, 8)].size(), 3u);
}

INSTANTIATE_TEST_SUITE_P(Transports, CursorSession,
                         testing::Values(Transport{"1", "udp"}, Transport{"3", "tcp"}, Transport{"7", "srt"}),
                         [](const auto& info) { return std::string(info.param.name); });

// A cursor server that takes the SRT connection and never answers the apply: the apply
// goes out again every 2 s, five times more on that connection, and then the socket is
// closed and opened afresh: the server sees a new connection, after six applies.
class SilentCursorServer : public CursorSession {};

TEST_P(SilentCursorServer, TheApplyIsRepeatedFiveTimesThenTheConnectionIsMadeAfresh) {
    cloud = std::make_unique<CloudFake>(
        std::vector<std::string>{"--interval", "1", "--cursor", GetParam().protocol, "--cursor-silent"});
    const std::string url = "NimboCloud://127.0.0.1:" + std::to_string(cloud->accessPort()) + "?UserID=u1&Game=7";
    ASSERT_EQ(Cloud_Start(url.c_str()), 0u);
    ASSERT_FALSE(cloud->line(std::string("cursor-apply ") + GetParam().name, kWait).empty());
    // Six applies 2 s apart come before the new connection.
    const std::string again = cloud->line("cursor-connection 2 ", std::chrono::seconds(12) + kWait);
    ASSERT_FALSE(again.empty()) << "the cursor channel never connected again";
    unsigned applies = 0;
    ASSERT_EQ(std::sscanf(again.c_str(), "cursor-connection 2 after %u applies", &applies), 1) << again;
    EXPECT_GE(applies, 6u) << again;
    EXPECT_GE(corvanetest::linesContaining("Mouse RUDP Request Timeout try again"), 5);
    EXPECT_GE(corvanetest::linesContaining("Mouse RUDP Request Timeout close socket"), 1);
    // The new connection is applied on too.
    EXPECT_TRUE(
        testsupport::waitUntil([] { return corvanetest::linesContaining("Mouse RUDP Send Request Start") >= 7; }));
}

INSTANTIATE_TEST_SUITE_P(Srt, SilentCursorServer, testing::Values(Transport{"7", "srt"}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
