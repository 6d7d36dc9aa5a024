/*
 * Queries and changes windows on the window thread's own X connection. Each query is followed by
 * syncAndCheck, so the error trap records an error on a window that has gone, and that error is
 * then cleared. Reads return an empty value, zero or an empty string when they fail. The
 * decoration calls form a pair: readDecorations saves the Motif hints, removeCaption strips the
 * caption, and restoreDecorations later puts back exactly what was saved.
 */
#include "x_window_ops.h"

#include <X11/Xatom.h>
#include <X11/Xutil.h>

#include "x_error_trap.h"

namespace nimbo::window::xops {

bool exists(Display* d, Window w) {
    if (!w)
        return false;
    XWindowAttributes attributes;
    Status ok = XGetWindowAttributes(d, w, &attributes);
    // Both must hold. The sync also clears the trap's failure flag, so an error from this request
    // is not blamed on a later check.
    return syncAndCheck(d) && ok;
}

std::optional<Rect> geometry(Display* d, Window w) {
    Window root;
    int x, y;
    unsigned width, height, border, depth;
    if (!w || !XGetGeometry(d, w, &root, &x, &y, &width, &height, &border, &depth) || !syncAndCheck(d))
        return std::nullopt;
    return Rect{x, y, static_cast<int>(width), static_cast<int>(height)};
}

std::optional<Rect> rootRect(Display* d, Window w) {
    auto g = geometry(d, w);
    if (!g)
        return std::nullopt;
    int rx = 0, ry = 0;
    Window child;
    // Translating w's own origin to the root gives its screen position. For example, a window at
    // (10,20) inside a parent at (100,50) on the root yields (110,70), with the size taken from
    // geometry.
    if (!XTranslateCoordinates(d, w, DefaultRootWindow(d), 0, 0, &rx, &ry, &child) || !syncAndCheck(d))
        return std::nullopt;
    return Rect{rx, ry, g->width, g->height};
}

Window parentOf(Display* d, Window w) {
    Window root = 0, parent = 0;
    Window* children = nullptr;
    unsigned count = 0;
    if (w && XQueryTree(d, w, &root, &parent, &children, &count) && children)
        XFree(children);
    // The sync runs even when w is zero or the query failed, so any error is consumed; parent is
    // then still 0.
    syncAndCheck(d);
    return parent;
}

std::string className(Display* d, Window w, size_t limit) {
    XClassHint hint{};
    std::string name;
    if (w && XGetClassHint(d, w, &hint)) {
        if (hint.res_class)
            name = hint.res_class;
        if (hint.res_name)
            XFree(hint.res_name);
        if (hint.res_class)
            XFree(hint.res_class);
    }
    syncAndCheck(d);
    // A limit longer than the name returns the whole name, and a missing class gives an empty
    // string.
    return name.substr(0, limit);
}

namespace {
constexpr unsigned long kHintsDecorations = 1L << 1;
Atom motifHints(Display* d) { return XInternAtom(d, "_MOTIF_WM_HINTS", False); }
} // namespace

Decorations readDecorations(Display* d, Window w) {
    Decorations saved;
    Atom type;
    int format;
    unsigned long count, after;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(d, w, motifHints(d), 0, 5, False, AnyPropertyType, &type, &format, &count, &after, &data) ==
            Success &&
        data) {
        // Only a complete property of five 32-bit words counts as saved hints. Any other shape is
        // freed and treated as absent, so restoreDecorations will delete the property.
        if (format == 32 && count == 5) {
            saved.hadHints = true;
            for (int i = 0; i < 5; ++i)
                saved.hints[i] = reinterpret_cast<unsigned long*>(data)[i];
        }
        XFree(data);
    }
    syncAndCheck(d);
    return saved;
}

void removeCaption(Display* d, Window w) {
    Decorations current = readDecorations(d, w);
    unsigned long hints[5] = {};
    if (current.hadHints)
        std::copy(current.hints, current.hints + 5, hints);
    // Other hint words keep their read values; only the decorations flag is set and its word
    // cleared.
    hints[0] |= kHintsDecorations;
    hints[2] = 0;
    XChangeProperty(d, w, motifHints(d), motifHints(d), 32, PropModeReplace, reinterpret_cast<unsigned char*>(hints),
                    5);
}

void restoreDecorations(Display* d, Window w, const Decorations& saved) {
    // Writes back the five saved words, or removes the property when none existed before, leaving
    // the window as it was.
    if (saved.hadHints)
        XChangeProperty(d, w, motifHints(d), motifHints(d), 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(saved.hints), 5);
    else
        XDeleteProperty(d, w, motifHints(d));
}

} // namespace nimbo::window::xops
