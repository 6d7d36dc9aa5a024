/*
 * Tests of PlayerWindows on real X windows: each test builds a host (a top-level window with a
 * render child), binds the player to it, and checks what the X server then reports. The window
 * class of the top-level picks the full-screen path, plain or Qt, and that choice outlives later
 * binds. The tests cover the child that tracks the render window's size, full screen and resume,
 * cursor locking and cursors made on the window thread, a followed home window, and hosts that
 * destroy their windows. bind comes before fullScreen or lockCursor, and restore gives the render
 * window back.
 */
#include <SDL.h>
#include <gtest/gtest.h>

#include <atomic>

#include "player_windows.h"
#include "x_test_windows.h"

using nimbo::window::PlayerWindows;
using xtest::Rect;

namespace {

// gtest makes a new fixture for each test, so every test starts with an unbound PlayerWindows and
// new host windows.
class PlayerWindowsTest : public testing::Test {
protected:
    // A host: a top-level window with a render child inside it.
    void makeHost(const std::string& wmClass) {
        // The class name passed here is what the tests vary: PlainHost gives the plain full-screen
        // path, while QWidgetHost or MyQtApp give the Qt one.
        top = x.make(x.root(), 40, 30, 640, 480, wmClass);
        // The render window sits at 20,10 inside the top-level and is 600x400; the geometry checks
        // below expect these numbers.
        render = x.make(top, 20, 10, 600, 400);
    }
    xtest::Windows x;
    PlayerWindows windows;
    Window top = 0, render = 0;
};

TEST_F(PlayerWindowsTest, BindPutsAChildInsideTheRenderWindowThatFollowsItsSizeAndRestoreRemovesIt) {
    makeHost("PlainHost");
    windows.bind(render, top);
    ASSERT_NE(windows.childWindow(), 0u);
    EXPECT_EQ(x.children(render), std::vector<Window>{windows.childWindow()});
    // The child fills the render window from its own origin, so it sits at 0,0 and not at the
    // render window's 20,10 offset.
    EXPECT_EQ(x.geometry(windows.childWindow()), (Rect{0, 0, 600, 400}));
    EXPECT_EQ(windows.renderClientRect().width, 600);

    x.moveResize(render, 20, 10, 300, 200);
    // The child follows through X events, not at once, so the test polls until it reaches 300x200.
    EXPECT_TRUE(x.waitFor([&] { return x.geometry(windows.childWindow()) == Rect{0, 0, 300, 200}; }));

    windows.restore();
    EXPECT_EQ(windows.childWindow(), 0u);
    EXPECT_TRUE(x.children(render).empty());
    // After restore the render window keeps the size the host last gave it, not the size it had at
    // bind.
    EXPECT_EQ(x.geometry(render), (Rect{20, 10, 300, 200}));
}

TEST_F(PlayerWindowsTest, FullScreenStretchesAPlainHostWithoutCaptionAndResumeRestoresIt) {
    makeHost("PlainHost");
    windows.bind(render, top);
    ASSERT_FALSE(windows.qtHost());
    Rect topBefore = x.rootRect(top), renderBefore = x.geometry(render);
    int w = x.screenWidth(), h = x.screenHeight();

    windows.fullScreen();
    // On a plain host, both windows are stretched 3 pixels past every screen edge; a 1920x1080
    // screen gives -3,-3,1926,1086.
    EXPECT_EQ(x.geometry(top), (Rect{-3, -3, w + 6, h + 6}));
    EXPECT_EQ(x.geometry(render), (Rect{-3, -3, w + 6, h + 6}));
    EXPECT_TRUE(x.hasNoDecorations(top));
    EXPECT_EQ(windows.renderClientRect(), (nimbo::window::xops::Rect{0, 0, w + 6, h + 6}));
    // The second call must not save the full-screen geometry over the original one; the resume
    // checks below prove it did not.
    windows.fullScreen(); // twice in a row still resumes to the original place

    windows.resumeScreen();
    EXPECT_EQ(x.rootRect(top), topBefore);
    EXPECT_EQ(x.geometry(render), renderBefore);
    EXPECT_FALSE(x.hasMotifHints(top));
    // The plain path leaves resumeTick at 0, while the Qt path below sets it.
    EXPECT_EQ(windows.resumeTick(), 0u);
    EXPECT_EQ(windows.renderClientRect().width, renderBefore.width);
}

TEST_F(PlayerWindowsTest, FullScreenLiftsAQtHostsRenderWindowOverTheScreenAndResumePutsItBack) {
    makeHost("QWidgetHost");
    windows.bind(render, top);
    ASSERT_TRUE(windows.qtHost());
    Rect before = x.geometry(render);

    windows.fullScreen();
    EXPECT_EQ(x.parentOf(render), x.root());
    // On the Qt path the render window is reparented to the root at exactly screen size, and
    // override_redirect keeps the window manager from managing it.
    EXPECT_EQ(x.geometry(render), (Rect{0, 0, x.screenWidth(), x.screenHeight()}));
    XWindowAttributes attributes;
    XGetWindowAttributes(x.display(), render, &attributes);
    EXPECT_TRUE(attributes.override_redirect);
    EXPECT_EQ(attributes.map_state, IsViewable);
    // The video window went along, inside it.
    EXPECT_EQ(x.parentOf(windows.childWindow()), render);

    windows.resumeScreen();
    EXPECT_EQ(x.parentOf(render), top);
    EXPECT_EQ(x.geometry(render), before);
    XGetWindowAttributes(x.display(), render, &attributes);
    EXPECT_FALSE(attributes.override_redirect);
    EXPECT_NE(windows.resumeTick(), 0u);
}

TEST_F(PlayerWindowsTest, AQtTopWindowKeepsTheReparentingMethodForLaterHosts) {
    makeHost("MyQtApp");
    windows.bind(render, top);
    EXPECT_TRUE(windows.qtHost());
    Window plainTop = x.make(x.root(), 0, 0, 200, 200, "PlainHost");
    Window plainRender = x.make(plainTop, 0, 0, 100, 100);
    // This second bind is to a plain host, yet the Qt method chosen by the first bind is still
    // used.
    windows.bind(plainRender, plainTop);
    EXPECT_TRUE(windows.qtHost());
    EXPECT_TRUE(x.children(render).empty()); // the first render window was given back
    windows.fullScreen();
    EXPECT_EQ(x.parentOf(plainRender), x.root());
    windows.resumeScreen();
    EXPECT_EQ(x.parentOf(plainRender), plainTop);
}

TEST_F(PlayerWindowsTest, LockingTheCursorKeepsThePointerInsideTheRenderWindowUntilUnlocked) {
    makeHost("PlainHost");
    std::atomic<int> applied{0};
    // Counts the apply-cursor messages that the window thread handles.
    windows.thread().setMessageHandler(nimbo::window::kMsgApplyCursor,
                                       [&](uint32_t, uintptr_t, intptr_t) { ++applied; });
    windows.bind(render, top);
    Rect area = x.rootRect(render);
    // The host's window has the keyboard, as a window manager gives it: a lock while
    // another program has it holds nothing until it comes.
    XSetInputFocus(x.display(), top, RevertToPointerRoot, CurrentTime);
    XSync(x.display(), False);
    windows.lockCursor();
    // A second lock posts nothing more, so applied must stay at 1.
    windows.lockCursor(); // already locked: nothing more
    ASSERT_TRUE(windows.cursorLocked());
    // An empty call works as a barrier: when it returns, the earlier posted messages have been
    // handled.
    windows.thread().call([] {});
    EXPECT_EQ(applied, 1);
    // The pointer is warped 100 pixels past the bottom-right corner; the lock must keep it inside
    // the half-open area.
    x.warpPointer(area.x + area.width + 100, area.y + area.height + 100);
    auto [px, py] = x.pointer();
    EXPECT_GE(px, area.x);
    EXPECT_LT(px, area.x + area.width);
    EXPECT_GE(py, area.y);
    EXPECT_LT(py, area.y + area.height);

    windows.unlockCursor();
    EXPECT_FALSE(windows.cursorLocked());
    x.warpPointer(area.x + area.width + 100, area.y + area.height + 100);
    EXPECT_EQ(x.pointer(), std::make_pair(area.x + area.width + 100, area.y + area.height + 100));

    // Given back, the render window can still be locked to.
    windows.restore();
    windows.lockCursor();
    x.warpPointer(0, 0);
    // After restore a new lock still confines the pointer, so warping to 0,0 clamps it to the
    // area's top-left corner.
    EXPECT_EQ(x.pointer(), std::make_pair(area.x, area.y));
    windows.unlockCursor();
}

TEST_F(PlayerWindowsTest, CursorsAreMadeAndShownOnTheWindowThread) {
    makeHost("PlainHost");
    windows.bind(render, top);
    std::vector<uint8_t> pixels(16 * 16 * 4, 0xFF);
    // The cursor is 16x16 RGBA, all white, with its hotspot at 3,4; null pixels or a zero width
    // give null.
    SDL_Cursor* cursor = windows.createCursor(pixels.data(), 16, 16, 3, 4);
    ASSERT_NE(cursor, nullptr);
    EXPECT_EQ(windows.createCursor(nullptr, 16, 16, 0, 0), nullptr);
    EXPECT_EQ(windows.createCursor(pixels.data(), 0, 16, 0, 0), nullptr);
    windows.showCursor(cursor);
    EXPECT_EQ(windows.shownCursor(), cursor);
    windows.showCursor(nullptr);
    EXPECT_EQ(windows.shownCursor(), nullptr);
    windows.freeCursor(cursor);
}

TEST_F(PlayerWindowsTest, TheVirtualHomeIsFollowedOnceAndItsRectangleKeptCurrent) {
    makeHost("PlainHost");
    windows.bind(render, top);
    Window home = x.make(x.root(), 700, 100, 200, 150, "Home");
    Window other = x.make(x.root(), 900, 500, 100, 100, "Other");
    EXPECT_EQ(windows.setVirtualHome(0), 0);
    // This id is not a window. The call returns 0 and the X error it causes must not end the
    // process.
    EXPECT_EQ(windows.setVirtualHome(0x7ffffff0), 0); // not a window: no error reaches the process
    EXPECT_EQ(windows.setVirtualHome(home), 1);
    // Setting the same home again returns 0; only a change of home returns 1.
    EXPECT_EQ(windows.setVirtualHome(home), 0);
    EXPECT_EQ(windows.virtualHomeRect(), (nimbo::window::xops::Rect{700, 100, 200, 150}));
    x.moveResize(home, 710, 120, 210, 160);
    // The stored rectangle follows the move through X events, so the test polls for it.
    EXPECT_TRUE(x.waitFor([&] { return windows.virtualHomeRect() == nimbo::window::xops::Rect{710, 120, 210, 160}; }));
    EXPECT_EQ(windows.setVirtualHome(other), 1);
    EXPECT_EQ(windows.virtualHome(), other);
    windows.restore();
    EXPECT_EQ(windows.virtualHome(), 0u);
}

TEST_F(PlayerWindowsTest, AHostThatDestroysItsWindowsLeavesThePlayerWorking) {
    makeHost("PlainHost");
    windows.bind(render, top);
    // Destroying the top-level also destroys its render child; the player notices and clears
    // renderWindow.
    x.destroy(top);
    EXPECT_TRUE(x.waitFor([&] { return windows.renderWindow() == 0; }));
    // With nothing bound, fullScreen and restore must still return normally.
    windows.fullScreen();
    windows.restore();
    // makeHost puts new windows into top and render, and binding them gives a new child.
    makeHost("PlainHost");
    windows.bind(render, top);
    EXPECT_NE(windows.childWindow(), 0u);
}

} // namespace
