#pragma once
#include <X11/Xlib.h>

namespace nimbo::window {

// Xlib's default error handler ends the process, and a window id from the host may
// name a window that is gone. While installed, errors on the given connection are
// recorded instead; errors on every other connection go to the handler that was
// there before (SDL's, the host's or Xlib's).
void installErrorTrap(Display* display);
// Adds a second connection of the window thread (SDL's own) to the trap.
void trapAlso(Display* display);
void removeErrorTrap(Display* display);

// Makes the server answer everything sent so far and reports whether any request on
// the connection failed since the last check.
bool syncAndCheck(Display* display);

} // namespace nimbo::window
