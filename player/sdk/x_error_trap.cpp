#include "x_error_trap.h"

#include <atomic>

namespace nimbo::window {

namespace {
std::atomic<Display*> trapped{nullptr};
std::atomic<Display*> trappedToo{nullptr};
std::atomic<bool> failed{false};
XErrorHandler previous = nullptr;

int trap(Display* display, XErrorEvent* event) {
    if (display == trappedToo.load())
        return 0; // SDL's connection: SDL's own calls on a window the host destroyed
    if (display == trapped.load()) {
        failed = true;
        return 0;
    }
    return previous ? previous(display, event) : 0;
}
} // namespace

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
