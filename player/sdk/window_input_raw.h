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
    // Starts (or ends) the raw motion events on `display`, the connection that holds
    // the lock's grab. False when the server has no such extension.
    bool select(Display* display, bool on);
    bool selected() const { return selected_; }
    // The motion in pixels that `event` carries, when it is raw motion of a pointer
    // device; nothing for every other event.
    std::optional<std::pair<int, int>> motion(Display* display, XEvent& event);

private:
    // How a device's first two axes count: relative devices (mice) give motion, the
    // absolute ones (tablets, touch screens, a virtual machine's pointer) give places
    // in their own range, turned into motion here.
    struct Device {
        bool absolute = false;
        double scaleX = 1, scaleY = 1; // pixels per unit of an absolute device
        std::optional<double> lastX, lastY;
    };
    Device& device(Display* display, int id);

    int opcode_ = -1; // of the extension; 0 when it is missing
    bool selected_ = false;
    std::map<int, Device> devices_;
    // Fractions of a pixel, kept for the next event.
    double restX_ = 0, restY_ = 0;
};

} // namespace nimbo::window
