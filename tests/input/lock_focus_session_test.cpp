// The cursor lock as a user lives with it, seen at the stand-in game machine: a
// session through the exports against the stand-in cloud, a host window that a
// window manager would give and take the keyboard (here the test does, on an X server
// of its own), another program's window beside it, and the pointer driven through
// XTest as screen sharing, mouse-sharing tools and xdotool drive it.
#include <gtest/gtest.h>
// After GoogleTest: Xlib's macros (None, Bool) would break its headers.
#include <X11/keysym.h>

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "game_machine_session.h"
#include "support/own_x_server.h"

namespace {

using gamemachinetest::pointerReport;
using gamemachinetest::PointerReport;

// The host's windows are those of exportstest::HostFixture: top and render window of
// 400 x 300 at (50, 50). The other program's window lies beside them.
constexpr int kOtherX = 600, kOtherY = 100, kOtherSize = 200;

class LockAndFocus : public gamemachinetest::SessionFixture {
protected:
    void SetUp() override {
        SessionFixture::SetUp();
        other = x.make(x.root(), kOtherX, kOtherY, kOtherSize, kOtherSize, "OtherProgram");
    }

    // A session up to its first picture; the pointer in the middle of the render window.
    void playHere() {
        play();
        if (!HasFatalFailure())
            moveTo(250, 200);
    }
    void playAndLock() {
        playHere();
        if (HasFatalFailure())
            return;
        focus(top);
        Nimbo_lockCursor();
        ASSERT_TRUE(x.waitFor([&] { return playerHasKeyboard(); }));
        // The lock's own report of the pointer's place.
        ASSERT_TRUE(pointerReport(cloud_->line("game machine: MOUSE channel ")));
    }

    // As a window manager gives a window the keyboard.
    void focus(Window w) {
        XSetInputFocus(x.display(), w, RevertToPointerRoot, CurrentTime);
        XSync(x.display(), False);
    }
    void moveTo(int rootX, int rootY) {
        XTestFakeMotionEvent(x.display(), -1, rootX, rootY, CurrentTime);
        XSync(x.display(), False);
    }
    void moveBy(int dx, int dy) {
        XTestFakeRelativeMotionEvent(x.display(), dx, dy, CurrentTime);
        XSync(x.display(), False);
    }
    void tap(KeySym sym) {
        key(sym, true);
        key(sym, false);
    }
    // Whether the pointer can be moved onto the other program's window: no grab holds
    // it in the player's.
    bool pointerIsFree() {
        moveTo(kOtherX + kOtherSize / 2, kOtherY + kOtherSize / 2);
        return x.pointer() == std::make_pair(kOtherX + kOtherSize / 2, kOtherY + kOtherSize / 2);
    }
    // The keys of the keyboard reports the game machine prints from now until one
    // holds `usage`; empty when none does.
    std::vector<int> keysUntil(int usage) {
        std::vector<int> keys;
        for (;;) {
            const std::string line = cloud_->line("game machine: keyboard report ");
            if (line.empty())
                return {};
            unsigned modifiers = 0, locks = 0, first = 0;
            if (std::sscanf(line.c_str(), "game machine: keyboard report %x %x %x", &modifiers, &locks, &first) != 3)
                continue;
            if (first)
                keys.push_back(static_cast<int>(first));
            if (static_cast<int>(first) == usage)
                return keys;
        }
    }

    // Whether another client holds the pointer: a grab of the test's own is refused.
    // It names a window to confine to: the X server ends the confinement of the grab
    // it refuses to one that names none.
    bool pointerHeldElsewhere() {
        const int status =
            XGrabPointer(x.display(), x.root(), False, 0, GrabModeAsync, GrabModeAsync, x.root(), 0, CurrentTime);
        if (status == GrabSuccess)
            XUngrabPointer(x.display(), CurrentTime);
        XSync(x.display(), False);
        return status == AlreadyGrabbed;
    }
    // Reads the game machine's pointer reports up to a click's release; the motion
    // they carried is added to movedX, movedY.
    bool clickArrived(int* movedX = nullptr, int* movedY = nullptr) {
        for (bool pressed = false;;) {
            const std::optional<PointerReport> r = pointerReport(cloud_->line("game machine: MOUSE channel "));
            if (!r)
                return false;
            if (movedX && movedY) {
                *movedX += r->dx;
                *movedY += r->dy;
            }
            pressed = pressed || r->buttons == 0x01u;
            if (pressed && r->buttons == 0)
                return true;
        }
    }
    // Every event the X server made so far has been through the window thread: a pass
    // of its loop begun after this call reads both of its connections.
    void windowThreadCaughtUp() {
        auto& thread = nimbo::sdk::library().windows.thread();
        for (int pass = 0; pass < 2; ++pass)
            thread.call([] {});
    }

    // A session whose lock let the pointer go to the host's virtual home window: the
    // game machine's hidden cursor went there. The home window lies on the render
    // window's right part, at (300, 60) to (439, 209) on the screen; `homeAbove`: it
    // lies above the render window, else under it.
    void lockAndLetGoToHome(bool homeAbove) {
        // The client point (350, 99) of the 400 x 300 render window: (400, 149) on the
        // screen, inside the home window.
        const std::string go = (folder_.path() / "cursor-go").string();
        // The game machine hides its cursor, so the pointer goes to the remote cursor's
        // place and stays let go there: with a cursor shown it would stay where it is, out
        // of the home window, and the first event of any kind (the crossing that letting
        // it go makes among them) would take it back.
        play({"--cursor", "1", "--cursor-after", go, "--cursor-status", "0,3584,1365"});
        if (HasFatalFailure())
            return;
        ASSERT_TRUE(cloud_->seenStartingWith("cursor-apply udp") > 0 || !cloud_->line("cursor-apply udp").empty());
        moveTo(120, 200);
        focus(top);
        Nimbo_lockCursor();
        ASSERT_TRUE(x.waitFor([&] { return playerHasKeyboard(); }));
        ASSERT_TRUE(pointerReport(cloud_->line("game machine: MOUSE channel ")));
        // The lock may put the pointer where an earlier session's cursor was, which the
        // home window, followed only from now on, would take.
        windowThreadCaughtUp();
        moveTo(120, 200);
        // The motion of that move goes out over several reports; a click after it marks
        // their end.
        click();
        ASSERT_TRUE(clickArrived());
        home = x.make(x.root(), 300, 60, 140, 150, "HomeWindow");
        if (!homeAbove)
            XRaiseWindow(x.display(), top);
        XSync(x.display(), False);
        ASSERT_EQ(Nimbo_setVirtualHome(home), 1);
        ASSERT_TRUE(x.waitFor([&] { return pointerHeldElsewhere(); })) << "the lock holds no pointer";

        std::FILE* f = std::fopen(go.c_str(), "w");
        ASSERT_NE(f, nullptr);
        std::fclose(f);
        ASSERT_FALSE(cloud_->line("cursor-script status").empty());
        ASSERT_TRUE(x.waitFor([&] { return !pointerHeldElsewhere(); }))
            << "the remote cursor in the home window did not let the pointer go";
        EXPECT_EQ(x.pointer(), std::make_pair(400, 149)) << "the pointer did not go to the hidden cursor's place";
    }

    Window other = 0;
    Window home = 0;
};

// Alt+Tab away and back: the lock stays, the pointer is free while the other program
// has the keyboard, and keys reach the game machine again once the host has it back,
// without a new lock. Nothing typed meanwhile reaches the game.
TEST_F(LockAndFocus, AfterTheFocusGoesAwayAndComesBackKeysReachTheGameMachineWithoutANewLock) {
    playAndLock();
    if (HasFatalFailure())
        return;
    tap(XK_a);
    EXPECT_EQ(keysUntil(0x04), std::vector<int>{0x04});

    focus(other);
    ASSERT_TRUE(x.waitFor([&] { return !playerHasKeyboard(); }));
    EXPECT_TRUE(x.waitFor([&] { return pointerIsFree(); })) << "the pointer stays held in the player's window";
    tap(XK_b); // the other program's key

    focus(top);
    ASSERT_TRUE(x.waitFor([&] { return playerHasKeyboard(); })) << "the keyboard did not come back to the player";
    tap(XK_c);
    EXPECT_EQ(keysUntil(0x06), std::vector<int>{0x06}) << "keys after the focus came back (b is 0x05)";
    // The pointer is held again: it does not reach the other program's window.
    EXPECT_FALSE(pointerIsFree());
    EXPECT_TRUE(clouddouble::host().errors.empty());
}

// A lock taken while another program has the keyboard holds nothing yet: the pointer
// still reaches that program, and the player takes the input once the host is
// activated, by a click in its window or by the keyboard going to it.
struct Activation {
    const char* name;
    bool byClick;
};

class LockWithoutFocus : public LockAndFocus, public testing::WithParamInterface<Activation> {};

TEST_P(LockWithoutFocus, DoesNotHoldThePointerAndTheHostsActivationTakesTheInput) {
    playHere();
    if (HasFatalFailure())
        return;
    focus(other);
    Nimbo_lockCursor();
    ASSERT_TRUE(pointerReport(cloud_->line("game machine: MOUSE channel ")));
    EXPECT_FALSE(playerHasKeyboard());
    EXPECT_TRUE(pointerIsFree()) << "the lock holds the pointer in a window without the keyboard";
    tap(XK_b);

    moveTo(250, 200);
    if (GetParam().byClick)
        click();
    else
        focus(top);
    ASSERT_TRUE(x.waitFor([&] { return playerHasKeyboard(); })) << "the host's activation did not reach the player";
    tap(XK_c);
    EXPECT_EQ(keysUntil(0x06), std::vector<int>{0x06});
    EXPECT_FALSE(pointerIsFree()) << "the pointer is not held once the player has the keyboard";
    EXPECT_TRUE(clouddouble::host().errors.empty());
}

INSTANTIATE_TEST_SUITE_P(Host, LockWithoutFocus,
                         testing::Values(Activation{"ClickInItsWindow", true},
                                         Activation{"KeyboardToItsWindow", false}),
                         [](const auto& info) { return std::string(info.param.name); });

// The XTest pointer gives its raw values as a relative move's motion or as the screen
// position of a move to a place. Moves to places 1 px apart are motion of 1 px at the
// game machine, also where the window's edge stops the pointer; relative moves in
// between stay motion. The render window ends at x = 449.
TEST_F(LockAndFocus, MovesToPlacesReachTheGameMachineAsTheirDifference) {
    playAndLock();
    if (HasFatalFailure())
        return;
    // The lock puts the pointer where the game machine's cursor was last (an earlier
    // session's, in this process): where it stands once the window thread is done.
    nimbo::sdk::library().windows.thread().call([] {});
    const auto [startX, startY] = x.pointer();
    struct Move {
        bool place; // a move to (x, y) on the screen, else a move by (x, y)
        int x, y;
        int dx, dy; // the motion the game machine should see
    } moves[] = {
        {true, 250, 200, 250 - startX, 200 - startY},
        {true, 251, 200, 1, 0},
        {true, 252, 200, 1, 0},
        {false, 5, 0, 5, 0},      // to 257
        {true, 260, 200, 3, 0},   // from where the pointer stood
        {true, 500, 200, 240, 0}, // past the edge: the pointer stops at 449
        {true, 501, 200, 1, 0},   // the pointer does not move, the places do
        {false, -10, 0, -10, 0},  // from the edge, to 439
        {true, 700, 200, 261, 0}, // past the edge again, first after a relative move
        {true, 430, 201, -270, 1},
    };
    int expectedX = 0, expectedY = 0;
    for (const Move& m : moves) {
        if (m.place)
            moveTo(m.x, m.y);
        else
            moveBy(m.x, m.y);
        expectedX += m.dx;
        expectedY += m.dy;
    }
    // The click marks the end: every move's motion has gone out before or with it.
    click();
    // Motion beyond one report's range goes on in the next ones: summed up to the
    // release, which comes after the press.
    int movedX = 0, movedY = 0;
    for (bool pressed = false;;) {
        const std::optional<PointerReport> r = pointerReport(cloud_->line("game machine: MOUSE channel "));
        ASSERT_TRUE(r) << "the click did not arrive; motion so far " << movedX << "," << movedY;
        movedX += r->dx;
        movedY += r->dy;
        pressed = pressed || r->buttons == 0x01u;
        if (pressed && r->buttons == 0)
            break;
    }
    EXPECT_EQ(movedX, expectedX);
    EXPECT_EQ(movedY, expectedY);
    EXPECT_TRUE(clouddouble::host().errors.empty());
}

// The remote cursor changes shape many times a second (an animated cursor hides and
// shows it for each frame) while the lock is on and another program has the keyboard:
// the pointer stays where the user put it on that program's window, so a click there
// stays that program's and its keys never reach the game machine.
struct FocusAway {
    const char* name;
    bool lockFirst; // the lock taken with the focus, which then goes away; else taken without it
};

class RemoteCursorWhileAway : public LockAndFocus, public testing::WithParamInterface<FocusAway> {};

TEST_P(RemoteCursorWhileAway, NeverMovesThePointerIntoTheGame) {
    const std::string go = (folder_.path() / "cursor-go").string();
    play({"--cursor", "1", "--cursor-after", go});
    if (HasFatalFailure())
        return;
    // The channel applied while the session came up (a line already read past, then).
    ASSERT_TRUE(cloud_->seenStartingWith("cursor-apply udp") > 0 || !cloud_->line("cursor-apply udp").empty());
    moveTo(250, 200);
    if (GetParam().lockFirst) {
        focus(top);
        Nimbo_lockCursor();
        ASSERT_TRUE(x.waitFor([&] { return playerHasKeyboard(); }));
        focus(other);
        ASSERT_TRUE(x.waitFor([&] { return !playerHasKeyboard(); }));
    } else {
        focus(other);
        Nimbo_lockCursor();
    }
    const std::pair<int, int> onOther{kOtherX + 20, kOtherY + 30};
    ASSERT_TRUE(x.waitFor([&] {
        moveTo(onOther.first, onOther.second);
        return x.pointer() == onOther;
    })) << "the pointer stays held in the player's window";

    std::FILE* f = std::fopen(go.c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fclose(f);
    // The arrow across the picture, a system cursor, a picture, then the animation
    // for two seconds, then hidden.
    ASSERT_FALSE(cloud_->line("cursor-script animated picture").empty());
    ASSERT_FALSE(cloud_->line("cursor-script hidden").empty());
    nimbo::sdk::library().windows.thread().call([] {});
    EXPECT_EQ(x.pointer(), onOther) << "the remote cursor pulled the pointer into the game";

    // A click and keys meant for the other program: the click reaches it, or gives
    // the player the keyboard.
    XSelectInput(x.display(), other, ButtonPressMask);
    click();
    XEvent press;
    ASSERT_TRUE(x.waitFor(
        [&] { return playerHasKeyboard() || XCheckWindowEvent(x.display(), other, ButtonPressMask, &press); }));
    EXPECT_FALSE(playerHasKeyboard()) << "the click in the other program gave the player the keyboard";
    tap(XK_p);
    focus(top);
    ASSERT_TRUE(x.waitFor([&] { return playerHasKeyboard(); }));
    tap(XK_c);
    EXPECT_EQ(keysUntil(0x06), std::vector<int>{0x06}) << "keys typed for the other program reached the game (p is 0x13)";
    EXPECT_TRUE(clouddouble::host().errors.empty());
}

INSTANTIATE_TEST_SUITE_P(Lock, RemoteCursorWhileAway,
                         testing::Values(FocusAway{"ThenTheFocusGoesAway", true},
                                         FocusAway{"TakenWithoutTheFocus", false}),
                         [](const auto& info) { return std::string(info.param.name); });

// The host resizes its render window while the lock is on (as a host's aspect box
// does at the first picture): positions are scaled by the size the window has at the
// event, the pointer is confined to that size, and moves to places there are still
// told from motion.
struct Resize {
    const char* name;
    int width, height;
    int clickX, clickY;           // in the render window
    unsigned expectX, expectY;    // at the game machine
};

class LockedWindowResized : public LockAndFocus, public testing::WithParamInterface<Resize> {};

TEST_P(LockedWindowResized, PositionsFollowTheWindowsNewSize) {
    playAndLock();
    if (HasFatalFailure())
        return;
    const Resize& r = GetParam();
    XMoveResizeWindow(x.display(), other, 1000, 800, kOtherSize, kOtherSize);
    XResizeWindow(x.display(), top, r.width, r.height);
    XResizeWindow(x.display(), render, r.width, r.height);
    XSync(x.display(), False);
    auto& windows = nimbo::sdk::library().windows;
    ASSERT_TRUE(x.waitFor([&] {
        const xtest::Rect child = x.geometry(windows.childWindow());
        return child.width == r.width && child.height == r.height;
    }));
    const auto [startX, startY] = x.pointer();
    // Places 1 px apart along the window's middle row, then the click's place.
    const int rowY = 50 + r.height / 2;
    for (int placeX : {50 + r.width - 40, 50 + r.width - 39, 50 + r.width - 38})
        moveTo(placeX, rowY);
    moveTo(50 + r.clickX, 50 + r.clickY);
    ASSERT_EQ(x.pointer(), std::make_pair(50 + r.clickX, 50 + r.clickY));
    click();
    const int expectedX = 50 + r.clickX - startX, expectedY = 50 + r.clickY - startY;
    int movedX = 0, movedY = 0;
    std::optional<PointerReport> press;
    bool released = false;
    // Motion beyond what the reports up to the release carry goes on in later ones.
    while (!released || movedX != expectedX || movedY != expectedY) {
        const std::optional<PointerReport> report = pointerReport(cloud_->line("game machine: MOUSE channel "));
        if (!report)
            break;
        movedX += report->dx;
        movedY += report->dy;
        if (!press && report->buttons == 0x01u)
            press = report;
        released = released || (press && report->buttons == 0);
    }
    ASSERT_TRUE(press && released) << "the click did not arrive";
    EXPECT_EQ(press->x, r.expectX);
    EXPECT_EQ(press->y, r.expectY);
    EXPECT_EQ(movedX, expectedX);
    EXPECT_EQ(movedY, expectedY);
    EXPECT_TRUE(clouddouble::host().errors.empty());
}

INSTANTIATE_TEST_SUITE_P(Host, LockedWindowResized,
                         testing::Values(Resize{"Grows", 800, 600, 600, 450, 3072, 3072},
                                         Resize{"Shrinks", 200, 150, 150, 75, 3072, 2048}),
                         [](const auto& info) { return std::string(info.param.name); });

// The host moves the keyboard to its render window, or hides and shows it again: the
// lock takes the input back at once, with no click needed.
struct HostStep {
    const char* name;
    bool unmapAndMap; // else the keyboard goes to the render window
};

class LockedWindowHostStep : public LockAndFocus, public testing::WithParamInterface<HostStep> {};

TEST_P(LockedWindowHostStep, TheLockTakesTheInputBackWithoutAClick) {
    playAndLock();
    if (HasFatalFailure())
        return;
    if (GetParam().unmapAndMap) {
        XUnmapWindow(x.display(), render);
        XSync(x.display(), False);
        ASSERT_TRUE(x.waitFor([&] { return !playerHasKeyboard(); }));
        XMapWindow(x.display(), render);
    } else {
        focus(render);
    }
    ASSERT_TRUE(x.waitFor([&] { return playerHasKeyboard(); })) << "the player did not take the keyboard back";
    tap(XK_c);
    EXPECT_EQ(keysUntil(0x06), std::vector<int>{0x06});
    EXPECT_FALSE(pointerIsFree()) << "the pointer is not held again";
    EXPECT_TRUE(clouddouble::host().errors.empty());
}

INSTANTIATE_TEST_SUITE_P(Host, LockedWindowHostStep,
                         testing::Values(HostStep{"FocusesTheRenderWindow", false},
                                         HostStep{"UnmapsAndMapsTheRenderWindow", true}),
                         [](const auto& info) { return std::string(info.param.name); });

// The remote cursor goes into the host's virtual home window: the lock lets the
// pointer go there. Plain motion back over the render window, outside the home
// window, takes it again with no click, and the motion from then on reaches the game
// machine; a click in the home window gave that window the keyboard, which comes back
// with the pointer, as it would with a click. Motion within the home window's
// rectangle, after an unlock, or while another program has the keyboard takes
// nothing. The home window lies on the render window's right part, at (300, 60) to
// (439, 209) on the screen, away from the middle, where the channel's apply answer
// puts the remote cursor.
struct HomeReturn {
    const char* name;
    bool homeAbove; // the home window lies above the render window; else the render window above it
    bool unlockFirst;
    int toX, toY; // where the pointer goes once it is let go
    bool takenBack;
    // Where the keyboard goes once the pointer is let go: it stays, or a click in the
    // home window gives it that window, or another program takes it.
    enum Keyboard { kStays, kToHome, kToOther } keyboard = kStays;
};

class HomeWindowReturn : public LockAndFocus, public testing::WithParamInterface<HomeReturn> {};

TEST_P(HomeWindowReturn, MotionBackOverTheRenderWindowTakesThePointerAgain) {
    const HomeReturn& c = GetParam();
    lockAndLetGoToHome(c.homeAbove);
    if (HasFatalFailure())
        return;
    if (c.unlockFirst)
        Nimbo_unlockCursor();
    if (c.keyboard == HomeReturn::kToHome) {
        moveTo(380, 180);
        click();
        focus(home); // as a window manager gives a clicked window the keyboard
    } else if (c.keyboard == HomeReturn::kToOther) {
        focus(other);
    }
    if (c.keyboard != HomeReturn::kStays) {
        ASSERT_TRUE(x.waitFor([&] { return !playerHasKeyboard(); }));
    }

    moveTo(c.toX, c.toY); // plain motion, no click
    ASSERT_EQ(x.pointer(), std::make_pair(c.toX, c.toY));
    if (!c.takenBack) {
        windowThreadCaughtUp();
        EXPECT_FALSE(pointerHeldElsewhere()) << "the pointer was taken back";
        EXPECT_TRUE(pointerIsFree()) << "the pointer cannot leave the render window";
        EXPECT_TRUE(clouddouble::host().errors.empty());
        return;
    }
    ASSERT_TRUE(x.waitFor([&] { return pointerHeldElsewhere(); }))
        << "motion back over the render window did not take the pointer again";
    // The motion that took it back is not the game's; what comes after is, counted
    // from where the pointer stood then.
    moveTo(c.toX + 7, c.toY + 3);
    moveBy(5, -2);
    click();
    int movedX = 0, movedY = 0;
    ASSERT_TRUE(clickArrived(&movedX, &movedY)) << "motion so far " << movedX << "," << movedY;
    EXPECT_EQ(movedX, 12);
    EXPECT_EQ(movedY, 1);
    EXPECT_TRUE(playerHasKeyboard());
    tap(XK_c);
    EXPECT_EQ(keysUntil(0x06), std::vector<int>{0x06});
    EXPECT_FALSE(pointerIsFree()) << "the pointer is not held";
    EXPECT_TRUE(clouddouble::host().errors.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Home, HomeWindowReturn,
    testing::Values(HomeReturn{"BackOverTheRenderWindow", true, false, 130, 300, true},
                    HomeReturn{"BackWithTheRenderWindowAbove", false, false, 130, 300, true},
                    HomeReturn{"WithinTheHomeRectangle", true, false, 340, 150, false},
                    HomeReturn{"WithinTheHomeRectangleUnderTheRenderWindow", false, false, 340, 150, false},
                    HomeReturn{"AfterAnUnlock", true, true, 130, 300, false},
                    HomeReturn{"BackAfterAClickInTheHomeWindow", true, false, 130, 300, true, HomeReturn::kToHome},
                    HomeReturn{"BackWhileAnotherProgramHasTheKeyboard", true, false, 130, 300, false,
                               HomeReturn::kToOther}),
    [](const auto& info) { return std::string(info.param.name); });

// A screen change while the lock let the pointer go to the home window resets the
// input, which ends the pointer's being let go: the lock holds the pointer again, as
// the player has the keyboard, and its motion reaches the game machine.
struct ScreenChange {
    const char* name;
    bool resume; // back from full screen too
};

class ScreenChangeWhileLetGo : public LockAndFocus, public testing::WithParamInterface<ScreenChange> {};

TEST_P(ScreenChangeWhileLetGo, TheLockHoldsThePointerAgain) {
    lockAndLetGoToHome(true);
    if (HasFatalFailure())
        return;
    Nimbo_fullScreen();
    if (GetParam().resume)
        Nimbo_resumeScreen();
    ASSERT_TRUE(playerHasKeyboard());
    ASSERT_TRUE(x.waitFor([&] { return pointerHeldElsewhere(); })) << "the lock holds no pointer after the change";
    windowThreadCaughtUp();
    moveBy(-30, 40);
    moveBy(7, 3);
    click();
    int movedX = 0, movedY = 0;
    ASSERT_TRUE(clickArrived(&movedX, &movedY)) << "motion so far " << movedX << "," << movedY;
    EXPECT_EQ(movedX, -23);
    EXPECT_EQ(movedY, 43);
    EXPECT_TRUE(pointerHeldElsewhere());
    EXPECT_TRUE(clouddouble::host().errors.empty());
}

INSTANTIATE_TEST_SUITE_P(Home, ScreenChangeWhileLetGo,
                         testing::Values(ScreenChange{"FullScreen", false}, ScreenChange{"FullScreenAndBack", true}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace

// Focus and grabs change here: on an X server of its own, which is left to end with the
// process (the player's threads still hold connections to it at exit).
int main(int argc, char** argv) {
    static auto* xserver = new testsupport::OwnXServer;
    (void)xserver;
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
