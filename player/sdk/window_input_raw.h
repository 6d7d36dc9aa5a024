#pragma once
// The pointer's raw motion, as the devices give it, through the X input extension
// (version 2.2): while the cursor lock confines the pointer to the window, motion
// toward an edge the pointer already touches moves nothing on the screen, yet the
// game turns on with the mouse. Window thread only.
#include <X11/Xlib.h>

#include <map>
#include <optional>
#include <utility>

namespace nimbo::window {

class RawPointerMotion {
public:
    // A pointer position or a rectangle, in root coordinates.
    struct Point {
        int x = 0, y = 0;
        bool operator==(const Point&) const = default;
    };
    struct Area {
        int x = 0, y = 0, width = 0, height = 0;
        Point clamp(double px, double py) const;
    };

    // Starts (or ends) the raw motion events on `display`, the connection that holds
    // the lock's grab. False when the server has no such extension.
    bool select(Display* display, bool on);
    bool selected() const { return selected_; }
    // The motion in pixels that `event` carries and that is known now, when it is raw
    // motion of a pointer device; nothing for every other event. The values of a
    // device that counts relative wait for the pointer's own event (see landed()).
    std::optional<std::pair<int, int>> motion(Display* display, XEvent& event);
    // The pointer's event that follows raw motion: it went from `before` to `after`,
    // confined to `confine` on `screen`. Returns the motion of the raw values that
    // waited for it.
    std::pair<int, int> landed(Point before, Point after, const Area& confine, const Area& screen);
    // Values still waiting are dropped and places forgotten: the pointer was not
    // followed meanwhile.
    void forget();

private:
    // How a device's first two axes count: relative devices (mice) give motion, the
    // absolute ones (tablets, touch screens, a virtual machine's pointer) give places
    // in their own range, or in screen pixels when they declare no range, turned into
    // motion here.
    struct Device {
        bool absolute = false;
        double scaleX = 1, scaleY = 1; // pixels per unit of an absolute device
        std::optional<double> lastX, lastY;
        // A device that counts relative, yet was last driven to a place (see landed()).
        std::optional<std::pair<double, double>> place;
    };
    struct Pending {
        int device = 0;
        double x = 0, y = 0;
    };
    Device& device(Display* display, int id);
    // Whole pixels of `dx`, `dy` with what was left over before; the rest is kept.
    std::pair<int, int> whole(double dx, double dy);

    int opcode_ = -1; // of the extension; 0 when it is missing
    bool selected_ = false;
    std::map<int, Device> devices_;
    std::optional<Pending> pending_;
    // Fractions of a pixel, kept for the next event.
    double restX_ = 0, restY_ = 0;
};

} // namespace nimbo::window
