#pragma once
#include <X11/Xlib.h>

#include <optional>
#include <string>

// Small Xlib helpers of the window thread: all take the thread's own connection.
namespace nimbo::window::xops {

struct Rect {
    int x = 0, y = 0, width = 0, height = 0;
    bool operator==(const Rect&) const = default;
};

bool exists(Display* d, Window w);
// Position relative to the parent and size.
std::optional<Rect> geometry(Display* d, Window w);
// Position on the root window and size.
std::optional<Rect> rootRect(Display* d, Window w);
Window parentOf(Display* d, Window w);
// The class part of WM_CLASS, cut to `limit` characters; empty when none.
std::string className(Display* d, Window w, size_t limit = 256);

// The window manager's title bar and borders, through the Motif hints that window
// managers honour: a window without them has no caption.
struct Decorations {
    bool hadHints = false;
    unsigned long hints[5] = {};
};
Decorations readDecorations(Display* d, Window w);
void removeCaption(Display* d, Window w);
void restoreDecorations(Display* d, Window w, const Decorations& saved);

} // namespace nimbo::window::xops
