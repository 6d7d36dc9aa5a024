#pragma once
#include <X11/Xlib.h>

#include <chrono>
#include <functional>
#include <string>
#include <utility>
#include <vector>

// Real X windows for the tests, on a connection of the test's own (as a host would
// have), so that what the player does to them is seen from outside.
namespace xtest {

struct Rect {
    int x = 0, y = 0, width = 0, height = 0;
    bool operator==(const Rect&) const = default;
};
std::ostream& operator<<(std::ostream& out, const Rect& r);

class Windows {
public:
    Windows();
    ~Windows();
    Display* display() const { return display_; }
    Window root() const { return DefaultRootWindow(display_); }
    int screenWidth() const;
    int screenHeight() const;

    // A mapped window; a top-level one gets the WM_CLASS class given.
    Window make(Window parent, int x, int y, int width, int height, const std::string& wmClass = "");
    void destroy(Window w);
    void moveResize(Window w, int x, int y, int width, int height);

    Rect geometry(Window w); // relative to the parent
    Rect rootRect(Window w); // on the screen
    Window parentOf(Window w);
    std::vector<Window> children(Window w);
    bool hasNoDecorations(Window w);
    bool hasMotifHints(Window w);
    void warpPointer(int x, int y);
    // The pixel at (x, y) of the window as the screen shows it (children included);
    // 0 when it cannot be read.
    unsigned long pixel(Window w, int x, int y);
    std::pair<int, int> pointer();

    // testsupport::waitUntil with the usual bound, each poll synced with the server
    // first, so that the condition sees what our own requests did.
    bool waitFor(const std::function<bool()>& condition);

private:
    Display* display_;
};

} // namespace xtest
