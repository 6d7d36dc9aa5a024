/*
 * Reads a window's width and height from the X server over one connection, opened at construction
 * and closed at destruction. A display that did not open, or a failed query, gives no size.
 */
#include "x_window_size.h"

#include <X11/Xlib.h>

namespace hosttest {

XSizes::XSizes() : display_(XOpenDisplay(nullptr)) {}

XSizes::~XSizes() {
    if (display_)
        XCloseDisplay(static_cast<Display*>(display_));
}

std::optional<WindowSize> XSizes::of(unsigned long window) const {
    XWindowAttributes a{};
    if (!display_ || !XGetWindowAttributes(static_cast<Display*>(display_), window, &a))
        return std::nullopt;
    return WindowSize{a.width, a.height};
}

} // namespace hosttest
