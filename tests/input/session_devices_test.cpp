/*
 * Checks a session user's device plugging and channel sends against the recording link, and its
 * handling of data the cloud sends back. The fixture builds a CUser whose cloud table is the
 * recorder's and whose window posts are collected in `posted`; each test calls the user's connect,
 * send or on… methods and compares recorded events or posted messages. describe turns events into
 * short lines, so a whole plug sequence compares as one vector.
 */
#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

#include "link_recorder.h"
#include "player_windows.h"
#include "session_user.h"

using linkrecorder::Event;
using namespace nimbo::input;

namespace {

struct Posted {
    uint32_t message;
    uintptr_t wParam;
    intptr_t lParam;
};

class SessionDevices : public testing::Test {
protected:
    // The recorder is reset before the user is built, so each test sees only its own events.
    void SetUp() override {
        linkrecorder::reset();
        nimbo::sdk::SessionEnvironment env;
        env.cloud = &linkrecorder::api();
        // Messages the user posts to its window are kept here in order, for CloudDataOnTheChannels
        // to check.
        env.postToWindow = [this](uint32_t m, uintptr_t w, intptr_t l) { posted.push_back({m, w, l}); };
        user = std::make_unique<nimbo::sdk::CUser>(std::move(env));
    }
    std::vector<Posted> posted;
    std::unique_ptr<nimbo::sdk::CUser> user;
};

// One line per event: custom-kind plugs show the handle from device bytes 8..11 and the record's
// size, other plugs show kind and handle, and key records show type, length and byte 4 (0 when the
// record is 4 bytes or shorter).
std::vector<std::string> describe(const std::vector<Event>& events) {
    std::vector<std::string> out;
    char text[64];
    for (const Event& e : events) {
        if (e.kind == Event::Plug && e.type == kKindCustom) {
            // Little-endian: bytes 8..11 of 01 00 00 b6 give 0xb6000001; the top byte is widened
            // to uint32_t before its 24-bit shift.
            uint32_t handle = e.device[8] | e.device[9] << 8 | e.device[10] << 16 | uint32_t(e.device[11]) << 24;
            std::snprintf(text, sizeof text, "plug 1 0x%08x (%zu bytes)", handle, e.device.size());
        } else if (e.kind == Event::Plug) {
            std::snprintf(text, sizeof text, "plug %u 0x%08x", e.type, e.handle);
        } else {
            std::snprintf(text, sizeof text, "key %u len %u mod 0x%02x", e.type, e.length,
                          e.bytes.size() > 4 ? e.bytes[4] : 0);
        }
        out.push_back(text);
    }
    return out;
}

} // namespace

TEST_F(SessionDevices, PluggedInOrderEachTimeThePictureSizeIsKnown) {
    EXPECT_FALSE(user->devicesPlugged());
    user->connectDevices();
    const std::vector<std::string> once = {
        "plug 2 0xff000001",
        "key 2 len 12 mod 0x02",
        "key 2 len 12 mod 0x00",
        "plug 4 0xff000002",
        "plug 3 0xff000003",
        "plug 5 0xff000004",
        "plug 5 0xff000005",
        "plug 5 0xff000006",
        "plug 5 0xff000007",
        "plug 1 0xb6000001 (53 bytes)",
        "plug 1 0xb2000001 (47 bytes)",
        "plug 1 0xb9000001 (50 bytes)",
    };
    EXPECT_EQ(describe(linkrecorder::events()), once);
    EXPECT_TRUE(user->devicesPlugged());
    auto events = linkrecorder::events();
    // Byte 4 of this first key record is the 0x02 that describe prints as "mod 0x02".
    EXPECT_EQ(events[1].bytes, std::vector<uint8_t>({1, 0, 0, 0xff, 2, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(events[9].device, customDeviceRecord(Channel::Live));
    EXPECT_EQ(events[10].device, customDeviceRecord(Channel::Im));
    EXPECT_EQ(events[11].device, customDeviceRecord(Channel::Mouse));

    // A new edge or a re-probe finds the picture size again: plugged again.
    user->connectDevices();
    // The recorder was not reset, so the list holds both rounds and the second must repeat the
    // first exactly.
    auto twice = describe(linkrecorder::events());
    ASSERT_EQ(twice.size(), 2 * once.size());
    EXPECT_EQ(std::vector<std::string>(twice.begin() + static_cast<long>(once.size()), twice.end()), once);
}

TEST_F(SessionDevices, ChannelSendersBuildOneReportBatches) {
    user->sendMouseReport(MouseChannelReport{0x01, 2048, 4096, -3, 4, 1});
    user->sendImeText("中文ab");
    user->sendLiveCommand("rtmp://127.0.0.1/live");
    user->sendLiveCommand("");
    auto events = linkrecorder::events();
    ASSERT_EQ(events.size(), 4u);
    EXPECT_EQ(events[0].type, kRecordBatch);
    EXPECT_EQ(events[0].bytes.size(), 18u);
    // The batch's uLen and the bytes recorded differ (20 and 18); both are pinned.
    EXPECT_EQ(events[0].length, 20u);
    EXPECT_EQ(linkrecorder::channelReports(kMouseChannel),
              std::vector<std::vector<uint8_t>>({{0x01, 0x00, 0x08, 0x00, 0x10, 0xFD, 0x04, 0x01}}));
    std::string im = "中文ab";
    // The text is 8 bytes in UTF-8 (3 + 3 + 1 + 1), so the batch is 18 bytes, the same 10-byte
    // overhead as the mouse batch.
    EXPECT_EQ(events[1].bytes.size(), im.size() + 10);
    EXPECT_EQ(linkrecorder::channelReports(kImChannel), std::vector<std::vector<uint8_t>>({{im.begin(), im.end()}}));
    std::string url = "rtmp://127.0.0.1/live";
    EXPECT_EQ(events[2].bytes.size(), url.size() + 17);
    auto live = linkrecorder::channelReports(kLiveChannel);
    ASSERT_EQ(live.size(), 2u);
    EXPECT_EQ(live[0], liveGameReport(url));
    EXPECT_EQ(live[1], std::vector<uint8_t>(7, 0)); // stop: seven bytes, all zero
}

// 240 two-byte characters; the first piece holds 127 of them (254 bytes), the second the remaining
// 226 bytes.
TEST_F(SessionDevices, OverlongTextIsSplitAndOverlongUrlRefused) {
    std::string text;
    for (int i = 0; i < 120; ++i)
        text += "\xc3\xa9"; // 240 bytes
    text += text;           // 480 bytes
    user->sendImeText(text);
    auto pieces = linkrecorder::channelReports(kImChannel);
    ASSERT_EQ(pieces.size(), 2u);
    EXPECT_EQ(pieces[0].size(), 254u); // ends on a whole character
    EXPECT_EQ(std::string(pieces[0].begin(), pieces[0].end()) + std::string(pieces[1].begin(), pieces[1].end()), text);

    linkrecorder::reset();
    // The callbacks capture nothing, so results go to a static vector, cleared first because it
    // outlives the test.
    static std::vector<std::pair<int, std::string>> results;
    results.clear();
    user->callbacks.onLiveResult = [](int ok, const char* t) { results.emplace_back(ok, t); };
    // A 257-byte URL: nothing is sent, and one result with status 0 is reported instead.
    user->sendLiveCommand("rtmp://127.0.0.1/" + std::string(240, 'x'));
    EXPECT_TRUE(linkrecorder::events().empty());
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0].first, 0);
}

TEST_F(SessionDevices, CloudDataOnTheChannels) {
    static std::vector<std::pair<int, std::string>> results;
    results.clear();
    user->callbacks.onLiveResult = [](int ok, const char* t) { results.emplace_back(ok, t); };
    // A result is the code 5 then a status byte; the one-byte input is too short and reports
    // nothing.
    const uint8_t ok[] = {5, 0}, failed[] = {5, 3}, tooShort[] = {0};
    user->onLiveResult(ok, 2);
    user->onLiveResult(failed, 2);
    user->onLiveResult(tooShort, 1);
    ASSERT_EQ(results.size(), 2u);
    EXPECT_EQ(results[0], std::make_pair(1, std::string("直播开启成功")));
    EXPECT_EQ(results[1], std::make_pair(0, std::string("直播开启失败")));

    const uint8_t show[] = {0, 1}, hide[] = {0, 0};
    user->onInputMethodRequest(show, 2);
    user->onInputMethodRequest(hide, 2);
    // Too short to carry the show flag, so nothing is posted; show and hide post message 1626 with
    // lParam 1 and 0.
    user->onInputMethodRequest(show, 1);
    ASSERT_EQ(posted.size(), 2u);
    EXPECT_EQ(std::make_tuple(posted[0].message, posted[0].wParam, posted[0].lParam),
              std::make_tuple(uint32_t{1626}, uintptr_t{0}, intptr_t{1}));
    EXPECT_EQ(std::make_tuple(posted[1].message, posted[1].wParam, posted[1].lParam),
              std::make_tuple(uint32_t{1626}, uintptr_t{0}, intptr_t{0}));
    const uint8_t rumble[4] = {};
    user->onRumble(0xff000004, rumble, 4); // shorter than the motor values: ignored, not read past
    EXPECT_TRUE(linkrecorder::events().empty());
}
