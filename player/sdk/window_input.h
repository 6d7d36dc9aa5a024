#pragma once
// Input of the player's window, on the window thread: while the cursor is locked and
// the host window has the focus, keys become keyboard records, the pointer becomes
// "MOUSE" channel reports, and text typed while the input-method box is shown goes
// to the "IM" channel. Also the input reset, the remote-cursor presence report and
// the private messages 1124 (video re-probe), 1625 (resume click) and 1626
// (input-method box).
#include <X11/Xlib.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <utility>

#include "cpplib/logger.h"
#include "input/keyboard_report.h"
#include "input/mouse_report.h"
#include "player_windows.h"
#include "remote_cursor_window.h"
#include "session.h"
#include "window_input_raw.h"

union SDL_Event;

namespace nimbo::window {

class WindowInput {
public:
    using KeySink = int (*)(uint32_t type, uint32_t length, const uint8_t* data);

    // Records go to `keySink` (the streaming library's Cloud_OnKey by default).
    WindowInput(PlayerWindows& windows, RemoteCursorWindow& cursor, cpplib::apptool::ILogger* logger = nullptr,
                KeySink keySink = nullptr);
    ~WindowInput();
    WindowInput(const WindowInput&) = delete;
    WindowInput& operator=(const WindowInput&) = delete;

    // The session that channel reports go to; null when none. Set before the session
    // goes: the window thread never uses a session after this returns.
    void setSession(sdk::Session* session);

    // Whether the player's window has the keyboard focus; window thread only.
    bool focused() const { return focused_; }
    // Any thread: whether input is taken now (the cursor lock, with the focus); the
    // gamepad thread reads the pads only then.
    bool capturingNow() const { return windows_.cursorLocked() && focused_; }
    // Whether the input-method box is shown.
    bool inputBoxShown() const { return boxShown_; }

private:
    // All on the window thread.
    void handle(SDL_Event& event);
    void onKey(SDL_Event& event);
    void onMouse(SDL_Event& event);
    void onGrabbedPointer(XEvent& event);
    void onRawMotion(XEvent& event);
    // Reports motion still summed once its interval allows, then again while some is
    // left: motion beyond a report's range, or motion no pointer event followed.
    void flushMotion();
    void sendMouseReport(const input::MouseChannelReport& report);
    bool pointerTaken();
    void takePointerBack();
    void onText(const char* text);
    void onFocus(bool gained);
    void onCapture(bool locked);
    void resetInput(bool withPosition);
    void onPresence(bool present);
    void showInputBox(bool show);
    void resumeClick();
    void holdVideo();
    void notePointer();
    // The pointer on the screen (root coordinates), read from the X server now.
    std::pair<int, int> pointerOnScreen();
    bool pointerInClient(int& x, int& y);
    // The pointer over the client area as 0..4096 in each axis.
    std::pair<uint16_t, uint16_t> pointerPosition();
    bool capturing() const;
    void sendRecord(uint32_t type, const uint8_t* data, size_t length);
    void sendKeyboard();
    // With the session lock held.
    bool devicesConnected() const { return session_ && session_->devicesPlugged(); }

    PlayerWindows& windows_;
    RemoteCursorWindow& cursor_;
    cpplib::apptool::ILogger* logger_;
    KeySink keySink_;

    // Guards the session pointer; held while a report is handed to it.
    mutable std::mutex sessionLock_;
    sdk::Session* session_ = nullptr;

    input::KeyboardState keyboard_;
    input::MouseState mouse_;
    std::atomic<bool> focused_{false};
    bool boxShown_ = false;
    bool composing_ = false;
    int lastRootX_ = 0, lastRootY_ = 0; // the pointer at the last grabbed event
    int lastX_ = 0, lastY_ = 0;         // and in the client area
    Time takenBackAt_ = 0;              // of the event that took the pointer back from the home window
    // The device's own motion while the cursor is locked; without the extension the
    // motion is the pointer's, which stops at the window's edge.
    RawPointerMotion raw_;
};

} // namespace nimbo::window
