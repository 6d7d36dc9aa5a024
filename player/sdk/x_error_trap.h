#pragma once
#include <X11/Xlib.h>

namespace nimbo::window {

// Xlib's default error handler ends the process, and a window id from the host may
// name a window that is gone. While installed, errors on the given connection are
// recorded instead; errors on every other connection go to the host's own handler,
// or, when the host has none, are reported on standard error.
void installErrorTrap(Display* display);
// Remembers the host's own error handler, if it has one, before SDL puts its own in
// place; errors on connections the player does not know go there.
void noteHostErrorHandler();
// Adds a second connection of the window thread (SDL's own) to the trap.
void trapAlso(Display* display);
void removeErrorTrap(Display* display);

// Makes the server answer everything sent so far and reports whether any request on
// the connection failed since the last check.
bool syncAndCheck(Display* display);

} // namespace nimbo::window
