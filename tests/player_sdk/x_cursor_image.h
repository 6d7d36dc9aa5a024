#pragma once
// The pointer's picture as the X server shows it, read through XFixes.
#include <X11/Xlib.h>
#include <X11/extensions/Xfixes.h>

#include <cstdint>
#include <vector>

namespace xtest {

struct CursorImage {
    int width = 0, height = 0, hotX = 0, hotY = 0;
    std::vector<uint32_t> argb; // alpha, red, green, blue
    bool operator==(const CursorImage&) const = default;
    // Nothing drawn: the pointer is hidden.
    bool blank() const {
        for (uint32_t pixel : argb)
            if (pixel >> 24)
                return false;
        return true;
    }
};

// False when the server lacks XFixes; otherwise the extension is ready for use.
inline bool xfixesReady(Display* d) {
    int event = 0, error = 0, major = 2, minor = 0;
    if (!XFixesQueryExtension(d, &event, &error))
        return false;
    XFixesQueryVersion(d, &major, &minor);
    return true;
}

inline CursorImage cursorImage(Display* d) {
    CursorImage shown;
    if (XFixesCursorImage* image = XFixesGetCursorImage(d)) {
        shown = {image->width, image->height, image->xhot, image->yhot, {}};
        for (int i = 0; i < image->width * image->height; ++i)
            shown.argb.push_back(static_cast<uint32_t>(image->pixels[i]));
        XFree(image);
    }
    return shown;
}

// The pointer's picture over a test's own window: other tests' windows on the shared
// X server may map over the pointer, so the window is raised first.
inline CursorImage cursorImageOver(Display* d, Window top) {
    XRaiseWindow(d, top);
    XSync(d, False);
    return cursorImage(d);
}

} // namespace xtest
