#include "x_error_trap.h"

#include <atomic>
#include <cstdio>

namespace nimbo::window {

namespace {
std::atomic<Display*> trapped{nullptr};
std::atomic<Display*> trappedToo{nullptr};
std::atomic<bool> failed{false};
XErrorHandler previous = nullptr;
// The handler the host had before the window thread started, when it had one of
// its own; SDL's handler is not it, since SDL's ends in Xlib's, which exits.
XErrorHandler hostHandler = nullptr;

int trap(Display* display, XErrorEvent* event) {
    if (display == trappedToo.load())
        return 0; // SDL's connection: SDL's own calls on a window the host destroyed
    if (display == trapped.load()) {
        failed = true;
        return 0;
    }
    if (hostHandler)
        return hostHandler(display, event);
    // A connection the player does not know, and no handler of the host's: Xlib's
    // default would end the process, which is worse than going on.
    std::fprintf(stderr, "X error %d (request %d) on resource 0x%lx\n", event->error_code, event->request_code,
                 event->resourceid);
    return 0;
}
} // namespace

void noteHostErrorHandler() {
    XErrorHandler before = XSetErrorHandler(nullptr);
    XErrorHandler xlibDefault = XSetErrorHandler(before);
    hostHandler = before == xlibDefault || before == trap ? nullptr : before;
}

void installErrorTrap(Display* display) {
    trapped = display;
    previous = XSetErrorHandler(trap);
}

void trapAlso(Display* display) { trappedToo = display; }

void removeErrorTrap(Display* display) {
    if (trapped.load() != display)
        return;
    trappedToo = nullptr;
    XErrorHandler current = XSetErrorHandler(previous);
    if (current != trap) // someone installed theirs after ours: leave theirs in place
        XSetErrorHandler(current);
    trapped = nullptr;
}

bool syncAndCheck(Display* display) {
    XSync(display, False);
    return !failed.exchange(false);
}

} // namespace nimbo::window
