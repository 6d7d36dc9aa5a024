// The player's window and the session together under a real X server: window message
// 1124 makes the player find the picture size again, which plugs the devices once
// more; the pads are read only while the cursor is locked with the focus.
#include <gtest/gtest.h>

#include <SDL.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "input/gamepad_mapping.h"
#include "link_recorder.h"
#include "remote_cursor_window.h"
#include "session_user.h"
#include "support/time_bounds.h"
#include "test_streams.h"
#include "virtual_pad.h"
#include "window_input.h"
#include "x_test_windows.h"

using namespace nimbo::window;
using namespace nimbo::input;
using virtualpad::Pad;

namespace {

constexpr int kWidth = 400, kHeight = 300;

// The fixture binds a render window, which is a child of a host top window, to the player. It
// builds the session only when a test calls makeSession. The passes counter, kept under the mutex,
// counts the session's calls to takeResumeTick.
class WindowPads : public testing::Test {
protected:
    void SetUp() override {
        linkrecorder::reset();
        top = x.make(x.root(), 0, 0, kWidth, kHeight, "PlainHost");
        render = x.make(top, 0, 0, kWidth, kHeight);
        windows.bind(render, top);
        x.warpPointer(100, 100);
    }
    // The input object holds a raw pointer to the session, so it is detached before the session is
    // destroyed.
    void TearDown() override {
        windows.unlockCursor();
        input.setSession(nullptr);
        user.reset();
        windows.restore();
    }
    // A session as the library makes it, over this test's windows.
    void makeSession() {
        nimbo::sdk::SessionEnvironment env;
        env.cloud = &linkrecorder::api();
        // The session asks the window input whether it is capturing, so its pad reading follows
        // the cursor lock and the focus, as the second test checks.
        env.inputCaptured = [this] { return input.capturingNow(); };
        // The lock is released before notifying, and the window's own answer is returned, so the
        // session behaves as it does in the library.
        env.takeResumeTick = [this](uint32_t ms) {
            {
                std::lock_guard guard(lock);
                ++passes;
            }
            changed.notify_all();
            return windows.takeResumeTick(ms);
        };
        env.postToWindow = [this](uint32_t m, uintptr_t w, intptr_t l) { windows.post(m, w, l); };
        user = std::make_unique<nimbo::sdk::CUser>(std::move(env));
        input.setSession(user.get());
    }
    // Waits for n more calls than the count seen now, bounded by waitBound; returns false on
    // timeout.
    bool waitForPasses(int n) {
        std::unique_lock guard(lock);
        const int target = passes + n;
        return changed.wait_for(guard, testsupport::waitBound(), [&] { return passes >= target; });
    }
    static size_t keyboardPlugs() {
        auto events = linkrecorder::events();
        return static_cast<size_t>(std::count_if(events.begin(), events.end(), [](const linkrecorder::Event& e) {
            return e.kind == linkrecorder::Event::Plug && e.type == kKindKeyboard;
        }));
    }
    static size_t padRecords() {
        auto events = linkrecorder::events();
        return static_cast<size_t>(std::count_if(events.begin(), events.end(), [](const linkrecorder::Event& e) {
            return e.kind == linkrecorder::Event::Key && e.type == kRecordGamepad;
        }));
    }
    bool playerHasFocus() {
        bool result = false;
        windows.thread().call([&] { result = windows.sdlWindow() && SDL_GetKeyboardFocus() == windows.sdlWindow(); });
        return result;
    }
    // Hands the stream over in chunks of 1316 bytes (seven 188-byte packets), with a shorter last
    // chunk; for example, 0 to 3000 goes as 1316, 1316 and 368.
    void feed(const std::vector<uint8_t>& bytes, size_t from, size_t to) {
        for (size_t at = from; at < to; at += 1316)
            user->onTsData(bytes.data() + at, static_cast<unsigned>(std::min<size_t>(1316, to - at)));
    }

    xtest::Windows x;
    Window top = 0, render = 0;
    PlayerWindows windows;
    vesp::RemoteCursor cursor;
    RemoteCursorWindow cursorWindow{windows, cursor};
    WindowInput input{windows, cursorWindow, nullptr, linkrecorder::onKey};
    std::mutex lock;
    std::condition_variable changed;
    int passes = 0;
    std::unique_ptr<nimbo::sdk::CUser> user;
};

} // namespace

TEST_F(WindowPads, Message1124PlugsTheDevicesAgainOnceTheSizeIsFoundAgain) {
    auto path = mediatest::streamFolder() / "reprobe.ts";
    ASSERT_TRUE(mediatest::makeStream(path, "160x120", "-c:v libx264 -preset ultrafast -g 5", "", 1));
    auto bytes = mediatest::readBytes(path);
    ASSERT_GT(bytes.size(), 188u * 40);
    // The cut is rounded down to whole 188-byte packets: 100000 bytes gives 33333, or 177 packets,
    // so 33276.
    const size_t third = bytes.size() / 3 / 188 * 188;

    makeSession();
    AvPlayIpParam param{};
    param.videoType = 2;
    user->startAvPlay(&param);
    user->setState(nimbo::sdk::kStatePlaying);
    feed(bytes, 0, third);
    // The first time the picture size is found, the devices are plugged once.
    EXPECT_EQ(keyboardPlugs(), 1u);

    windows.post(kMsgHoldVideo);
    // An empty call queues behind the posted message, so its return shows the message was handled.
    ASSERT_TRUE(windows.thread().call([] {})); // handled in order: the message ran
    EXPECT_EQ(keyboardPlugs(), 1u);            // nothing plugged until the size is known
    feed(bytes, third, 2 * third);
    EXPECT_EQ(keyboardPlugs(), 2u);
    feed(bytes, 2 * third, bytes.size());
    EXPECT_EQ(keyboardPlugs(), 2u); // once per re-probe, not per picture
    EXPECT_EQ(user->tsPlayer().pictureSize().width, 160);
}

TEST_F(WindowPads, PadsAreReadOnlyWhileTheCursorIsLockedWithTheFocus) {
    ASSERT_TRUE(virtualpad::startSdl());
    Pad controller(Pad::Controller, "window controller");
    ASSERT_TRUE(controller.attached());
    makeSession();
    user->connectDevices();
    user->startJoyStick();
    // With no lock and no focus, ten passes of the session send no pad record.
    ASSERT_TRUE(waitForPasses(10));
    EXPECT_EQ(padRecords(), 0u);

    XSetInputFocus(x.display(), top, RevertToPointerRoot, CurrentTime);
    XSync(x.display(), False);
    windows.lockCursor();
    ASSERT_TRUE(x.waitFor([&] { return playerHasFocus(); }));
    // Once the cursor is locked with the focus, pad state flows to the recorder.
    ASSERT_TRUE(x.waitFor([&] { return padRecords() >= 5; }));

    windows.unlockCursor();
    // Two more passes let a pass that was already running when the lock ended finish, so the count
    // taken after them must stay fixed.
    ASSERT_TRUE(waitForPasses(2)); // a pass under way may still send
    const size_t after = padRecords();
    ASSERT_TRUE(waitForPasses(10));
    EXPECT_EQ(padRecords(), after);
    user->stopJoyStick();
}
