#include "leave_key.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>

namespace {

Display* asDisplay(void* d) { return static_cast<Display*>(d); }

// A refused grab must not end the host, as Xlib's default handler would: errors on
// this connection are dropped, others go where they went before. The player library
// forwards errors of connections it does not know to the handler it finds in place,
// so this one is put in place before the library starts.
Display* ownDisplay = nullptr;
XErrorHandler earlier = nullptr;

int onError(Display* d, XErrorEvent* e) {
    if (d == ownDisplay || !earlier)
        return 0;
    return earlier(d, e);
}

} // namespace

LeaveKey::LeaveKey() {
    display_ = XOpenDisplay(nullptr);
    if (!display_)
        return;
    ownDisplay = asDisplay(display_);
    earlier = XSetErrorHandler(onError);
}

LeaveKey::~LeaveKey() {
    if (!display_)
        return;
    letGo();
    XCloseDisplay(asDisplay(display_));
    ownDisplay = nullptr;
}

int LeaveKey::fd() const { return display_ ? ConnectionNumber(asDisplay(display_)) : -1; }

void LeaveKey::hold(const std::vector<unsigned long>& windows) {
    if (!display_)
        return;
    letGo();
    Display* d = asDisplay(display_);
    const int code = XKeysymToKeycode(d, XK_F11);
    if (!code)
        return;
    // Any modifiers: Num Lock or Caps Lock must not stop the key from working.
    for (unsigned long window : windows) {
        XGrabKey(d, code, AnyModifier, window, False, GrabModeAsync, GrabModeAsync);
        windows_.push_back(window);
    }
    XSync(d, False);
}

void LeaveKey::letGo() {
    if (!display_ || windows_.empty())
        return;
    Display* d = asDisplay(display_);
    const int code = XKeysymToKeycode(d, XK_F11);
    for (unsigned long window : windows_)
        XUngrabKey(d, code, AnyModifier, window);
    windows_.clear();
    XSync(d, False);
}

bool LeaveKey::pressed() {
    if (!display_)
        return false;
    Display* d = asDisplay(display_);
    bool seen = false;
    while (XPending(d)) {
        XEvent event;
        XNextEvent(d, &event);
        if (event.type == KeyPress && XkbKeycodeToKeysym(d, event.xkey.keycode, 0, 0) == XK_F11)
            seen = true;
    }
    return seen;
}
