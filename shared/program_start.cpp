/*
 * Checks, before a Qt application is made, whether its display can be opened, giving the reason
 * when it cannot, and spots a help request among the arguments.
 */
#include "program_start.h"

#include <X11/Xlib.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace nimbo {

std::string missingDisplayReason() {
    // Qt on this platform takes X11 unless told otherwise; a platform named here is
    // Qt's to judge (offscreen, wayland, ...).
    const char* platform = std::getenv("QT_QPA_PLATFORM");
    // The three-character prefix test counts "xcb" with any suffix as X11, which is then checked
    // here.
    if (platform && *platform && std::strncmp(platform, "xcb", 3) != 0)
        return {};
    const char* display = std::getenv("DISPLAY");
    if (!display || !*display)
        return "no display could be opened: DISPLAY is not set; start it from a desktop session, or set DISPLAY to "
               "the X display to show it on";
    // Opening the display proves both that the server runs and that this user may connect; the
    // connection is closed at once, since only the test is wanted.
    Display* opened = XOpenDisplay(display);
    if (!opened)
        return std::string("no display could be opened at DISPLAY=\"") + display +
               "\"; check that the X server runs and that this user may use it";
    XCloseDisplay(opened);
    return {};
}

bool displayOpens(const char* program) {
    const std::string reason = missingDisplayReason();
    if (reason.empty())
        return true;
    std::fprintf(stderr, "%s: %s\n", program, reason.c_str());
    return false;
}

bool asksForHelp(int argc, char* argv[]) {
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0)
            return true;
    return false;
}

} // namespace nimbo
