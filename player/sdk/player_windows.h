#pragma once
#include <X11/Xlib.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <utility>

#include "NimboPlayerSDK.h"
#include "window_thread.h"
#include "x_window_ops.h"

struct SDL_Window;
struct SDL_Cursor;

namespace nimbo::window {

// Private messages of the render window, posted by other threads to the window
// thread, where they are handled in order.
enum PrivateMessage : uint32_t {
    kMsgHoldVideo = NIMBO_MSG_HOLD_VIDEO, // the one a host posts (public header)
    kMsgApplyCursor = 1225,
    kMsgSyntheticClick = 1625,
    kMsgInputMethodBox = 1626,
    kMsgCursorPosition = 1627,
};

// The host windows the player works in, and everything it changes on them: the
// render window the video goes into (the player puts its own SDL child window
// inside it), the host's top window, full screen and its undo, the cursor lock and
// the followed "virtual home" window. Every change to an X window is made on the
// window thread; the host's threads call in and wait.
class PlayerWindows {
public:
    static constexpr int kGrabAttempts = 50;

    explicit PlayerWindows(cpplib::apptool::ILogger* logger = nullptr);
    ~PlayerWindows();
    PlayerWindows(const PlayerWindows&) = delete;
    PlayerWindows& operator=(const PlayerWindows&) = delete;

    // Starts the window thread on first use; false when there is no display.
    bool ensureThread();
    WindowThread& thread() { return thread_; }
    // Stops the window thread; the child window goes and the host windows are given
    // back as they were bound.
    void shutdown();

    // Binds the render window: a child window inside it for the video and input,
    // kept at its size. The top window's class name decides the full-screen method:
    // one containing "Q" switches to re-parenting for the rest of the process.
    void bind(Window render, Window top);
    // Gives the render window and the followed home window back: the child window
    // goes, the player stops following them. Part of a stop: it waits for the window
    // thread at most WindowThread::kStopStepWait, and the work is done when the thread
    // comes to it.
    void restore();

    // Returns 1 when `home` is followed from now on, 0 when it is none, not a window
    // or already followed.
    int setVirtualHome(Window home);

    void fullScreen();
    void resumeScreen();

    void lockCursor();
    // Waits for the window thread as restore() does.
    void unlockCursor();

    bool post(uint32_t message, uintptr_t wParam = 0, intptr_t lParam = 0);

    // Cursors are made, shown and freed on the window thread only; these calls go
    // there and wait. Pixels are 32-bit blue, green, red, alpha, row after row.
    SDL_Cursor* createCursor(const uint8_t* pixels, int width, int height, int hotX, int hotY);
    // Shows the cursor over the player's windows; null hides it.
    void showCursor(SDL_Cursor* cursor);
    void freeCursor(SDL_Cursor* cursor);
    SDL_Cursor* shownCursor();
    // Window thread only: lets the pointer go while the cursor stays locked, as when
    // the remote cursor moves into the followed home window.
    void releaseCapture() { releaseClip(); }
    // Runs on the window thread when a cursor lock or unlock (with the position) or a
    // screen change (without) resets the input state.
    void setInputReset(std::function<void(bool withPosition)> reset) { inputReset_ = std::move(reset); }
    // Runs on the window thread at the end of a cursor lock (true) or unlock (false).
    void setCaptureHook(std::function<void(bool locked)> hook) { captureHook_ = std::move(hook); }
    // Window thread only: the pointer is confined again after it was let go, while
    // the cursor stays locked.
    void recapture() {
        if (cursorLocked_ && !grabbed_)
            clipCursor();
    }
    // Window thread only: while the cursor is locked, the keyboard goes to the
    // player's window, as it would to a window clicked on; `why` goes to the log.
    void focusPlayer(const char* why);
    // Runs on the window thread for each pointer event of the cursor lock's grab, and
    // for each extension event (GenericEvent) of the window thread's connection.
    void setPointerHook(std::function<void(XEvent&)> hook) { pointerHook_ = std::move(hook); }
    // Window thread only: SDL's X connection (null before the first bind).
    Display* sdlDisplay() const { return sdlDisplay_; }
    // Window thread only: the SDL window inside the render window (null when none).
    SDL_Window* sdlWindow() const { return sdlWindow_; }
    // Window thread only: whether the player's window has the keyboard.
    bool playerHasKeyboard() const;
    // Window thread only: whether the followed home window (or a window inside it) has
    // the keyboard, as once the user clicked there after the pointer was let go to it.
    bool homeHasKeyboard();
    // Window thread only: whether the cursor lock's grab holds the pointer now. While
    // it does not (another window has the keyboard, the pointer was let go to the home
    // window) the pointer is the user's and the player never moves it.
    bool pointerHeld() const { return grabbed_; }
    // Primary screen size; (0, 0) without a display.
    std::pair<int, int> screenSize();

    Window renderWindow() const { return render_; }
    Window topWindow() const { return top_; }
    Window childWindow() const { return child_; }
    Window virtualHome() const { return home_; }
    bool qtHost() const { return qtHost_; }
    bool cursorLocked() const { return cursorLocked_; }
    uint32_t resumeTick() const { return resumeTick_; }
    void clearResumeTick() { resumeTick_ = 0; }
    // Any thread: clears the resume tick and returns true when it is set and more than
    // `ms` old; a resume that comes meanwhile keeps its own tick.
    bool takeResumeTick(uint32_t ms);
    // The render window's client area as of the last of its size changes the window
    // thread has taken: pointer events are scaled by it, since the size change and the
    // pointer's events come in the order the X server made them.
    xops::Rect renderClientRect() const;
    // Window thread only: the client area read from the X server now.
    xops::Rect readRenderClientRect();
    xops::Rect virtualHomeRect() const;

private:
    // All of these run on the window thread.
    void bindOnThread(Window render, Window top);
    void restoreOnThread();
    void restoreRender();
    void destroySdlWindow();
    void unfollowHome();
    void followSize(XEvent& event);
    bool followRender(XEvent& event);
    void takeHostMessage(const XClientMessageEvent& message);
    void refreshClientRect();
    void clipCursor();
    void releaseClip();
    void fullScreenOnThread();
    void resumeOnThread();
    void afterScreenChange();
    void resetInput(bool withPosition);
    // Gives the keyboard to the player's window when the host's top window (or a
    // window inside it) has it; true when the host (and so the player) has it.
    bool focusPlayerIfHostHasIt();
    // What the player follows on a host window: its size (render, home), its mapping
    // (render) and whether it has the keyboard (top, render); every role the window
    // has, since one mask serves all.
    void selectHostEvents(Window w);

    cpplib::apptool::ILogger* logger_;
    WindowThread thread_;
    std::mutex rectLock_;

    std::atomic<Window> render_{0};
    std::atomic<Window> top_{0};
    std::atomic<Window> child_{0};
    std::atomic<Window> home_{0};
    std::atomic<bool> qtHost_{false};
    std::atomic<bool> cursorLocked_{false};
    std::atomic<uint32_t> resumeTick_{0};
    xops::Rect renderClientRect_;
    xops::Rect homeRect_;
    SDL_Window* sdlWindow_ = nullptr;
    Atom hostMessageAtom_ = 0; // window thread only
    // Whether the render window's size and the top window's focus are followed now.
    bool followRender_ = false, followTop_ = false;
    SDL_Cursor* savedCursor_ = nullptr;
    bool grabbed_ = false;
    std::function<void(bool)> inputReset_;
    std::function<void(bool)> captureHook_;
    std::function<void(XEvent&)> pointerHook_;
    // SDL's own X connection: the window's keyboard and focus events are selected
    // there, so that they reach SDL.
    Display* sdlDisplay_ = nullptr;

    // What full screen changed, for its undo.
    struct Saved {
        bool active = false;
        bool reparented = false;
        Window parent = 0;
        xops::Rect clientRect;
        xops::Rect topRect;
        bool overrideRedirect = false;
        xops::Decorations decorations;
    } saved_;
};

// Window thread only: a cursor from 32-bit pixels (blue, green, red, alpha), row after
// row; null when SDL cannot make it.
SDL_Cursor* makeColorCursor(const uint8_t* pixels, int width, int height, int hotX, int hotY);

} // namespace nimbo::window
