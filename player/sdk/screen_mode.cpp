// Full screen and its undo. Two methods, as hosts differ: a Qt host's render window
// is taken out of its parent and laid over the screen; any other host's top window
// loses its caption and is stretched, with the render window, over the screen.
#include <X11/Xlib.h>

#include "cpplib/logger.h"
#include "platform/clock.h"
#include "player_windows.h"
#include "x_error_trap.h"

namespace nimbo::window {

void PlayerWindows::fullScreen() {
    if (!render_ || !thread_.ready())
        return;
    thread_.call([&] { fullScreenOnThread(); });
}

void PlayerWindows::resumeScreen() {
    resumeTick_ = 0;
    if (!render_ || !thread_.ready())
        return;
    thread_.call([&] { resumeOnThread(); });
}

bool PlayerWindows::takeResumeTick(uint32_t ms) {
    uint32_t tick = resumeTick_;
    if (!tick || platform::ticksSince(platform::tick32(), tick) <= ms)
        return false;
    return resumeTick_.compare_exchange_strong(tick, 0);
}

void PlayerWindows::fullScreenOnThread() {
    Display* d = thread_.display();
    Window render = render_, top = top_;
    int width = DisplayWidth(d, DefaultScreen(d));
    int height = DisplayHeight(d, DefaultScreen(d));
    auto client = xops::geometry(d, render);
    if (!client)
        return;
    // A second full screen keeps what the first one saved, so that resume still
    // finds the windows as they were before either.
    bool save = !saved_.active;
    if (qtHost_) {
        XWindowAttributes attributes;
        if (save) {
            saved_ = {};
            saved_.clientRect = *client;
            saved_.parent = xops::parentOf(d, render);
            if (XGetWindowAttributes(d, render, &attributes))
                saved_.overrideRedirect = attributes.override_redirect;
        }
        saved_.reparented = true;
        // A top-level window with no frame: the window manager leaves it alone.
        XSetWindowAttributes change{};
        change.override_redirect = True;
        XChangeWindowAttributes(d, render, CWOverrideRedirect, &change);
        XReparentWindow(d, render, DefaultRootWindow(d), 0, 0);
        XMoveResizeWindow(d, render, 0, 0, width, height);
        XRaiseWindow(d, render);
    } else {
        auto topRect = xops::rootRect(d, top);
        if (!topRect)
            return;
        if (save) {
            saved_ = {};
            saved_.topRect = *topRect;
            saved_.clientRect = *client;
            saved_.decorations = xops::readDecorations(d, top);
        }
        saved_.reparented = false;
        xops::removeCaption(d, top);
        XMoveResizeWindow(d, top, -3, -3, width + 6, height + 6);
        XMoveResizeWindow(d, render, -3, -3, width + 6, height + 6);
    }
    saved_.active = true;
    afterScreenChange();
}

void PlayerWindows::resumeOnThread() {
    Display* d = thread_.display();
    Window render = render_, top = top_;
    if (!saved_.active)
        return afterScreenChange();
    const xops::Rect& c = saved_.clientRect;
    if (saved_.reparented) {
        Window parent = saved_.parent ? saved_.parent : top;
        XReparentWindow(d, render, parent, c.x, c.y);
        XSetWindowAttributes change{};
        change.override_redirect = saved_.overrideRedirect;
        XChangeWindowAttributes(d, render, CWOverrideRedirect, &change);
        XMoveResizeWindow(d, render, c.x, c.y, c.width, c.height);
        resumeTick_ = platform::tick32();
    } else {
        const xops::Rect& t = saved_.topRect;
        xops::restoreDecorations(d, top, saved_.decorations);
        XMoveResizeWindow(d, top, t.x, t.y, t.width, t.height);
        XMoveResizeWindow(d, render, c.x, c.y, c.width, c.height);
    }
    saved_.active = false;
    afterScreenChange();
}

void PlayerWindows::afterScreenChange() {
    Display* d = thread_.display();
    if (!syncAndCheck(d))
        cpplib::apptool::LogError(logger_, "full screen change failed on 0x%lx", static_cast<unsigned long>(render_));
    refreshClientRect();
    // While the player has the keyboard: without it the grab waits for it.
    if (cursorLocked_ && grabbed_) {
        releaseClip();
        clipCursor();
    }
    resetInput(false);
}

} // namespace nimbo::window
