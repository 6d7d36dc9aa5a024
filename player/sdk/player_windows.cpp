#include "player_windows.h"

#include <SDL.h>
#include <SDL_syswm.h>

#include <chrono>
#include <thread>

#include "cpplib/logger.h"
#include "input/gamepad_support.h"
#include "platform/clock.h"
#include "x_error_trap.h"

namespace nimbo::window {

using cpplib::apptool::LogError;
using cpplib::apptool::LogInfo;
using cpplib::apptool::LogTrace;

PlayerWindows::PlayerWindows(cpplib::apptool::ILogger* logger) : logger_(logger), thread_(logger) {
    thread_.setXEventHandler([this](XEvent& event) { followSize(event); });
    thread_.setTeardown([this] {
        releaseClip();
        restoreOnThread();
    });
}

PlayerWindows::~PlayerWindows() { shutdown(); }

void PlayerWindows::shutdown() { thread_.stop(WindowThread::kStopTimeoutMs); }

bool PlayerWindows::ensureThread() {
    if (thread_.ready())
        return true;
    // SDL's subsystems start and end on one thread at a time: the game-controller
    // support is started here, before the window thread runs SDL, rather than by a
    // session on the host's thread while the window thread pumps SDL's events.
    input::startGamepadSupport();
    return thread_.start();
}

xops::Rect PlayerWindows::renderClientRect() const {
    std::lock_guard lock(const_cast<std::mutex&>(rectLock_));
    return renderClientRect_;
}

xops::Rect PlayerWindows::virtualHomeRect() const {
    std::lock_guard lock(const_cast<std::mutex&>(rectLock_));
    return homeRect_;
}

bool PlayerWindows::post(uint32_t message, uintptr_t wParam, intptr_t lParam) {
    return thread_.post(message, wParam, lParam);
}

std::pair<int, int> PlayerWindows::screenSize() {
    std::pair<int, int> size{0, 0};
    if (ensureThread())
        thread_.call([&] {
            Display* d = thread_.display();
            size = {DisplayWidth(d, DefaultScreen(d)), DisplayHeight(d, DefaultScreen(d))};
        });
    return size;
}

void PlayerWindows::bind(Window render, Window top) {
    if (!ensureThread())
        return;
    thread_.call([&] { bindOnThread(render, top); });
}

void PlayerWindows::restore() {
    // On a stop's way: a window thread held up by other work gets the bound and then
    // gives the windows back when it comes to it (the task needs only this object).
    if (thread_.ready())
        thread_.callWithin([this] { restoreOnThread(); }, WindowThread::kStopStepWait);
}

void PlayerWindows::bindOnThread(Window render, Window top) {
    Display* d = thread_.display();
    // The keyboard coming back to the host's window brings it back to a locked
    // player (Alt+Tab away and back).
    const Window before = top_;
    top_ = top;
    followTop_ = true;
    if (before && before != top)
        selectHostEvents(before);
    selectHostEvents(top);
    syncAndCheck(d); // the old top window may be gone
    cursorLocked_ = false;
    releaseClip(); // a lock left from the last session ends with it
    if (xops::className(d, top).find('Q') != std::string::npos)
        qtHost_ = true; // stays for the rest of the process
    if (render_ == render && child_)
        return refreshClientRect();
    restoreRender(); // another render window: the old one is given back first

    auto rect = xops::geometry(d, render);
    if (!rect) {
        LogError(logger_, "render window 0x%lx is not a window", render);
        render_ = 0;
        return;
    }
    render_ = render;
    if (!hostMessageAtom_)
        hostMessageAtom_ = XInternAtom(d, NIMBO_PLAYER_MESSAGE_ATOM, False);
    refreshClientRect();
    // The child covers the render window and takes its input, as a replaced window
    // procedure would; the host's own window stays untouched under it.
    Window child = XCreateSimpleWindow(d, render, 0, 0, std::max(rect->width, 1), std::max(rect->height, 1), 0,
                                       BlackPixel(d, DefaultScreen(d)), BlackPixel(d, DefaultScreen(d)));
    followRender_ = true;
    selectHostEvents(render);
    // The pointer's coming over the window while no grab holds it reaches this thread
    // too: it takes the pointer back from the home window. SDL's own events lag there
    // (a single move out of a window above ours brings it none).
    XSelectInput(d, child, EnterWindowMask | PointerMotionMask);
    XMapWindow(d, child);
    if (!syncAndCheck(d)) {
        LogError(logger_, "cannot make the video window inside 0x%lx", render);
        return;
    }
    child_ = child;
    sdlWindow_ = SDL_CreateWindowFrom(reinterpret_cast<const void*>(child));
    if (!sdlWindow_) {
        LogError(logger_, "SDL cannot take the video window: %s", SDL_GetError());
        return;
    }
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (SDL_GetWindowWMInfo(sdlWindow_, &info) && info.subsystem == SDL_SYSWM_X11) {
        trapAlso(info.info.x11.display);
        thread_.watchDescriptor(ConnectionNumber(info.info.x11.display));
        sdlDisplay_ = info.info.x11.display;
        // The window's keyboard, pointer and focus events go to SDL's connection, and
        // its size changes, without which SDL would keep drawing at the first size.
        XWindowAttributes attributes;
        long mask = KeyPressMask | KeyReleaseMask | ButtonPressMask | ButtonReleaseMask | PointerMotionMask |
                    EnterWindowMask | LeaveWindowMask | FocusChangeMask | KeymapStateMask | StructureNotifyMask;
        if (XGetWindowAttributes(sdlDisplay_, child, &attributes))
            mask |= attributes.your_event_mask;
        XSelectInput(sdlDisplay_, child, mask);
        syncAndCheck(sdlDisplay_);
    }
    // Pictures go straight into the window's own surface (an X image): made now, so
    // that the first picture does not wait for it, and made by X itself; without the
    // hint SDL would back it with an OpenGL renderer of its own.
    SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
    if (SDL_Surface* surface = SDL_GetWindowSurface(sdlWindow_)) {
        // Its memory is touched now too, here and on the X server's side (which maps
        // it at the first update): in the black the window shows anyway. A fresh
        // surface the size of a window faults in page by page at its first writes,
        // which otherwise the first picture would wait for (tens of ms).
        SDL_FillRect(surface, nullptr, SDL_MapRGB(surface->format, 0, 0, 0));
        SDL_UpdateWindowSurface(sdlWindow_);
    } else {
        LogError(logger_, "no surface for the video window: %s", SDL_GetError());
    }
    // Text is taken only while the input-method box is shown.
    SDL_StopTextInput();
    LogTrace(logger_, "video window 0x%lx inside 0x%lx", child, render);
}

void PlayerWindows::restoreOnThread() {
    restoreRender();
    unfollowHome();
    followTop_ = false;
    if (top_)
        selectHostEvents(top_);
    syncAndCheck(thread_.display()); // the host may have destroyed its windows already
}

void PlayerWindows::destroySdlWindow() {
    if (!sdlWindow_)
        return;
    // SDL leaves a window's renderer (pictures are drawn through one) to its owner.
    if (SDL_Renderer* renderer = SDL_GetRenderer(sdlWindow_))
        SDL_DestroyRenderer(renderer);
    SDL_DestroyWindow(sdlWindow_);
    sdlWindow_ = nullptr;
}

void PlayerWindows::restoreRender() {
    Display* d = thread_.display();
    destroySdlWindow();
    if (child_) {
        XDestroyWindow(d, child_);
        child_ = 0;
    }
    followRender_ = false;
    if (render_)
        selectHostEvents(render_);
    syncAndCheck(d);
}

void PlayerWindows::unfollowHome() {
    if (!home_)
        return;
    const Window home = home_;
    home_ = 0;
    selectHostEvents(home);
}

void PlayerWindows::selectHostEvents(Window w) {
    long mask = NoEventMask;
    if ((w == render_ && followRender_) || w == home_)
        mask |= StructureNotifyMask;
    if ((w == top_ && followTop_) || (w == render_ && followRender_))
        mask |= FocusChangeMask;
    XSelectInput(thread_.display(), w, mask);
}

int PlayerWindows::setVirtualHome(Window home) {
    if (!home || !ensureThread())
        return 0;
    int result = 0;
    thread_.call([&] {
        Display* d = thread_.display();
        if (home == home_ || !xops::exists(d, home))
            return;
        unfollowHome();
        auto rect = xops::rootRect(d, home);
        if (!rect)
            return;
        {
            std::lock_guard lock(rectLock_);
            homeRect_ = *rect;
        }
        home_ = home;
        selectHostEvents(home);
        result = syncAndCheck(d) ? 1 : 0;
    });
    return result;
}

void PlayerWindows::followSize(XEvent& event) {
    Display* d = thread_.display();
    // GenericEvent: the pointer's raw motion, selected while the cursor is locked.
    if (event.type == ButtonPress || event.type == ButtonRelease || event.type == MotionNotify ||
        event.type == GenericEvent || (event.type == EnterNotify && child_ && event.xcrossing.window == child_)) {
        if (pointerHook_)
            pointerHook_(event);
        return;
    }
    if (render_ && followRender_ && event.xany.window == render_ && followRender(event))
        return;
    if (event.type == ConfigureNotify && event.xconfigure.window == home_) {
        if (auto rect = xops::rootRect(d, home_)) {
            std::lock_guard lock(rectLock_);
            homeRect_ = *rect;
        }
    } else if (event.type == FocusIn && event.xfocus.window == top_ && event.xfocus.detail != NotifyPointer &&
               cursorLocked_) {
        focusPlayerIfHostHasIt();
    } else if (event.type == ClientMessage && event.xclient.window == render_ && render_) {
        takeHostMessage(event.xclient);
    } else if (event.type == DestroyNotify && event.xdestroywindow.window == render_) {
        // The host closed its window, and ours inside it went with it.
        destroySdlWindow();
        child_ = 0;
        render_ = 0;
        syncAndCheck(d);
    }
}

// What the host does to its render window while the player is in it; false for the
// events this does not take.
bool PlayerWindows::followRender(XEvent& event) {
    Display* d = thread_.display();
    switch (event.type) {
    case ConfigureNotify: {
        const int width = event.xconfigure.width, height = event.xconfigure.height;
        {
            std::lock_guard lock(rectLock_);
            renderClientRect_ = xops::Rect{0, 0, width, height};
        }
        if (child_) {
            XResizeWindow(d, child_, std::max(width, 1), std::max(height, 1));
            syncAndCheck(d);
        }
        return true;
    }
    case FocusIn:
        // The host gave its render window the keyboard: the locked player's window
        // inside it takes it, as from the top window.
        if (event.xfocus.detail != NotifyPointer && cursorLocked_)
            focusPlayerIfHostHasIt();
        return true;
    case UnmapNotify:
        // The X server ended the grab with our window's visibility.
        grabbed_ = false;
        return true;
    case MapNotify:
        // Shown again: the keyboard went elsewhere meanwhile; the lock takes it back
        // when the host has it, and the grab follows the keyboard.
        if (cursorLocked_)
            focusPlayerIfHostHasIt();
        return true;
    default: return false;
    }
}

// The host's form of posting a private message to its render window. Only the
// message meant for hosts is taken: the others stand for the player's own threads.
void PlayerWindows::takeHostMessage(const XClientMessageEvent& message) {
    if (message.format != 32 || message.message_type != hostMessageAtom_)
        return;
    const long number = message.data.l[0];
    if (number != kMsgHoldVideo) {
        LogInfo(logger_, "host message %ld ignored", number);
        return;
    }
    LogInfo(logger_, "host message %ld", number);
    // Queued behind the messages already posted, as a posted message would be.
    thread_.post(static_cast<uint32_t>(number), static_cast<uintptr_t>(message.data.l[1]),
                 static_cast<intptr_t>(message.data.l[2]));
}

void PlayerWindows::refreshClientRect() { readRenderClientRect(); }

xops::Rect PlayerWindows::readRenderClientRect() {
    auto rect = xops::geometry(thread_.display(), render_);
    std::lock_guard lock(rectLock_);
    renderClientRect_ = rect ? xops::Rect{0, 0, rect->width, rect->height} : xops::Rect{};
    return renderClientRect_;
}

bool PlayerWindows::playerHasKeyboard() const { return sdlWindow_ && SDL_GetKeyboardFocus() == sdlWindow_; }

// The pointer is confined to the render window by an active grab of it, which is
// X's form of both a cursor clip and a mouse capture.
void PlayerWindows::clipCursor() {
    Display* d = thread_.display();
    if (!render_)
        return;
    // The events of the grab come to the player's own window, or, once that is gone
    // after a stop, to the player's connection through the host's window.
    Window grabWindow = child_ ? Window(child_) : Window(render_);
    // Grabbed on the window thread's own connection, where SDL cannot let go of it:
    // the pointer's events during the grab come to that connection (pointer hook).
    // Another client may hold the pointer for a moment (a menu, a drag): like other
    // X programs the grab is tried again for a short while before it counts as failed.
    int status = GrabSuccess;
    for (int attempt = 0; attempt < kGrabAttempts; ++attempt) {
        if (attempt)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        status = XGrabPointer(d, grabWindow, True, ButtonPressMask | ButtonReleaseMask | PointerMotionMask,
                              GrabModeAsync, GrabModeAsync, render_, None, CurrentTime);
        if (status != AlreadyGrabbed && status != GrabFrozen)
            break;
    }
    grabbed_ = status == GrabSuccess;
    if (!grabbed_)
        LogError(logger_, "cursor clip failed (%d)", status);
    syncAndCheck(d);
}

void PlayerWindows::releaseClip() {
    if (!grabbed_)
        return;
    XUngrabPointer(thread_.display(), CurrentTime);
    syncAndCheck(thread_.display());
    grabbed_ = false;
}

void PlayerWindows::resetInput(bool withPosition) {
    if (inputReset_)
        inputReset_(withPosition);
}

void PlayerWindows::lockCursor() {
    if (cursorLocked_ || !thread_.ready())
        return;
    thread_.call([&] {
        cursorLocked_ = true;
        LogInfo(logger_, "Nimbo_lockCursor enter");
        // A grab while another program has the keyboard would hold the pointer in a
        // window that takes no input: it waits until the keyboard comes to the player.
        if (focusPlayerIfHostHasIt())
            clipCursor();
        else
            LogInfo(logger_, "cursor locked while another window has the keyboard: input is taken once it comes back");
        resetInput(true);
        savedCursor_ = SDL_GetCursor();
        thread_.post(kMsgApplyCursor, 0, 0);
        if (captureHook_)
            captureHook_(true);
        LogInfo(logger_, "Nimbo_lockCursor leave");
    });
}

namespace {

// Whether `w` is `ancestor` or lies inside it.
bool within(Display* d, Window w, Window ancestor) {
    for (int depth = 0; w && depth < 64; ++depth) {
        if (w == ancestor)
            return true;
        Window root = 0, parent = 0, *children = nullptr;
        unsigned count = 0;
        if (!XQueryTree(d, w, &root, &parent, &children, &count))
            return false;
        if (children)
            XFree(children);
        if (w == root)
            return false;
        w = parent;
    }
    return false;
}

// The keyboard's window: None, PointerRoot or a window.
Window keyboardFocus(Display* d) {
    Window focus = 0;
    int revert = 0;
    XGetInputFocus(d, &focus, &revert);
    return focus;
}

} // namespace

// A lock never takes the keyboard from another program.
bool PlayerWindows::focusPlayerIfHostHasIt() {
    Display* d = thread_.display();
    const Window top = top_;
    const Window child = child_;
    if (!top)
        return false;
    const Window focus = keyboardFocus(d);
    bool hostHasIt = false;
    if (focus == PointerRoot) {
        Window root = 0, under = 0;
        int rx = 0, ry = 0, wx = 0, wy = 0;
        unsigned mask = 0;
        hostHasIt = XQueryPointer(d, DefaultRootWindow(d), &root, &under, &rx, &ry, &wx, &wy, &mask) && under &&
                    within(d, under, top);
    } else if (focus != None) {
        hostHasIt = within(d, focus, top);
    }
    // Without its own window (given back) the player takes the input through the
    // render window, which has the keyboard with the host.
    if (hostHasIt && child && focus != child)
        XSetInputFocus(d, child, RevertToParent, CurrentTime);
    return syncAndCheck(d) && hostHasIt;
}

bool PlayerWindows::homeHasKeyboard() {
    Display* d = thread_.display();
    const Window home = home_;
    if (!home)
        return false;
    const Window focus = keyboardFocus(d);
    const bool inHome = focus != None && focus != PointerRoot && within(d, focus, home);
    return syncAndCheck(d) && inHome;
}

void PlayerWindows::focusPlayer(const char* why) {
    if (!cursorLocked_ || !child_)
        return;
    LogInfo(logger_, "%s: the locked player takes the keyboard", why);
    XSetInputFocus(thread_.display(), child_, RevertToParent, CurrentTime);
    syncAndCheck(thread_.display());
}

void PlayerWindows::unlockCursor() {
    // Cleared here, not on the window thread: a stop begins with this, and the unlock
    // may wait there beyond the stop's bound; input stops being taken at once.
    if (!thread_.ready() || !cursorLocked_.exchange(false))
        return;
    thread_.callWithin(
        [this] {
            LogInfo(logger_, "Nimbo_unlockCursor enter");
            if (captureHook_)
                captureHook_(false);
            releaseClip();
            resetInput(true);
            // The remote cursor may have hidden the local one.
            SDL_ShowCursor(SDL_ENABLE);
            if (savedCursor_)
                SDL_SetCursor(savedCursor_);
            savedCursor_ = nullptr;
            LogInfo(logger_, "Nimbo_unlockCursor leave");
        },
        WindowThread::kStopStepWait);
}

} // namespace nimbo::window
