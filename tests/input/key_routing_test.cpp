// Key routing of the streaming library: records for the game machine go to the HID
// link (a recording stand-in behind its input functions), and while a dialog is up or
// after an exit key, dialog keys reach the player as notifications.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "corvane/core/cloud_instance.h"
#include "corvane/core/cloud_multi.h"
#include "corvane/core/dialog.h"
#include "input/input_records.h"
#include "porting_probe.h"

namespace {

struct LinkCall {
    uint32_t type; // 0 for the remote-control input
    std::vector<uint8_t> record;
};
std::mutex linkLock;
std::vector<LinkCall> linkCalls;

size_t linkRecordSize(uint32_t type) {
    switch (type) {
    case 2: return 12;
    case 3: return 8;
    case 4: return 10;
    case 5: return 15;
    case 0: return 8;
    default: return 0;
    }
}

std::vector<LinkCall> takeLinkCalls() {
    std::lock_guard guard(linkLock);
    return std::exchange(linkCalls, {});
}

} // namespace

// Only the bytes the router says it passes are read: a length shorter than the
// record's layout shows up as a cut record in the assertions.
extern "C" int __wrap_TamselUSBHID_Input(TamselUSBHIDContext*, uint32_t type, const uint8_t* record, uint32_t length) {
    std::lock_guard guard(linkLock);
    if (type == 1) {
        nimbo::input::HidBatchRef ref;
        if (length < sizeof ref) {
            linkCalls.push_back({1, {}});
            return 1;
        }
        std::memcpy(&ref, record, sizeof ref);
        linkCalls.push_back({1, std::vector<uint8_t>(ref.batch, ref.batch + ref.length)});
    } else {
        const size_t taken = std::min<size_t>(length, linkRecordSize(type));
        linkCalls.push_back({type, std::vector<uint8_t>(record, record + taken)});
    }
    return 0;
}

extern "C" int __wrap_TamselUSBHID_RemoteControlInput(TamselUSBHIDContext*, const uint8_t key[8]) {
    std::lock_guard guard(linkLock);
    linkCalls.push_back({0, std::vector<uint8_t>(key, key + 8)});
    return 0;
}

namespace {

using Bytes = std::vector<uint8_t>;

class KeyRouting : public testing::Test {
protected:
    void SetUp() override {
        instance.stConfigInfo.reportLevel = 2;
        instance.stConfigInfo.hidContext = reinterpret_cast<TamselUSBHIDContext*>(&fakeContext);
        instance.stConfigInfo.hidLinkStarted = 1;
        instance.videoWidth = 1280;
        instance.videoHeight = 720;
        Cloud_SetStatus(&instance, CLOUD_STATUS_RUNNING);
        probe::clearNotified();
        takeLinkCalls();
    }
    int onKey(uint32_t type, const Bytes& record) {
        return Cloud_MultiOnKey(&instance, type, static_cast<uint32_t>(record.size()), record.data());
    }
    int keyboard(uint8_t firstUsage) {
        nimbo::input::KeyboardReport report{0, 0x02, firstUsage};
        auto record = nimbo::input::keyboardRecord(report);
        return onKey(2, Bytes(record.begin(), record.end()));
    }
    // (content, action) of each dialog-key notification since the last call.
    std::vector<std::pair<std::string, std::string>> dialogKeys() {
        std::vector<std::pair<std::string, std::string>> out;
        for (const std::string& json : probe::notified()) {
            EXPECT_NE(json.find(R"("scene_code":"0x5001")"), std::string::npos) << json;
            auto field = [&](const std::string& name) {
                size_t at = json.find("\"" + name + "\":\"");
                if (at == std::string::npos)
                    return std::string();
                at += name.size() + 4;
                return json.substr(at, json.find('"', at) - at);
            };
            out.emplace_back(field("content_code"), field("action"));
        }
        probe::clearNotified();
        return out;
    }
    void showDialog() { instance.dialog.button.shown = 1; }

    int fakeContext = 0;
    CloudInstance instance{};
};

TEST_F(KeyRouting, RecordsReachTheLinkInItsLayouts) {
    auto keyboardRecord = nimbo::input::keyboardRecord({0x22, 0x07, 0x04, 0x05, 0, 0, 0, 0x1D});
    onKey(2, Bytes(keyboardRecord.begin(), keyboardRecord.end()));
    onKey(3, Bytes{3, 0, 0, 0xff, 0x01, 0xFE, 0x02, 0xFF});
    auto wheel = nimbo::input::wheelMouseRecord(0x05, 4096, 0x0102, 0xFF);
    onKey(4, Bytes(wheel.begin(), wheel.end()));
    Bytes pad = {0x05, 0, 0, 0xff, 1, 10, 20, 30, 40, 50, 60, 3, 0x81, 0x02, 0, 0};
    onKey(5, pad);
    auto batch = *nimbo::input::hidReportBatch(nimbo::input::kMouseChannel, Bytes(8, 0x11));
    nimbo::input::HidBatchRef ref{batch.data(), static_cast<uint16_t>(batch.size())};
    Cloud_MultiOnKey(&instance, 1, nimbo::input::batchRecordLength(batch.size()),
                     reinterpret_cast<const uint8_t*>(&ref));
    onKey(9, Bytes(16, 0));                            // unknown type: nothing
    onKey(4, Bytes(wheel.begin(), wheel.begin() + 6)); // too short: refused, not read past
    auto calls = takeLinkCalls();
    ASSERT_EQ(calls.size(), 5u);
    EXPECT_EQ(calls[0].type, 2u);
    EXPECT_EQ(calls[0].record, (Bytes{1, 0, 0, 0xff, 0x22, 0x00, 0x04, 0x05, 0, 0, 0, 0x1D})); // locks as 0
    EXPECT_EQ(calls[1].record, (Bytes{3, 0, 0, 0xff, 0x01, 0xFE, 0x02, 0xFF}));
    EXPECT_EQ(calls[2].record, (Bytes{2, 0, 0, 0xff, 0x05, 0x00, 0x10, 0x02, 0x01, 0xFF}));
    EXPECT_EQ(calls[3].record, (Bytes{0x05, 0, 0, 0xff, 10, 20, 30, 40, 50, 60, 3, 0x81, 0x02, 0, 0}));
    EXPECT_EQ(calls[4].type, 1u);
    EXPECT_EQ(calls[4].record, batch);
    EXPECT_TRUE(probe::notified().empty());
}

TEST_F(KeyRouting, RemoteControlKeysGoToTheLinkOrTheDialogs) {
    onKey(8, Bytes{1, 0, 0, 0, 0x52, 0, 0, 0});
    onKey(8, Bytes{0, 0, 0, 0, 0x52, 0, 0, 0});
    auto calls = takeLinkCalls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].record, (Bytes{1, 0, 0, 0, 0x52, 0, 0, 0}));
    EXPECT_EQ(calls[1].record, (Bytes{0, 0, 0, 0, 0, 0, 0, 0}));

    // The link not started: the key goes to the dialogs; the menu key sets the exit byte.
    instance.stConfigInfo.hidLinkStarted = 0;
    onKey(8, Bytes{1, 0, 0, 0, 240, 0, 0, 0});
    EXPECT_EQ(dialogKeys(), (std::vector<std::pair<std::string, std::string>>{{"Rc_Menu", "Press"}}));
    EXPECT_EQ(instance.osd.exitByte, 1u);
    EXPECT_TRUE(takeLinkCalls().empty());
}

TEST_F(KeyRouting, DialogKeysBecomeNotificationsOnThePressEdge) {
    showDialog();
    struct Case {
        uint8_t usage;
        const char* name; // null: no notification
    } cases[] = {
        {0x28, "Rc_Ok"},    {0x00, nullptr},   {0x50, "Rc_Left"}, {0x50, nullptr}, // held: one press
        {0x4F, "Rc_Right"}, {0x51, "Rc_Down"}, {0x52, "Rc_Up"},   {0x00, nullptr},
        {0x04, nullptr},    {0x00, nullptr},   {0x4B, "0x4B"},    {0x00, nullptr},
    };
    for (const Case& c : cases) {
        keyboard(c.usage);
        auto keys = dialogKeys();
        if (c.name)
            EXPECT_EQ(keys, (std::vector<std::pair<std::string, std::string>>{{c.name, "Press"}})) << int(c.usage);
        else
            EXPECT_TRUE(keys.empty()) << int(c.usage);
    }
    // Remote-control keys carry their own press and lift; unnamed codes as hex.
    onKey(8, Bytes{1, 0, 0, 0, 0x99, 0, 0, 0});
    onKey(8, Bytes{0, 0, 0, 0, 0x99, 0, 0, 0});
    onKey(8, Bytes{1, 0, 0, 0, 242, 0, 0, 0});
    EXPECT_EQ(dialogKeys(), (std::vector<std::pair<std::string, std::string>>{
                                {"0x99", "Press"}, {"0x99", "Lift"}, {"Rc_VolUp", "Press"}}));
    EXPECT_TRUE(takeLinkCalls().empty()); // nothing reached the game machine
}

TEST_F(KeyRouting, EscapeRoutesToTheDialogsUntilTheyAreHidden) {
    showDialog();
    keyboard(0x29);
    EXPECT_EQ(dialogKeys(), (std::vector<std::pair<std::string, std::string>>{{"Rc_Back", "Press"}}));
    EXPECT_EQ(instance.osd.exitByte, 1u);
    instance.dialog.button.shown = 0; // the dialog went without the hiding call
    keyboard(0x00);
    keyboard(0x04);
    EXPECT_TRUE(takeLinkCalls().empty()); // still routed to the dialogs
    showDialog();
    ui_hide_dialogs(&instance);
    EXPECT_EQ(instance.osd.exitByte, 0u);
    probe::clearNotified();
    keyboard(0x04);
    auto calls = takeLinkCalls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].record[6], 0x04);
}

TEST_F(KeyRouting, PadButtonsPressOnceAndSticksRepeatAtMostEvery200Ms) {
    showDialog();
    auto pad = [&](uint8_t x, uint8_t y, uint8_t buttons) {
        auto record = nimbo::input::neutralGamepadRecord(0);
        record[5] = x;
        record[6] = y;
        record[12] = buttons;
        onKey(5, Bytes(record.begin(), record.end()));
    };
    for (int poll = 0; poll < 10; ++poll)
        pad(127, 127, 0x01); // A held over ten polls
    EXPECT_EQ(dialogKeys(), (std::vector<std::pair<std::string, std::string>>{{"Rc_Ok", "Press"}}));
    pad(127, 127, 0);
    pad(127, 127, 0xC8);
    EXPECT_EQ(dialogKeys(), (std::vector<std::pair<std::string, std::string>>{{"Rc_Ok", "Press"}}));
    pad(127, 127, 0);
    dialogKeys();

    const auto start = std::chrono::steady_clock::now();
    for (int poll = 0; poll < 40; ++poll)
        pad(0, 127, 0); // stick fully left
    const auto elapsedMs =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
    auto keys = dialogKeys();
    ASSERT_FALSE(keys.empty());
    EXPECT_LE(keys.size(), static_cast<size_t>(1 + elapsedMs / 200));
    for (auto& k : keys)
        EXPECT_EQ(k, std::make_pair(std::string("Rc_Left"), std::string("Press")));
}

TEST_F(KeyRouting, PointerRecordsGiveNoNotification) {
    showDialog();
    auto wheel = nimbo::input::wheelMouseRecord(0x01, 2048, 2048, 0);
    onKey(4, Bytes(wheel.begin(), wheel.end()));
    onKey(3, Bytes{3, 0, 0, 0xff, 0x01, 20, 0, 0}); // no remote cursor: dropped
    EXPECT_TRUE(probe::notified().empty());
    EXPECT_TRUE(takeLinkCalls().empty());

    // With the remote cursor active, a relative motion of 20 moves by 151/48 of it.
    instance.osd.cursorActive = 1;
    instance.osd.pointerX = 1000;
    instance.osd.pointerY = 1000;
    onKey(3, Bytes{3, 0, 0, 0xff, 0x00, 20, 0, 0});
    EXPECT_EQ(instance.osd.pointerX, 1000 + 151 * 20 / 48 * 4096 / 1280);
    EXPECT_EQ(instance.osd.pointerY, 1000);
    onKey(3, Bytes{3, 0, 0, 0xff, 0x00, 0x80, 0x80, 0}); // far up-left: stops at 0
    EXPECT_EQ(instance.osd.pointerX, 0);
    EXPECT_EQ(instance.osd.pointerY, 0);
}

} // namespace

TEST_F(KeyRouting, RawVendorItemsGiveOneDialogKeyEach) {
    showDialog();
    // {handle, item count, bytes per item, the items' address}
    auto record = [](uint16_t count, uint16_t size, const uint8_t* items) {
        Bytes r(8 + sizeof items, 0);
        const uint32_t handle = 0xff000004;
        std::memcpy(r.data(), &handle, 4);
        std::memcpy(r.data() + 4, &count, 2);
        std::memcpy(r.data() + 6, &size, 2);
        std::memcpy(r.data() + 8, &items, sizeof items);
        return r;
    };
    // Six-byte items: OK, up, down, left, right flags and a byte that names nothing.
    const Bytes items = {
        0, 0, 0, 0, 1, 0, // right
        1, 1, 0, 0, 0, 0, // OK comes before up
        0, 0, 1, 1, 0, 0, // down comes before left
        0, 0, 0, 0, 0, 1, // nothing named
        0, 0, 0, 9, 0, 0, // left (any non-zero flag)
        0, 1, 0, 0, 0, 0, // up
    };
    onKey(7, record(6, 6, items.data()));
    using Keys = std::vector<std::pair<std::string, std::string>>;
    EXPECT_EQ(dialogKeys(), (Keys{{"Rc_Right", "Press"},
                                  {"Rc_Ok", "Press"},
                                  {"Rc_Down", "Press"},
                                  {"Rc_Left", "Press"},
                                  {"Rc_Up", "Press"}}));

    // Items shorter than the five flags have only the first ones.
    const Bytes shortItems = {0, 0, 1, 0, 1, 0};
    onKey(7, record(2, 3, shortItems.data()));
    EXPECT_EQ(dialogKeys(), (Keys{{"Rc_Down", "Press"}, {"Rc_Up", "Press"}}));

    // No items, no address, a record too short for its address, more bytes than a
    // link report can hold: nothing, and nothing read.
    onKey(7, record(0, 6, items.data()));
    onKey(7, record(3, 6, nullptr));
    onKey(7, Bytes(10, 1));
    onKey(7, record(0xFFFF, 0xFFFF, items.data()));
    onKey(7, record(300, 300, items.data()));
    EXPECT_TRUE(dialogKeys().empty());
    EXPECT_TRUE(takeLinkCalls().empty());
}
