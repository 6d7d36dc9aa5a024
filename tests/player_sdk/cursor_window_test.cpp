// The window side of the remote cursor on a player window of its own, where the
// window thread can be held. A program of its own: SDL video runs on one window
// thread per process.
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <vector>

#include "remote_cursor_window.h"
#include "x_test_windows.h"

using nimbo::window::RemoteCursorWindow;

namespace {

class CursorWindowTest : public testing::Test {
protected:
    void SetUp() override {
        top = x.make(x.root(), 40, 30, 320, 240, "PlainHost");
        render = x.make(top, 0, 0, 320, 240);
        windows.bind(render, top);
        // The host has the keyboard, as a window manager gives it to the active window:
        // only then does a lock hold the pointer, and the player move it.
        XSetInputFocus(x.display(), top, RevertToPointerRoot, CurrentTime);
        XSync(x.display(), False);
        adapter.bind();
        ASSERT_EQ(cursor.window(), &adapter);
    }
    bool live(VespCursorHandle handle) {
        bool result = false;
        windows.thread().call([&] { result = adapter.liveOnThread(handle); });
        return result;
    }
    xtest::Windows x;
    Window top = 0, render = 0;
    nimbo::window::PlayerWindows windows;
    vesp::RemoteCursor cursor;
    RemoteCursorWindow adapter{windows, cursor};
};

TEST_F(CursorWindowTest, AReleasedCursorIsFreedOnlyAfterTheMessagesPostedBeforeIt) {
    const std::vector<uint8_t> pixels(4 * 4 * 4, 0xFF);
    const VespCursorHandle made = adapter.createCursor(pixels.data(), 4, 4, 0, 0);
    ASSERT_NE(made, 0u);
    EXPECT_TRUE(live(made));

    std::promise<void> go;
    std::atomic<int> liveWhileHeld{-1};
    windows.thread().setMessageHandler(0x20002, [&, wait = go.get_future().share()](uint32_t, uintptr_t, intptr_t) {
        wait.wait();
        liveWhileHeld = adapter.liveOnThread(made);
    });
    adapter.post(0x20002, 0, 0);
    adapter.releaseCursor(made); // returns while the window thread is held
    EXPECT_EQ(adapter.freedCount(), 0u);
    go.set_value();
    windows.thread().call([] {});
    EXPECT_EQ(liveWhileHeld, 1);
    EXPECT_EQ(adapter.freedCount(), 1u);
    EXPECT_FALSE(live(made));

    adapter.releaseCursor(made); // twice, or a handle never made here: nothing more
    adapter.releaseCursor(12345);
    windows.thread().call([] {});
    EXPECT_EQ(adapter.freedCount(), 1u);
}

TEST_F(CursorWindowTest, ClosingFreesEveryCursorMadeAndUnbinds) {
    const std::vector<uint8_t> pixels(2 * 2 * 4, 0x80);
    const CursorFrame frame{200, 2, 2, 0, 0, static_cast<uint32_t>(pixels.size()), pixels.data()};
    cursor.show(&frame);
    const VespCursorHandle cached = cursor.current();
    const VespCursorHandle loose = adapter.createCursor(pixels.data(), 2, 2, 1, 1);
    ASSERT_TRUE(live(cached));
    ASSERT_TRUE(live(loose));
    EXPECT_NE(adapter.systemCursor(VespCursorHand), 0u);
    EXPECT_EQ(adapter.systemCursor(0), 0u);

    adapter.close();
    EXPECT_EQ(cursor.window(), nullptr);
    EXPECT_EQ(cursor.current(), 0u);
    EXPECT_EQ(cursor.fillCount(), 0u);
    EXPECT_EQ(adapter.freedCount(), 2u);
    EXPECT_FALSE(live(cached));
    EXPECT_FALSE(live(loose));
}

TEST_F(CursorWindowTest, ARemoteCursorInTheHomeWindowLetsThePointerGoUntilTheNextLock) {
    const xtest::Rect area = x.rootRect(render);
    Window home = x.make(x.root(), area.x + 160, area.y + 70, 100, 100, "Home");
    ASSERT_EQ(windows.setVirtualHome(home), 1);
    // (210, 120) in the 320 x 240 render window, inside the home window.
    const int remoteX = 210 * 4096 / 320, remoteY = 120 * 4096 / 240;
    const auto inHome = std::make_pair(area.x + 210, area.y + 120);

    windows.lockCursor();
    x.warpPointer(area.x + 10, area.y + 10);
    cursor.showPosition(remoteX, remoteY);
    windows.thread().call([] {});
    EXPECT_TRUE(adapter.outside());
    EXPECT_EQ(adapter.remotePoint(), inHome);
    // Without a remote cursor the pointer goes to the remote point, and is free to leave.
    EXPECT_EQ(x.pointer(), inHome);
    x.warpPointer(area.x + area.width + 30, area.y + 10);
    EXPECT_EQ(x.pointer(), std::make_pair(area.x + area.width + 30, area.y + 10));

    // A new lock takes the pointer back; a pointer this near is not moved.
    windows.unlockCursor();
    windows.lockCursor();
    EXPECT_FALSE(adapter.outside());
    x.warpPointer(inHome.first - 5, inHome.second + 2);
    cursor.showPosition(remoteX, remoteY);
    windows.thread().call([] {});
    EXPECT_EQ(x.pointer(), std::make_pair(inHome.first - 5, inHome.second + 2));
    windows.unlockCursor();
    windows.lockCursor();
    x.warpPointer(inHome.first - 7, inHome.second);
    cursor.showPosition(remoteX, remoteY);
    windows.thread().call([] {});
    EXPECT_EQ(x.pointer(), inHome);
    windows.unlockCursor();
}

} // namespace
