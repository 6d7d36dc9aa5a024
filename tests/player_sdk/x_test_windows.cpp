/*
 * Holds one Xlib connection of the test's own and gives tests helpers that make, move and destroy
 * real windows and read back their geometry, tree, Motif hints, the pointer and on-screen pixels.
 * Each helper that sends a request follows it with XSync, so when it returns the server has
 * handled the request and a query from the player's own connection sees the result. The
 * constructor retries the connection, the destructor closes it, and every helper goes through that
 * one Display. waitFor polls a condition under the suite's wait bound and syncs before each poll.
 */
#include "x_test_windows.h"

#include "support/time_bounds.h"

#include <X11/Xutil.h>

#include <ostream>
#include <stdexcept>
#include <thread>
#include <vector>

namespace xtest {

std::ostream& operator<<(std::ostream& out, const Rect& r) {
    return out << "(" << r.x << "," << r.y << " " << r.width << "x" << r.height << ")";
}

Windows::Windows() : display_(nullptr) {
    // The suite's programs share one server and may all connect at once; a server at
    // its client limit refuses until others close.
    for (int attempt = 0; attempt < 200 && !display_; ++attempt) {
        // No sleep before the first attempt, so an idle server connects at once; with 200 attempts
        // 50 ms apart the wait before throwing is about 10 s.
        if (attempt)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        display_ = XOpenDisplay(nullptr);
    }
    if (!display_)
        throw std::runtime_error("tests need an X display");
}

Windows::~Windows() { XCloseDisplay(display_); }

int Windows::screenWidth() const { return DisplayWidth(display_, DefaultScreen(display_)); }
int Windows::screenHeight() const { return DisplayHeight(display_, DefaultScreen(display_)); }

Window Windows::make(Window parent, int x, int y, int width, int height, const std::string& wmClass) {
    // The border is 0 wide, so geometry and rootRect report exactly the size asked for; the
    // background pixel is 0xffffff.
    Window w = XCreateSimpleWindow(display_, parent, x, y, width, height, 0, 0, 0xffffff);
    if (!wmClass.empty()) {
        XClassHint hint;
        // XClassHint takes non-const char*, so name and class are copied into local strings whose
        // buffers are writable and live until XSetClassHint returns.
        std::string name = "test";
        hint.res_name = name.data();
        std::string cls = wmClass;
        hint.res_class = cls.data();
        XSetClassHint(display_, w, &hint);
    }
    // Mapped and synced before returning, so a caller can query the window or hand it to the
    // player at once.
    XMapWindow(display_, w);
    XSync(display_, False);
    return w;
}

void Windows::destroy(Window w) {
    XDestroyWindow(display_, w);
    XSync(display_, False);
}

void Windows::moveResize(Window w, int x, int y, int width, int height) {
    XMoveResizeWindow(display_, w, x, y, width, height);
    XSync(display_, False);
}

Rect Windows::geometry(Window w) {
    Window root;
    int x = 0, y = 0;
    unsigned width = 0, height = 0, border, depth;
    XGetGeometry(display_, w, &root, &x, &y, &width, &height, &border, &depth);
    return {x, y, static_cast<int>(width), static_cast<int>(height)};
}

// The size comes from geometry, the position from translating the window's origin into root
// coordinates, so every level of nesting counts: a child at (10,20) in a borderless top-level at
// (100,50) on the root gives (110,70).
Rect Windows::rootRect(Window w) {
    Rect g = geometry(w);
    int x = 0, y = 0;
    Window child;
    XTranslateCoordinates(display_, w, root(), 0, 0, &x, &y, &child);
    return {x, y, g.width, g.height};
}

Window Windows::parentOf(Window w) {
    Window rootWindow, parent = 0, *list = nullptr;
    unsigned count = 0;
    // Only the parent is kept; the child list XQueryTree allocates is freed at once.
    XQueryTree(display_, w, &rootWindow, &parent, &list, &count);
    if (list)
        XFree(list);
    return parent;
}

std::vector<Window> Windows::children(Window w) {
    Window rootWindow, parent = 0, *list = nullptr;
    unsigned count = 0;
    std::vector<Window> out;
    XQueryTree(display_, w, &rootWindow, &parent, &list, &count);
    // XQueryTree lists children in stacking order, bottom-most first, and the vector keeps that
    // order.
    for (unsigned i = 0; i < count; ++i)
        out.push_back(list[i]);
    if (list)
        XFree(list);
    return out;
}

namespace {
// The five words of the window's Motif hints; empty when it has none.
std::vector<unsigned long> motifHints(Display* d, Window w) {
    Atom type;
    int format;
    unsigned long count = 0, after;
    unsigned char* data = nullptr;
    // Five 32-bit units from offset 0; Xlib hands format-32 data back as an array of C long, hence
    // the unsigned long copy below.
    XGetWindowProperty(d, w, XInternAtom(d, "_MOTIF_WM_HINTS", False), 0, 5, False, AnyPropertyType, &type, &format,
                       &count, &after, &data);
    std::vector<unsigned long> hints;
    // A missing property or one shorter than five words gives an empty vector, which hasMotifHints
    // reads as no hints.
    if (data && count == 5)
        hints.assign(reinterpret_cast<unsigned long*>(data), reinterpret_cast<unsigned long*>(data) + 5);
    if (data)
        XFree(data);
    return hints;
}
} // namespace

bool Windows::hasMotifHints(Window w) { return !motifHints(display_, w).empty(); }

bool Windows::hasNoDecorations(Window w) {
    auto hints = motifHints(display_, w);
    // The decorations word counts only when bit 2 of the flags word is set: {2,0,0,0,0} gives
    // true, {2,0,1,0,0} false, and {0,0,0,0,0} false because the bit is clear.
    return !hints.empty() && (hints[0] & 2) && hints[2] == 0;
}

void Windows::warpPointer(int x, int y) {
    // With source None the pointer jumps to the absolute root position wherever it was.
    XWarpPointer(display_, None, root(), 0, 0, 0, 0, x, y);
    XSync(display_, False);
}

std::pair<int, int> Windows::pointer() {
    Window rootReturn, child;
    int rx = 0, ry = 0, wx, wy;
    unsigned mask;
    XQueryPointer(display_, root(), &rootReturn, &child, &rx, &ry, &wx, &wy, &mask);
    return {rx, ry};
}

// Other tests' windows on the shared X server may map over this one, and an obscured
// part of a window reads as whatever covers it: the window's top-level is raised first.
unsigned long Windows::pixel(Window w, int x, int y) {
    Window top = w;
    // Climbs parent by parent until the parent is the root, or 0, or the query fails, so top ends
    // as the window under the root that holds w.
    for (;;) {
        Window rootReturn = 0, parent = 0, *children = nullptr;
        unsigned count = 0;
        if (!XQueryTree(display_, top, &rootReturn, &parent, &children, &count))
            break;
        if (children)
            XFree(children);
        if (parent == 0 || parent == rootReturn)
            break;
        top = parent;
    }
    XRaiseWindow(display_, top);
    XSync(display_, False);
    // One 1x1 image read after the raise and sync, so the pixel is what the screen shows at (x,y)
    // of w.
    XImage* image = XGetImage(display_, w, x, y, 1, 1, AllPlanes, ZPixmap);
    if (!image)
        return 0;
    unsigned long value = XGetPixel(image, 0, 0);
    XDestroyImage(image);
    return value;
}

bool Windows::waitFor(const std::function<bool()>& condition) {
    return testsupport::waitUntil([&] {
        // Synced on every poll, not only once, so a condition that queries the server sees
        // requests made since the last poll.
        XSync(display_, False);
        return condition();
    });
}

} // namespace xtest
