// Keyboard, mouse and text input of the player's window under a real X server: the
// test presses keys and buttons through XTest, as a user would, and reads what
// reached a recording stand-in for the streaming library's input entry points.
#include <gtest/gtest.h>

#include <SDL.h>
#include <X11/XKBlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <algorithm>
#include <string>
#include <vector>

#include "link_recorder.h"
#include "remote_cursor_window.h"
#include "session_user.h"
#include "window_input.h"
#include "x_test_windows.h"

using nimbo::input::KeyboardReport;
using namespace nimbo::window;

namespace {

constexpr int kWidth = 400, kHeight = 300;

class WindowInputTest : public testing::Test {
protected:
    void SetUp() override {
        linkrecorder::reset();
        top = x.make(x.root(), 0, 0, kWidth, kHeight, "PlainHost");
        render = x.make(top, 0, 0, kWidth, kHeight);
        other = x.make(x.root(), 600, 0, 200, 200, "OtherProgram");
        windows.bind(render, top);
        nimbo::sdk::SessionEnvironment env;
        env.cloud = &linkrecorder::api();
        user = std::make_unique<nimbo::sdk::CUser>(std::move(env));
        user->connectDevices();
        input.setSession(user.get());
        setNumLock(false);
        x.warpPointer(100, 100);
    }
    void TearDown() override {
        windows.unlockCursor();
        input.setSession(nullptr);
        windows.restore();
        setNumLock(false);
    }

    void focus(Window w) {
        XSetInputFocus(x.display(), w, RevertToPointerRoot, CurrentTime);
        XSync(x.display(), False);
    }
    bool playerHasFocus() {
        bool result = false;
        windows.thread().call([&] { result = windows.sdlWindow() && SDL_GetKeyboardFocus() == windows.sdlWindow(); });
        return result;
    }
    // The host's window has the keyboard (as a window manager would give it) and the
    // cursor is locked; the recorder starts empty.
    void lockWithFocus() {
        focus(top);
        windows.lockCursor();
        ASSERT_TRUE(x.waitFor([&] { return playerHasFocus(); }));
        linkrecorder::reset();
    }
    void setNumLock(bool on) {
        unsigned mask = XkbKeysymToModifiers(x.display(), XK_Num_Lock);
        XkbLockModifiers(x.display(), XkbUseCoreKbd, mask, on ? mask : 0);
        XSync(x.display(), False);
    }
    void key(KeySym sym, bool down) {
        XTestFakeKeyEvent(x.display(), XKeysymToKeycode(x.display(), sym), down ? True : False, CurrentTime);
        XSync(x.display(), False);
    }
    // Presses and releases, without waiting: for keys that must reach nothing.
    void tap(KeySym sym) {
        key(sym, true);
        key(sym, false);
    }
    // Presses and releases, each waited for at the recorder, as a person types.
    void type(KeySym sym) {
        for (bool down : {true, false}) {
            const size_t before = linkrecorder::keyboardReports().size();
            key(sym, down);
            EXPECT_TRUE(waitForKeyboardReports(before + 1)) << "key " << sym << (down ? " down" : " up");
        }
    }
    void button(unsigned number, bool down) {
        XTestFakeButtonEvent(x.display(), number, down ? True : False, CurrentTime);
        XSync(x.display(), False);
    }
    // Keyboard reports with the lock-state byte left out (it follows the server).
    static std::vector<KeyboardReport> withoutLocks(std::vector<std::array<uint8_t, 8>> reports) {
        for (auto& r : reports)
            r[1] = 0;
        return reports;
    }
    bool waitForKeyboardReports(size_t n) {
        return x.waitFor([&] { return linkrecorder::keyboardReports().size() >= n; });
    }
    std::vector<nimbo::input::MouseChannelReport> mouseReports() {
        std::vector<nimbo::input::MouseChannelReport> out;
        for (auto& bytes : linkrecorder::channelReports(nimbo::input::kMouseChannel))
            out.push_back(*nimbo::input::decodeMouseChannelReport(bytes));
        return out;
    }

    xtest::Windows x;
    Window top = 0, render = 0, other = 0;
    PlayerWindows windows;
    vesp::RemoteCursor cursor;
    RemoteCursorWindow cursorWindow{windows, cursor};
    WindowInput input{windows, cursorWindow, nullptr, linkrecorder::onKey};
    std::unique_ptr<nimbo::sdk::CUser> user;
};

TEST_F(WindowInputTest, TypedAndShiftedKeysBecomeBootReports) {
    lockWithFocus();
    // Each event is waited for before the next, as a person types.
    const std::pair<KeySym, bool> typed[] = {
        {XK_a, true},        {XK_a, false},       {XK_Shift_L, true}, {XK_b, true},
        {XK_b, false},       {XK_Shift_L, false}, {XK_Shift_R, true}, {XK_Shift_L, true},
        {XK_Shift_L, false}, {XK_Shift_R, false}, {XK_Super_R, true}, {XK_Super_R, false},
    };
    size_t count = 0;
    for (auto [sym, down] : typed) {
        key(sym, down);
        EXPECT_TRUE(waitForKeyboardReports(++count)) << "key " << sym << (down ? " down" : " up");
    }
    const std::vector<KeyboardReport> expected = {
        {0x00, 0, 0x04}, {0x00, 0, 0x00},                                   // a
        {0x02, 0, 0x00}, {0x02, 0, 0x05}, {0x02, 0, 0x00}, {0x00, 0, 0x00}, // Shift+b
        {0x20, 0, 0x00}, {0x22, 0, 0x00}, {0x20, 0, 0x00}, {0x00, 0, 0x00}, // right, left, left up, right up
        {0x08, 0, 0x00}, {0x00, 0, 0x00},                                   // Right GUI as GUI
    };
    EXPECT_TRUE(waitForKeyboardReports(expected.size()));
    EXPECT_EQ(withoutLocks(linkrecorder::keyboardReports()), expected);
    for (const auto& e : linkrecorder::events()) {
        if (e.type == nimbo::input::kRecordKeyboard) {
            EXPECT_EQ(e.length, 12u);
        }
    }
}

struct KeypadCase {
    bool numLock;
    KeySym sym;
    uint8_t usage;
};

TEST_F(WindowInputTest, KeypadKeysFollowNumLock) {
    const KeypadCase cases[] = {
        {true, XK_KP_1, 0x1E},      {true, XK_KP_0, 0x27},   {true, XK_KP_Decimal, 0x63}, {true, XK_KP_Enter, 0x28},
        {false, XK_KP_End, 0x4D},   {false, XK_KP_Up, 0x52}, {false, XK_KP_Insert, 0x49}, {false, XK_KP_Delete, 0x4C},
        {false, XK_KP_Enter, 0x28}, {true, XK_KP_Add, 0x57},
    };
    for (bool numLock : {true, false}) {
        SCOPED_TRACE(numLock ? "Num Lock on" : "Num Lock off");
        windows.unlockCursor();
        focus(other);
        setNumLock(numLock);
        lockWithFocus();
        std::vector<KeyboardReport> expected;
        for (const KeypadCase& c : cases) {
            if (c.numLock != numLock)
                continue;
            type(c.sym);
            const uint8_t locks = numLock ? 0x02 : 0x00;
            expected.push_back({0, locks, c.usage});
            expected.push_back({0, locks, 0});
        }
        EXPECT_TRUE(waitForKeyboardReports(expected.size()));
        auto reports = linkrecorder::keyboardReports();
        for (auto& r : reports)
            r[1] &= 0x02; // Caps and Scroll Lock follow the server; Num Lock is the case
        EXPECT_EQ(reports, expected);
    }
}

TEST_F(WindowInputTest, MouseButtonsWheelAndMotionBecomeMouseChannelReports) {
    lockWithFocus();
    struct Step {
        unsigned button;
        bool down;
        bool reported;
    } steps[] = {
        {4, true, true}, {4, false, false}, // wheel up: one step
        {5, true, true}, {5, false, false}, // wheel down
        {1, true, true}, {1, false, true},  {3, true, true}, {2, true, true}, {3, false, true}, {2, false, true},
    };
    for (const Step& step : steps) {
        const size_t before = mouseReports().size();
        button(step.button, step.down);
        if (step.reported) {
            ASSERT_TRUE(x.waitFor([&] { return mouseReports().size() > before; })) << step.button;
        }
    }
    std::vector<std::pair<uint8_t, uint8_t>> seen; // buttons, wheel of each report
    for (auto& r : mouseReports()) {
        seen.emplace_back(r.buttons, r.wheel);
        EXPECT_EQ(r.x, 100 * 4096 / kWidth);
        EXPECT_EQ(r.y, 100 * 4096 / kHeight);
    }
    const std::vector<std::pair<uint8_t, uint8_t>> expected = {{0, 1},    {0, 0xFF}, {0x01, 0}, {0, 0},
                                                               {0x02, 0}, {0x06, 0}, {0x04, 0}, {0, 0}};
    EXPECT_EQ(seen, expected);

    // One motion of 200 pixels: each report carries at most one signed byte of it,
    // the rest follows in the next reports, also without another event.
    linkrecorder::reset();
    XTestFakeRelativeMotionEvent(x.display(), 200, 0, CurrentTime);
    XSync(x.display(), False);
    auto summed = [&] {
        int sum = 0;
        for (auto& r : mouseReports())
            sum += r.relX;
        return sum;
    };
    EXPECT_TRUE(x.waitFor([&] { return summed() >= 200; })) << summed();
    button(1, true);
    button(1, false);
    ASSERT_TRUE(x.waitFor([&] {
        auto r = mouseReports();
        return !r.empty() && r.back().buttons == 0;
    }));
    EXPECT_EQ(summed(), 200);
    EXPECT_EQ(mouseReports().back().x, 300 * 4096 / kWidth);
}

// A new picture of the remote cursor moves the pointer to where the game machine put
// its cursor. That move is the player's own: sent back as the user's, it would move
// the cursor on the game machine again, by the same distance.
TEST_F(WindowInputTest, ThePlayersOwnPointerMoveIsNotSentAsTheUsers) {
    cursorWindow.bind();
    lockWithFocus();
    cursor.showPosition(2048, 2048); // the middle of the render window
    std::vector<uint8_t> pixels(8 * 8 * 4, 0xFF);
    const CursorFrame frame{600, 8, 8, 0, 0, static_cast<uint32_t>(pixels.size()), pixels.data()};
    ASSERT_EQ(cursor.show(&frame), 0);
    ASSERT_TRUE(x.waitFor([&] { return x.pointer() == std::make_pair(kWidth / 2, kHeight / 2); }));

    // A click there: X hands over the move's motion before it.
    button(1, true);
    button(1, false);
    auto clicked = [&] {
        const auto reports = mouseReports();
        const bool pressed =
            std::any_of(reports.begin(), reports.end(), [](const auto& r) { return r.buttons == 0x01; });
        return pressed && reports.back().buttons == 0;
    };
    auto moved = [&] {
        std::pair<int, int> sum{0, 0};
        for (const auto& r : mouseReports()) {
            sum.first += r.relX;
            sum.second += r.relY;
        }
        return sum;
    };
    ASSERT_TRUE(x.waitFor(clicked));
    EXPECT_EQ(moved(), std::make_pair(0, 0));
    EXPECT_EQ(mouseReports().back().x, 2048);
    EXPECT_EQ(mouseReports().back().y, 2048);

    // The user's own motion afterwards is still sent whole; a click after it carries
    // whatever motion was still held back.
    linkrecorder::reset();
    XTestFakeRelativeMotionEvent(x.display(), 30, -20, CurrentTime);
    XSync(x.display(), False);
    button(1, true);
    button(1, false);
    ASSERT_TRUE(x.waitFor(clicked));
    EXPECT_EQ(moved(), std::make_pair(30, -20));
    cursor.hide();
}

TEST_F(WindowInputTest, LockSendsTheResetRecordsInOrder) {
    focus(top);
    linkrecorder::reset();
    windows.lockCursor();
    ASSERT_TRUE(linkrecorder::waitForCount(8));
    std::vector<uint32_t> types;
    for (auto& e : linkrecorder::events())
        types.push_back(e.type);
    // Keyboard up, the pointer on the "MOUSE" channel and the absolute mouse, the four
    // pads at rest, and the pointer's place once more as the lock begins.
    ASSERT_EQ(types, (std::vector<uint32_t>{2, 1, 4, 5, 5, 5, 5, 4}));
    auto events = linkrecorder::events();
    EXPECT_EQ(events[0].bytes, std::vector<uint8_t>({1, 0, 0, 0xff, 0, 0, 0, 0, 0, 0, 0, 0}));
    auto wheel = nimbo::input::wheelMouseRecord(0, 100 * 4096 / kWidth, 100 * 4096 / kHeight, 0);
    EXPECT_EQ(events[2].bytes, std::vector<uint8_t>(wheel.begin(), wheel.end()));
    EXPECT_EQ(events[7].bytes, std::vector<uint8_t>(wheel.begin(), wheel.end()));
}

TEST_F(WindowInputTest, NothingIsSentWithoutTheLockOrWithoutFocus) {
    // Unlocked: keys and clicks on the player's window stay local.
    focus(top);
    tap(XK_a);
    button(1, true);
    button(1, false);
    // Locked while another program has the keyboard: the lock does not take it.
    focus(other);
    windows.lockCursor();
    tap(XK_a);
    EXPECT_FALSE(playerHasFocus());
    windows.unlockCursor();
    // A key typed after an ordinary lock shows the earlier events were handled.
    lockWithFocus();
    type(XK_z);
    ASSERT_TRUE(waitForKeyboardReports(2));
    EXPECT_EQ(withoutLocks(linkrecorder::keyboardReports()), (std::vector<KeyboardReport>{{0, 0, 0x1D}, {0, 0, 0}}));
    for (auto& r : mouseReports())
        EXPECT_EQ(r.buttons, 0);
}

// The lock outlasts the focus: keys held as the focus goes are let go of on the game
// machine, nothing typed elsewhere is sent, and keys are sent again once the focus is
// back, without another lock.
TEST_F(WindowInputTest, TheLockOutlastsAFocusLoss) {
    lockWithFocus();
    key(XK_Shift_L, true);
    ASSERT_TRUE(waitForKeyboardReports(1));
    focus(other);
    ASSERT_TRUE(x.waitFor([&] { return !playerHasFocus(); }));
    EXPECT_TRUE(windows.cursorLocked());
    tap(XK_a);
    key(XK_Shift_L, false);
    focus(top);
    ASSERT_TRUE(x.waitFor([&] { return playerHasFocus(); }));
    type(XK_z);
    EXPECT_EQ(withoutLocks(linkrecorder::keyboardReports()),
              (std::vector<KeyboardReport>{{0x02, 0, 0}, {0, 0, 0}, {0, 0, 0x1D}, {0, 0, 0}}));
}

TEST_F(WindowInputTest, TextGoesToTheImChannelWhileTheBoxIsShown) {
    lockWithFocus();
    windows.post(kMsgInputMethodBox, 0, 1);
    ASSERT_TRUE(x.waitFor([&] {
        bool shown = false;
        windows.thread().call([&] { shown = input.inputBoxShown(); });
        return shown;
    }));
    linkrecorder::reset();
    tap(XK_h);
    tap(XK_i);
    type(XK_Return); // passes the box while nothing is composed
    ASSERT_TRUE(waitForKeyboardReports(2));
    ASSERT_TRUE(x.waitFor([&] { return linkrecorder::channelReports(nimbo::input::kImChannel).size() >= 2; }));
    std::string text;
    for (auto& piece : linkrecorder::channelReports(nimbo::input::kImChannel))
        text.append(piece.begin(), piece.end());
    EXPECT_EQ(text, "hi");
    // Letters go only as text while the box is shown.
    EXPECT_EQ(withoutLocks(linkrecorder::keyboardReports()), (std::vector<KeyboardReport>{{0, 0, 0x28}, {0, 0, 0}}));

    windows.post(kMsgInputMethodBox, 0, 0);
    ASSERT_TRUE(x.waitFor([&] {
        bool shown = true;
        windows.thread().call([&] { shown = input.inputBoxShown(); });
        return !shown;
    }));
    linkrecorder::reset();
    type(XK_h);
    EXPECT_EQ(withoutLocks(linkrecorder::keyboardReports()), (std::vector<KeyboardReport>{{0, 0, 0x0B}, {0, 0, 0}}));
    EXPECT_TRUE(linkrecorder::channelReports(nimbo::input::kImChannel).empty());
}

TEST_F(WindowInputTest, ResumeClickGoesToTheHostWindowOnly) {
    XSelectInput(x.display(), render, ButtonPressMask | ButtonReleaseMask);
    XSelectInput(x.display(), other, ButtonPressMask | ButtonReleaseMask);
    XSync(x.display(), False);
    x.warpPointer(650, 50); // over the other program's window
    windows.post(kMsgSyntheticClick);
    std::vector<std::pair<Window, int>> seen;
    ASSERT_TRUE(x.waitFor([&] {
        while (XPending(x.display())) {
            XEvent event;
            XNextEvent(x.display(), &event);
            if (event.type == ButtonPress || event.type == ButtonRelease)
                seen.emplace_back(event.xbutton.window, event.type);
        }
        return seen.size() >= 2;
    }));
    EXPECT_EQ(seen, (std::vector<std::pair<Window, int>>{{render, ButtonPress}, {render, ButtonRelease}}));
    EXPECT_EQ(windows.resumeTick(), 0u);
}

} // namespace
