#include "remote_cursor_window.h"

#include <SDL.h>

#include <cstdlib>
#include <memory>
#include <mutex>
#include <vector>

#include "cpplib/logger.h"
#include "x_error_trap.h"

namespace nimbo::window {

using cpplib::apptool::LogTrace;
using cpplib::apptool::LogWarn;

int sdlSystemCursorFor(int id) {
    // SDL has no help and no up-arrow cursor: the plain arrow is the nearest to both.
    switch (id) {
    case VespCursorArrow: return SDL_SYSTEM_CURSOR_ARROW;
    case VespCursorHelp: return SDL_SYSTEM_CURSOR_ARROW;
    case VespCursorAppStarting: return SDL_SYSTEM_CURSOR_WAITARROW;
    case VespCursorWait: return SDL_SYSTEM_CURSOR_WAIT;
    case VespCursorCross: return SDL_SYSTEM_CURSOR_CROSSHAIR;
    case VespCursorIBeam: return SDL_SYSTEM_CURSOR_IBEAM;
    case VespCursorSize: return SDL_SYSTEM_CURSOR_SIZEALL;
    case VespCursorNo: return SDL_SYSTEM_CURSOR_NO;
    case VespCursorSizeNS: return SDL_SYSTEM_CURSOR_SIZENS;
    case VespCursorSizeWE: return SDL_SYSTEM_CURSOR_SIZEWE;
    case VespCursorSizeNWSE: return SDL_SYSTEM_CURSOR_SIZENWSE;
    case VespCursorSizeNESW: return SDL_SYSTEM_CURSOR_SIZENESW;
    case VespCursorSizeAll: return SDL_SYSTEM_CURSOR_SIZEALL;
    case VespCursorUpArrow: return SDL_SYSTEM_CURSOR_ARROW;
    case VespCursorHand: return SDL_SYSTEM_CURSOR_HAND;
    default: return -1;
    }
}

namespace {

SDL_Cursor* asCursor(VespCursorHandle handle) { return reinterpret_cast<SDL_Cursor*>(handle); }
VespCursorHandle asHandle(SDL_Cursor* cursor) { return reinterpret_cast<VespCursorHandle>(cursor); }

// A cursor made on the window thread for a caller that waits a bounded time: the
// streaming library's threads ask for cursors, and a stop waits for those threads,
// so they never wait without bound for a window thread that is held up. The caller
// takes what was made by then; a cursor made for a caller that left is nobody's.
struct CursorHandover {
    std::mutex lock;
    SDL_Cursor* cursor = nullptr;
    bool abandoned = false;

    // The caller's side, after its wait: what it gets (null when nothing was made).
    SDL_Cursor* take() {
        std::lock_guard guard(lock);
        abandoned = true;
        return cursor;
    }
    // The window thread's side: false when the caller has left already.
    bool give(SDL_Cursor* made) {
        std::lock_guard guard(lock);
        if (abandoned)
            return false;
        cursor = made;
        return true;
    }
};

} // namespace

RemoteCursorWindow::RemoteCursorWindow(PlayerWindows& windows, vesp::RemoteCursor& cursor,
                                       cpplib::apptool::ILogger* logger)
    : windows_(windows), cursor_(cursor), logger_(logger) {
    WindowThread& thread = windows_.thread();
    thread.setMessageHandler(kMsgApplyCursor, [this](uint32_t, uintptr_t, intptr_t) { applyCursor(); });
    thread.setMessageHandler(kMsgCursorPosition,
                             [this](uint32_t, uintptr_t, intptr_t lParam) { followPosition(lParam); });
    thread.setMessageHandler(kMsgReleaseCursor,
                             [this](uint32_t, uintptr_t wParam, intptr_t) { freeCursor(asCursor(wParam)); });
    // Set before the window thread runs anything that resets the input.
    windows_.setInputReset([this](bool withPosition) { resetInput(withPosition); });
}

RemoteCursorWindow::~RemoteCursorWindow() {
    close();
    WindowThread& thread = windows_.thread();
    for (uint32_t message : {uint32_t{kMsgApplyCursor}, uint32_t{kMsgCursorPosition}, kMsgReleaseCursor})
        thread.setMessageHandler(message, nullptr);
    if (!thread.call([this] { windows_.setInputReset(nullptr); }))
        windows_.setInputReset(nullptr);
}

void RemoteCursorWindow::bind() {
    windows_.ensureThread();
    cursor_.bindWindow(this);
}

void RemoteCursorWindow::unbind() {
    if (cursor_.window() == this)
        cursor_.bindWindow(nullptr);
}

void RemoteCursorWindow::close() {
    VespCursorWindow* bound = cursor_.window();
    if (bound == this || bound == nullptr) {
        // Released through this window while it is still bound, so they are freed
        // after every message that may still name them.
        cursor_.bindWindow(this);
        cursor_.clearCache();
        cursor_.setCurrent(0);
        cursor_.bindWindow(nullptr);
    }
    windows_.thread().call([this] {
        for (SDL_Cursor* cursor : std::set<SDL_Cursor*>(built_))
            freeCursor(cursor);
        for (auto& [id, cursor] : system_)
            SDL_FreeCursor(cursor);
        system_.clear();
    });
    // A window thread that no longer runs took every cursor with SDL.
    built_.clear();
    system_.clear();
}

void RemoteCursorWindow::post(uint32_t message, uintptr_t wParam, intptr_t lParam) {
    windows_.post(message, wParam, lParam);
}

VespCursorHandle RemoteCursorWindow::createCursor(const uint8_t* pixels, int width, int height, int hotSpotX,
                                                  int hotSpotY) {
    if (!pixels || width <= 0 || height <= 0)
        return 0;
    // Copied: the task may run after the caller's buffer is gone.
    std::vector<uint8_t> copy(pixels, pixels + size_t(width) * size_t(height) * 4);
    auto handover = std::make_shared<CursorHandover>();
    windows_.thread().callWithin(
        [this, copy = std::move(copy), width, height, hotSpotX, hotSpotY, handover] {
            SDL_Cursor* made = makeColorCursor(copy.data(), width, height, hotSpotX, hotSpotY);
            if (!made) {
                LogWarn(logger_, "remote cursor %dx%d not made: %s", width, height, SDL_GetError());
                return;
            }
            if (!handover->give(made)) {
                SDL_FreeCursor(made);
                return;
            }
            built_.insert(made);
        },
        kMakeWait);
    return asHandle(handover->take());
}

VespCursorHandle RemoteCursorWindow::systemCursor(int id) {
    if (sdlSystemCursorFor(id) < 0)
        return 0;
    auto handover = std::make_shared<CursorHandover>();
    // Kept among the system cursors (freed at close) whether or not the caller waits.
    windows_.thread().callWithin([this, id, handover] { handover->give(systemCursorOnThread(id)); }, kMakeWait);
    return asHandle(handover->take());
}

void RemoteCursorWindow::releaseCursor(VespCursorHandle cursor) {
    // Not freed now: messages already queued may still apply it.
    if (cursor)
        windows_.post(kMsgReleaseCursor, cursor, 0);
}

void RemoteCursorWindow::resetInput(bool withPosition) {
    if (inputResetHook_)
        inputResetHook_(withPosition);
    outside_ = false;
}

std::pair<int, int> RemoteCursorWindow::remotePoint() const {
    std::lock_guard lock(pointLock_);
    return remotePoint_;
}

bool RemoteCursorWindow::liveOnThread(VespCursorHandle cursor) const { return built_.count(asCursor(cursor)) != 0; }

void RemoteCursorWindow::freeCursor(SDL_Cursor* cursor) {
    if (built_.erase(cursor) == 0)
        return;
    SDL_FreeCursor(cursor);
    ++freed_;
}

SDL_Cursor* RemoteCursorWindow::systemCursorOnThread(int id) {
    int sdlId = sdlSystemCursorFor(id);
    if (sdlId < 0)
        return nullptr;
    SDL_Cursor*& cursor = system_[sdlId];
    if (!cursor)
        cursor = SDL_CreateSystemCursor(static_cast<SDL_SystemCursor>(sdlId));
    return cursor;
}

SDL_Cursor* RemoteCursorWindow::resolve(VespCursorHandle handle) const {
    SDL_Cursor* cursor = asCursor(handle);
    if (built_.count(cursor))
        return cursor;
    for (auto& [id, known] : system_)
        if (known == cursor)
            return cursor;
    return nullptr;
}

void RemoteCursorWindow::show(SDL_Cursor* cursor) {
    if (cursor) {
        SDL_ShowCursor(SDL_ENABLE);
        SDL_SetCursor(cursor);
    } else {
        SDL_ShowCursor(SDL_DISABLE);
    }
}

void RemoteCursorWindow::warpTo(int x, int y) {
    if (warpHook_)
        warpHook_(x, y);
    Display* d = windows_.thread().display();
    XWarpPointer(d, None, DefaultRootWindow(d), 0, 0, 0, 0, x, y);
    syncAndCheck(d);
}

// The remote cursor changed. It is the pointer's shape only while the pointer is
// locked to the player and not let go to the home window.
void RemoteCursorWindow::applyCursor() {
    if (!windows_.cursorLocked() || outside_)
        return;
    const VespCursorHandle current = cursor_.current();
    SDL_Cursor* cursor = current ? resolve(current) : nullptr;
    if (current && !cursor) {
        LogWarn(logger_, "remote cursor 0x%llx is no longer there", static_cast<unsigned long long>(current));
        return;
    }
    // The pointer is moved before its new picture is set, so the picture never shows
    // for a moment at the old place. Only while the lock holds it: otherwise it is
    // over another program, and a click there after the move would land in the game.
    auto [x, y] = remotePoint();
    if (cursor && x > 1 && y > 1 && windows_.pointerHeld())
        warpTo(x, y);
    show(cursor);
    const bool present = cursor != nullptr;
    if (present != lastPresent_) {
        lastPresent_ = present;
        if (presenceHook_)
            presenceHook_(present);
    }
}

// The remote cursor moved: x and y in 0..4096 over the render window's client area.
void RemoteCursorWindow::followPosition(intptr_t lParam) {
    const int x = static_cast<int>(lParam & 0xFFFF);
    const int y = static_cast<int>((static_cast<uintptr_t>(lParam) >> 16) & 0xFFFF);
    if (!windows_.cursorLocked()) {
        LogTrace(logger_, "remote cursor position %d,%d while the cursor is free", x, y);
        return;
    }
    const Window render = windows_.renderWindow();
    if (!render)
        return;
    const xops::Rect client = windows_.renderClientRect();
    const int clientX = static_cast<int>(int64_t{x} * client.width / 4096);
    const int clientY = static_cast<int>(int64_t{y} * client.height / 4096);
    Display* d = windows_.thread().display();
    int screenX = 0, screenY = 0;
    Window child = 0;
    const bool translated =
        XTranslateCoordinates(d, render, DefaultRootWindow(d), clientX, clientY, &screenX, &screenY, &child);
    if (!syncAndCheck(d) || !translated)
        return;
    {
        std::lock_guard lock(pointLock_);
        remotePoint_ = {screenX, screenY};
    }

    if (!windows_.virtualHome())
        return;
    const xops::Rect home = windows_.virtualHomeRect();
    if (screenX < home.x || screenX >= home.x + home.width || screenY < home.y || screenY >= home.y + home.height)
        return;
    // Into the home window: the pointer goes there and is let go; once let go there it
    // follows while the player keeps the keyboard. With the keyboard elsewhere the
    // pointer is the user's.
    const bool mayMove = windows_.pointerHeld() || (outside_ && windows_.playerHasKeyboard());
    if (!cursor_.current() && mayMove) {
        Window root = 0, under = 0;
        int pointerX = 0, pointerY = 0, winX = 0, winY = 0;
        unsigned mask = 0;
        if (XQueryPointer(d, DefaultRootWindow(d), &root, &under, &pointerX, &pointerY, &winX, &winY, &mask) &&
            (std::abs(pointerX - screenX) > kNearPixels || std::abs(pointerY - screenY) > kNearPixels))
            warpTo(screenX, screenY);
    }
    show(systemCursorOnThread(VespCursorArrow));
    windows_.releaseCapture();
    outside_ = true;
}

} // namespace nimbo::window
