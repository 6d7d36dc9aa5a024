// The remote cursor as the streaming library drives it through the porting layer,
// shown by the player's window thread on real X windows.
#include <gtest/gtest.h>
// After gtest: X's macros clash with its names.
#include <SDL.h>

#include <atomic>
#include <future>
#include <thread>
#include <vector>

#include "NimboPlayerSDK.h"
#include "library_object.h"
#include "vesp.h"
#include "vesp_cursor.h"
#include "x_cursor_image.h"
#include "x_test_windows.h"

using nimbo::sdk::library;
using nimbo::window::RemoteCursorWindow;

namespace {

using ShownImage = xtest::CursorImage;
using xtest::cursorImage;

// A picture whose every pixel differs; bytes blue, green, red, alpha.
struct Picture {
    Picture(int16_t id, int size, uint8_t seed) : size(size) {
        for (int i = 0; i < size * size; ++i) {
            const uint8_t b = static_cast<uint8_t>(seed + i), g = static_cast<uint8_t>(2 * i),
                          r = static_cast<uint8_t>(255 - i);
            pixels.insert(pixels.end(), {b, g, r, 0xFF});
            argb.push_back(0xFF000000u | uint32_t{r} << 16 | uint32_t{g} << 8 | b);
        }
        frame = CursorFrame{id,
                            static_cast<uint16_t>(size),
                            static_cast<uint16_t>(size),
                            3,
                            5,
                            static_cast<uint32_t>(pixels.size()),
                            pixels.data()};
    }
    int size;
    std::vector<uint8_t> pixels;
    std::vector<uint32_t> argb;
    CursorFrame frame{};
};

// Handles everything posted to the window thread so far.
void settle() {
    ASSERT_TRUE(library().windows.thread().call([] {}));
}

class RemoteCursorTest : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(xtest::xfixesReady(x.display()));
        top = x.make(x.root(), 40, 30, 640, 480, "PlainHost");
        render = x.make(top, 20, 10, 600, 400);
        ASSERT_EQ(Nimbo_prepare(render, top), 0);
        // The host has the keyboard, as a window manager gives it to the active window:
        // only then does a lock hold the pointer, and the player move it.
        XSetInputFocus(x.display(), top, RevertToPointerRoot, CurrentTime);
        XSync(x.display(), False);
        ASSERT_EQ(vesp::remoteCursor().window(), &library().cursorWindow);
        vesp::remoteCursor().clearCache();
        area = x.rootRect(render);
    }
    void TearDown() override {
        Nimbo_unlockCursor();
        Vesp_HideMouse();
        settle();
    }
    SDL_Cursor* current() { return reinterpret_cast<SDL_Cursor*>(vesp::remoteCursor().current()); }

    xtest::Windows x;
    Window top = 0, render = 0;
    ShownImage shownImage() { return xtest::cursorImageOver(x.display(), top); }
    xtest::Rect area;
};

TEST_F(RemoteCursorTest, CloudPositionsAreFollowedOnTheWindowThreadOnlyWhileTheCursorIsLocked) {
    const auto before = library().cursorWindow.remotePoint();
    EXPECT_EQ(Vesp_ShowMousePosition(2048, 2048), 0);
    settle();
    EXPECT_EQ(library().cursorWindow.remotePoint(), before);

    Nimbo_lockCursor();
    struct Case {
        int x, y, expectX, expectY;
    };
    // x and y travel as y << 16 | x; 4096 is the far edge of the 600 x 400 render window.
    for (const Case& c : {Case{0, 0, 0, 0}, Case{4096, 0, 600, 0}, Case{0, 4096, 0, 400}, Case{2048, 1024, 300, 100},
                          Case{1, 4095, 0, 399}}) {
        EXPECT_EQ(Vesp_ShowMousePosition(c.x, c.y), 0);
        settle();
        EXPECT_EQ(library().cursorWindow.remotePoint(), std::make_pair(area.x + c.expectX, area.y + c.expectY))
            << c.x << "," << c.y;
    }
    // Positions alone never move the pointer.
    x.warpPointer(area.x + 10, area.y + 20);
    Vesp_ShowMousePosition(2048, 2048);
    settle();
    EXPECT_EQ(x.pointer(), std::make_pair(area.x + 10, area.y + 20));
}

TEST_F(RemoteCursorTest, APictureIsShownOnThePlayersWindowAtTheRemotePositionAndHiddenAgain) {
    Nimbo_lockCursor();
    Picture picture(500, 8, 7);
    Vesp_ShowMousePosition(1024, 2048);
    EXPECT_EQ(Vesp_ShowMouse(&picture.frame), 0);
    settle();
    ASSERT_NE(current(), nullptr);
    EXPECT_EQ(library().windows.shownCursor(), current());
    // A remote cursor goes where the cloud last put it.
    EXPECT_EQ(x.pointer(), std::make_pair(area.x + 150, area.y + 200));
    ShownImage shown;
    EXPECT_TRUE(x.waitFor([&] {
        shown = shownImage();
        return shown.argb == picture.argb;
    }));
    EXPECT_EQ(shown.width, 8);
    EXPECT_EQ(shown.height, 8);
    EXPECT_EQ(shown.hotX, 3);
    EXPECT_EQ(shown.hotY, 5);

    EXPECT_EQ(Vesp_HideMouse(), 0);
    settle();
    EXPECT_EQ(current(), nullptr);
    EXPECT_EQ(library().windows.shownCursor(), nullptr);
    EXPECT_TRUE(x.waitFor([&] { return shownImage().blank(); })) << "the pointer is still drawn";

    // Shown again from the cache, without building it anew.
    const unsigned built = vesp::remoteCursor().fillCount();
    Vesp_ShowMouse(&picture.frame);
    settle();
    EXPECT_EQ(vesp::remoteCursor().fillCount(), built);
    EXPECT_TRUE(x.waitFor([&] { return shownImage().argb == picture.argb; }));
}

TEST_F(RemoteCursorTest, TheRemoteCursorIsNotAppliedWhileTheCursorIsFreeAndUnlockingShowsTheLocalOneAgain) {
    Picture picture(501, 4, 1);
    Vesp_ShowMouse(&picture.frame);
    settle();
    EXPECT_NE(library().windows.shownCursor(), current());

    Nimbo_lockCursor();
    Vesp_HideMouse();
    settle();
    EXPECT_EQ(library().windows.shownCursor(), nullptr);
    Nimbo_unlockCursor();
    EXPECT_NE(library().windows.shownCursor(), nullptr);
}

TEST_F(RemoteCursorTest, SystemCursorIdsShowSdlSystemCursorsThatAreNotCached) {
    Nimbo_lockCursor();
    for (int16_t id = 1; id <= 15; ++id) {
        const CursorFrame frame{id, 0, 0, 0, 0, 0, nullptr};
        Vesp_ShowMouse(&frame);
        settle();
        ASSERT_NE(current(), nullptr) << id;
        EXPECT_EQ(library().windows.shownCursor(), current()) << id;
    }
    EXPECT_EQ(vesp::remoteCursor().fillCount(), 0u);
    // Ids without a system cursor of their own share the nearest one.
    EXPECT_EQ(nimbo::window::sdlSystemCursorFor(VespCursorHelp), SDL_SYSTEM_CURSOR_ARROW);
    EXPECT_EQ(nimbo::window::sdlSystemCursorFor(VespCursorAppStarting), SDL_SYSTEM_CURSOR_WAITARROW);
    EXPECT_EQ(nimbo::window::sdlSystemCursorFor(16), -1);
}

TEST_F(RemoteCursorTest, TheTwentyFirstPictureReplacesSlotZeroAndTheReplacedCursorIsFreedOnTheWindowThread) {
    Nimbo_lockCursor();
    const unsigned freedBefore = library().cursorWindow.freedCount();
    std::vector<Picture> pictures;
    for (int16_t id = 1000; id <= 1020; ++id)
        pictures.emplace_back(id, 4, static_cast<uint8_t>(id));
    for (int i = 0; i < 20; ++i)
        Vesp_ShowMouse(&pictures[i].frame);
    const VespCursorHandle first = vesp::remoteCursor().slot(0).cursor;
    ASSERT_NE(first, 0u);

    // The first picture is current again, and the window thread is held while its
    // message waits; the 21st picture is shown meanwhile from another thread.
    Vesp_ShowMouse(&pictures[0].frame);
    std::promise<void> go;
    std::atomic<int> firstLiveWhileHeld{-1};
    constexpr uint32_t kHold = 0x20001;
    library().windows.thread().setMessageHandler(kHold,
                                                 [&, wait = go.get_future().share()](uint32_t, uintptr_t, intptr_t) {
                                                     wait.wait();
                                                     firstLiveWhileHeld = library().cursorWindow.liveOnThread(first);
                                                 });
    library().windows.post(kHold);
    Vesp_ShowMouse(&pictures[0].frame); // its 1225 is queued behind the hold
    std::thread channel([&] { Vesp_ShowMouse(&pictures[20].frame); });
    go.set_value();
    channel.join();
    settle();
    library().windows.thread().setMessageHandler(kHold, nullptr);

    EXPECT_EQ(firstLiveWhileHeld, 1);
    EXPECT_EQ(vesp::remoteCursor().fillCount(), 21u);
    EXPECT_EQ(vesp::remoteCursor().slot(0).id, 1020);
    EXPECT_EQ(vesp::remoteCursor().current(), vesp::remoteCursor().slot(0).cursor);
    EXPECT_EQ(library().cursorWindow.freedCount(), freedBefore + 1);
    bool firstLive = true;
    library().windows.thread().call([&] { firstLive = library().cursorWindow.liveOnThread(first); });
    EXPECT_FALSE(firstLive);
    EXPECT_EQ(library().windows.shownCursor(), current());
    EXPECT_TRUE(x.waitFor([&] { return shownImage().argb == pictures[20].argb; }));
}

} // namespace
