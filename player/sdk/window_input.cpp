#include "window_input.h"

#include <SDL.h>
#include <X11/Xlib.h>

#include <algorithm>
#include <chrono>
#include <tuple>

#include "corvane/core/cloud_api.h"
#include "input/input_records.h"
#include "vesp_cursor.h"
#include "x_error_trap.h"

namespace nimbo::window {

using cpplib::apptool::LogInfo;
using cpplib::apptool::LogTrace;

namespace {

// The window thread's timer that reports motion held back.
constexpr uint32_t kMotionFlushTimer = 7;

// While the input-method box is shown only these keys reach the game, and only when
// no text is being composed: Backspace, Enter, the arrows and Delete.
bool passesInputBox(uint8_t usage) {
    return usage == 0x2A || usage == 0x28 || (usage >= 0x4F && usage <= 0x52) || usage == 0x4C;
}

int64_t nowUs() {
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

} // namespace

WindowInput::WindowInput(PlayerWindows& windows, RemoteCursorWindow& cursor, cpplib::apptool::ILogger* logger,
                         KeySink keySink)
    : windows_(windows), cursor_(cursor), logger_(logger), keySink_(keySink ? keySink : Cloud_OnKey) {
    WindowThread& thread = windows_.thread();
    thread.setSdlEventHandler([this](SDL_Event& event) { handle(event); });
    thread.setMessageHandler(kMsgSyntheticClick, [this](uint32_t, uintptr_t, intptr_t) { resumeClick(); });
    thread.setMessageHandler(kMsgHoldVideo, [this](uint32_t, uintptr_t, intptr_t) { holdVideo(); });
    thread.setMessageHandler(kMsgInputMethodBox, [this](uint32_t, uintptr_t, intptr_t lParam) {
        resetInput(false);
        cursor_.returnInside();
        showInputBox(lParam != 0);
    });
    windows_.setCaptureHook([this](bool locked) { onCapture(locked); });
    windows_.setPointerHook([this](XEvent& event) { onGrabbedPointer(event); });
    cursor_.setInputResetHook([this](bool withPosition) {
        resetInput(withPosition);
        // The reset ends the pointer's being let go to the home window: a lock with
        // the keyboard holds it again, since nothing else would take it back.
        if (cursor_.outside() && windows_.playerHasKeyboard()) {
            cursor_.returnInside();
            raw_.forget();
            takePointerBack();
        }
    });
    cursor_.setPresenceHook([this](bool present) { onPresence(present); });
    // The motion the warp makes then moves nothing on the game machine, which put the
    // cursor there itself.
    cursor_.setWarpHook([this](int x, int y) {
        lastRootX_ = x;
        lastRootY_ = y;
    });
}

WindowInput::~WindowInput() {
    WindowThread& thread = windows_.thread();
    thread.setSdlEventHandler(nullptr);
    thread.killTimer(kMotionFlushTimer);
    thread.setMessageHandler(kMsgSyntheticClick, nullptr);
    thread.setMessageHandler(kMsgHoldVideo, nullptr);
    thread.setMessageHandler(kMsgInputMethodBox, nullptr);
    auto unhook = [this] {
        windows_.setCaptureHook(nullptr);
        windows_.setPointerHook(nullptr);
        cursor_.setInputResetHook(nullptr);
        cursor_.setPresenceHook(nullptr);
        cursor_.setWarpHook(nullptr);
    };
    if (!thread.call(unhook))
        unhook();
}

void WindowInput::setSession(sdk::Session* session) {
    std::lock_guard lock(sessionLock_);
    session_ = session;
}

bool WindowInput::capturing() const { return windows_.cursorLocked() && windows_.playerHasKeyboard(); }

void WindowInput::sendRecord(uint32_t type, const uint8_t* data, size_t length) {
    keySink_(type, static_cast<uint32_t>(length), data);
}

void WindowInput::sendKeyboard() {
    uint8_t locks = 0;
    const SDL_Keymod mod = SDL_GetModState();
    if (mod & KMOD_CAPS)
        locks |= input::kCapsLockBit;
    if (mod & KMOD_NUM)
        locks |= input::kNumLockBit;
    if (mod & KMOD_SCROLL)
        locks |= input::kScrollLockBit;
    keyboard_.setLocks(locks);
    auto record = input::keyboardRecord(keyboard_.report());
    sendRecord(input::kRecordKeyboard, record.data(), record.size());
}

void WindowInput::handle(SDL_Event& event) {
    SDL_Window* window = windows_.sdlWindow();
    if (!window)
        return;
    const uint32_t id = SDL_GetWindowID(window);
    switch (event.type) {
    case SDL_WINDOWEVENT:
        if (event.window.windowID != id)
            return;
        if (event.window.event == SDL_WINDOWEVENT_FOCUS_GAINED)
            onFocus(true);
        else if (event.window.event == SDL_WINDOWEVENT_FOCUS_LOST)
            onFocus(false);
        return;
    case SDL_KEYDOWN:
    case SDL_KEYUP:
        if (event.key.windowID == id)
            onKey(event);
        return;
    case SDL_TEXTEDITING:
        if (event.edit.windowID == id)
            composing_ = event.edit.text[0] != '\0';
        return;
    case SDL_TEXTINPUT:
        if (event.text.windowID == id)
            onText(event.text.text);
        return;
    case SDL_MOUSEMOTION:
        if (event.motion.windowID == id && event.motion.which != SDL_TOUCH_MOUSEID)
            onMouse(event);
        return;
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP:
        if (event.button.windowID == id && event.button.which != SDL_TOUCH_MOUSEID)
            onMouse(event);
        return;
    case SDL_MOUSEWHEEL:
        if (event.wheel.windowID == id && event.wheel.which != SDL_TOUCH_MOUSEID)
            onMouse(event);
        return;
    default: return;
    }
}

// The lock stays on while another window has the keyboard, as it does until the host
// unlocks; only the pointer is let go meanwhile, since a grab would keep it from
// that window, and taken again once the keyboard is back.
void WindowInput::onFocus(bool gained) {
    focused_ = gained;
    if (!windows_.cursorLocked())
        return;
    raw_.forget();
    if (!gained) {
        LogInfo(logger_, "focus lost: the pointer is let go until the focus returns");
        windows_.thread().killTimer(kMotionFlushTimer);
        windows_.releaseCapture();
        // Keys and buttons held now are let go of on the game machine too.
        resetInput(true);
        return;
    }
    LogInfo(logger_, "focus back: the pointer is taken again");
    notePointer();
    if (!cursor_.outside())
        windows_.recapture();
}

void WindowInput::onKey(SDL_Event& event) {
    if (!capturing())
        return;
    const bool down = event.type == SDL_KEYDOWN;
    const auto scancode = static_cast<uint16_t>(event.key.keysym.scancode);
    const uint8_t usage = input::sentUsage(scancode, (event.key.keysym.mod & KMOD_NUM) != 0);
    if (boxShown_ && (!passesInputBox(usage) || composing_))
        return;
    if (down)
        keyboard_.press(usage);
    else
        keyboard_.release(usage);
    sendKeyboard();
}

void WindowInput::onText(const char* text) {
    composing_ = false;
    if (!capturing() || !boxShown_ || !text || !*text)
        return;
    std::lock_guard lock(sessionLock_);
    if (session_)
        session_->sendImeText(text);
}

// Whether pointer input is taken now. While the pointer is let go to the home window
// nothing is sent; it is taken back by the first of its events out of there, which
// itself is not sent.
bool WindowInput::pointerTaken() {
    if (!windows_.cursorLocked())
        return false;
    const bool keyboard = windows_.playerHasKeyboard();
    if (!cursor_.outside())
        return keyboard;
    // Asked of the X server: SDL's global pointer place is refreshed only by the raw
    // motion its own connection reads, and lags a single move out of the home window.
    const auto [x, y] = pointerOnScreen();
    const xops::Rect home = windows_.virtualHomeRect();
    if (windows_.virtualHome() && x >= home.x && x < home.x + home.width && y >= home.y && y < home.y + home.height)
        return false;
    // The home window is the host's: the keyboard the user gave it there comes back
    // with the pointer, as it would with a click. Another program keeps it.
    if (!keyboard && !windows_.homeHasKeyboard())
        return false;
    cursor_.returnInside();
    if (keyboard) {
        takePointerBack();
    } else {
        windows_.focusPlayer("pointer back from the home window"); // the grab follows the keyboard (onFocus)
    }
    return false;
}

// The pointer comes back from the home window to a lock that has the keyboard: motion
// is counted from where it stands now.
void WindowInput::takePointerBack() {
    notePointer();
    windows_.recapture();
}

// Pointer events of the player's window while no grab holds the pointer: the lock
// waits for the keyboard, which a click in the window brings, as a click activates a
// window. (The pointer's coming back from the home window reaches this thread's own
// connection: onGrabbedPointer.)
void WindowInput::onMouse(SDL_Event& event) {
    if (event.type == SDL_MOUSEBUTTONDOWN && windows_.cursorLocked() &&
        SDL_GetKeyboardFocus() != windows_.sdlWindow())
        windows_.focusPlayer("click on the locked player");
}

// Pointer events while the cursor lock's grab holds the pointer.
void WindowInput::onGrabbedPointer(XEvent& event) {
    if (event.type == GenericEvent)
        return onRawMotion(event);
    // The pointer came over the player's window with no grab: only whether that takes
    // it back from the home window matters. The event that does is not sent, nor the
    // others of the same move (an entry's motion follows it, under the new grab).
    if (event.type == EnterNotify || (event.type == MotionNotify && !windows_.pointerHeld())) {
        const bool wasOutside = cursor_.outside();
        pointerTaken();
        if (wasOutside && !cursor_.outside()) {
            takenBackAt_ = event.type == EnterNotify ? event.xcrossing.time : event.xmotion.time;
            raw_.forget();
        }
        return;
    }
    if (event.type == MotionNotify && event.xmotion.time == takenBackAt_) {
        lastRootX_ = event.xmotion.x_root;
        lastRootY_ = event.xmotion.y_root;
        raw_.forget();
        return;
    }
    const bool motion = event.type == MotionNotify;
    const int x = motion ? event.xmotion.x : event.xbutton.x;
    const int y = motion ? event.xmotion.y : event.xbutton.y;
    const int rootX = motion ? event.xmotion.x_root : event.xbutton.x_root;
    const int rootY = motion ? event.xmotion.y_root : event.xbutton.y_root;
    const xops::Rect client = windows_.renderClientRect();
    std::pair<int, int> moved{0, 0};
    if (!raw_.selected()) {
        moved = {rootX - lastRootX_, rootY - lastRootY_};
    } else if (motion) {
        // The pointer is confined to the render window (the grab's window, at the
        // event's origin) within the screen.
        Display* d = windows_.thread().display();
        const RawPointerMotion::Area screen{0, 0, DisplayWidth(d, DefaultScreen(d)),
                                            DisplayHeight(d, DefaultScreen(d))};
        RawPointerMotion::Area confine{std::max(rootX - x, 0), std::max(rootY - y, 0), 0, 0};
        confine.width = std::min(rootX - x + client.width, screen.width) - confine.x;
        confine.height = std::min(rootY - y + client.height, screen.height) - confine.y;
        moved = raw_.landed({lastRootX_, lastRootY_}, {rootX, rootY}, confine, screen);
    }
    lastRootX_ = rootX;
    lastRootY_ = rootY;
    if (!pointerTaken())
        return;
    input::MouseEvent m;
    m.width = client.width;
    m.height = client.height;
    m.x = x;
    m.y = y;
    m.dx = moved.first;
    m.dy = moved.second;
    if (!motion) {
        const bool down = event.type == ButtonPress;
        uint8_t bit = 0;
        switch (event.xbutton.button) {
        case Button1: bit = uint8_t(input::MouseButton::Left); break;
        case Button2: bit = uint8_t(input::MouseButton::Middle); break;
        case Button3: bit = uint8_t(input::MouseButton::Right); break;
        case Button4: // one wheel step up; its release is no event
            if (!down)
                return;
            m.wheel = 1;
            break;
        case Button5:
            if (!down)
                return;
            m.wheel = -1;
            break;
        default: return;
        }
        (down ? m.pressed : m.released) = bit;
    }
    lastX_ = m.x;
    lastY_ = m.y;
    if (std::optional<input::MouseChannelReport> report = mouse_.handle(m, nowUs()))
        sendMouseReport(*report);
    if (mouse_.motionPending())
        windows_.thread().setTimer(kMotionFlushTimer, input::kMotionIntervalUs / 1000, [this] { flushMotion(); });
}

// The device's motion comes before the pointer's event that it makes (the grab gets
// one also where the window's edge stops the pointer). What is known now is summed
// here and goes out with that event, or by the flush at once after this pass over
// the X events; a relative device's values wait for that event (landed()).
void WindowInput::onRawMotion(XEvent& event) {
    Display* d = windows_.thread().display();
    const std::optional<std::pair<int, int>> moved = raw_.motion(d, event);
    if (!moved || (moved->first == 0 && moved->second == 0) || !pointerTaken())
        return;
    mouse_.addMotion(moved->first, moved->second);
    windows_.thread().setTimer(kMotionFlushTimer, 0, [this] { flushMotion(); });
}

void WindowInput::flushMotion() {
    WindowThread& thread = windows_.thread();
    if (mouse_.motionPending() && pointerTaken()) {
        input::MouseEvent m;
        const xops::Rect client = windows_.renderClientRect();
        m.width = client.width;
        m.height = client.height;
        m.x = lastX_;
        m.y = lastY_;
        if (std::optional<input::MouseChannelReport> report = mouse_.handle(m, nowUs()))
            sendMouseReport(*report);
    }
    if (mouse_.motionPending() && pointerTaken())
        thread.setTimer(kMotionFlushTimer, input::kMotionIntervalUs / 1000, [this] { flushMotion(); });
    else
        thread.killTimer(kMotionFlushTimer);
}

void WindowInput::sendMouseReport(const input::MouseChannelReport& report) {
    {
        std::lock_guard lock(sessionLock_);
        if (!session_)
            return; // channel reports need a session
        session_->sendMouseReport(report);
    }
    if (vesp::remoteCursor().current())
        windows_.post(kMsgCursorPosition, 0, static_cast<intptr_t>(report.y) << 16 | report.x);
}

bool WindowInput::pointerInClient(int& x, int& y) {
    Display* d = windows_.thread().display();
    const Window render = windows_.renderWindow();
    if (!render)
        return false;
    Window root = 0, child = 0;
    int rootX = 0, rootY = 0;
    unsigned mask = 0;
    const bool ok = XQueryPointer(d, render, &root, &child, &rootX, &rootY, &x, &y, &mask);
    return syncAndCheck(d) && ok;
}

std::pair<uint16_t, uint16_t> WindowInput::pointerPosition() {
    int x = 0, y = 0;
    pointerInClient(x, y);
    // Read with the pointer: a size change may not have reached this thread yet.
    const xops::Rect client = windows_.readRenderClientRect();
    return {input::absolutePosition(x, client.width), input::absolutePosition(y, client.height)};
}

void WindowInput::resetInput(bool withPosition) {
    std::lock_guard lock(sessionLock_);
    const bool connected = devicesConnected();
    if (connected) {
        auto record = input::keyboardRecord({});
        sendRecord(input::kRecordKeyboard, record.data(), record.size());
    }
    keyboard_.clear();
    mouse_.clear();
    if (withPosition) {
        composing_ = false;
        const auto [ax, ay] = pointerPosition();
        if (session_)
            session_->sendMouseReport(input::MouseChannelReport{0, ax, ay, 0, 0, 0});
        if (connected) {
            auto record = input::wheelMouseRecord(0, ax, ay, 0);
            sendRecord(input::kRecordWheelMouse, record.data(), record.size());
        }
    }
    if (connected)
        for (int slot = 0; slot < input::kPadSlots; ++slot) {
            auto record = input::neutralGamepadRecord(slot);
            sendRecord(input::kRecordGamepad, record.data(), record.size());
        }
}

void WindowInput::onCapture(bool locked) {
    Display* d = windows_.thread().display();
    if (!locked) {
        showInputBox(false);
        raw_.select(d, false);
        windows_.thread().killTimer(kMotionFlushTimer);
        return;
    }
    // A window of an earlier binding may have had the keyboard last.
    focused_ = SDL_GetKeyboardFocus() == windows_.sdlWindow();
    notePointer();
    if (!raw_.select(d, true))
        LogInfo(logger_, "no raw pointer motion (X input extension 2.2): motion stops at the window's edge");
    {
        // The pointer's place on the absolute mouse, as the lock begins.
        std::lock_guard lock(sessionLock_);
        if (devicesConnected()) {
            const auto [x, y] = pointerPosition();
            auto record = input::wheelMouseRecord(0, x, y, 0);
            sendRecord(input::kRecordWheelMouse, record.data(), record.size());
        }
    }
}

std::pair<int, int> WindowInput::pointerOnScreen() {
    Display* d = windows_.thread().display();
    Window root = 0, under = 0;
    int x = 0, y = 0, wx = 0, wy = 0;
    unsigned mask = 0;
    XQueryPointer(d, DefaultRootWindow(d), &root, &under, &x, &y, &wx, &wy, &mask);
    return {x, y};
}

// Where the pointer stands now: the motion of the next pointer event is counted from
// there.
void WindowInput::notePointer() {
    std::tie(lastRootX_, lastRootY_) = pointerOnScreen();
    pointerInClient(lastX_, lastY_);
}

void WindowInput::onPresence(bool) {
    const auto [x, y] = pointerPosition();
    std::lock_guard lock(sessionLock_);
    if (session_)
        session_->sendMouseReport(input::MouseChannelReport{mouse_.buttons(), x, y, 0, 0, 0});
}

void WindowInput::showInputBox(bool show) {
    if (show) {
        int x = 0, y = 0;
        pointerInClient(x, y);
        SDL_Rect rect{x, y + 5, 0, 0};
        SDL_SetTextInputRect(&rect);
        SDL_StartTextInput();
    } else if (boxShown_) {
        SDL_StopTextInput();
    }
    boxShown_ = show;
    composing_ = false;
    LogTrace(logger_, show ? "input method box shown" : "input method box hidden");
}

void WindowInput::holdVideo() {
    std::lock_guard lock(sessionLock_);
    if (session_)
        session_->holdForReprobe();
}

// The click after a screen resume goes to the host's window only, at the pointer's
// place in it, never to whatever window lies under the pointer.
void WindowInput::resumeClick() {
    windows_.clearResumeTick();
    Display* d = windows_.thread().display();
    const Window render = windows_.renderWindow();
    if (!render)
        return;
    int x = 0, y = 0;
    pointerInClient(x, y);
    XEvent event{};
    event.xbutton.type = ButtonPress;
    event.xbutton.display = d;
    event.xbutton.window = render;
    event.xbutton.root = DefaultRootWindow(d);
    event.xbutton.subwindow = None;
    event.xbutton.time = CurrentTime;
    event.xbutton.x = x;
    event.xbutton.y = y;
    event.xbutton.same_screen = True;
    event.xbutton.button = Button1;
    XSendEvent(d, render, False, ButtonPressMask, &event);
    event.xbutton.type = ButtonRelease;
    event.xbutton.state = Button1Mask;
    XSendEvent(d, render, False, ButtonReleaseMask, &event);
    syncAndCheck(d);
    LogInfo(logger_, "resume click sent to the host window");
}

} // namespace nimbo::window
