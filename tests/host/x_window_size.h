// Window sizes as the X server has them, kept apart from Qt and GoogleTest, whose
// names Xlib's macros would clash with.
#pragma once

#include <optional>

namespace hosttest {

struct WindowSize {
    int width = 0, height = 0;
};

// One connection to the display of the test ($DISPLAY).
class XSizes {
public:
    XSizes();
    ~XSizes();
    XSizes(const XSizes&) = delete;
    XSizes& operator=(const XSizes&) = delete;
    bool connected() const { return display_ != nullptr; }
    std::optional<WindowSize> of(unsigned long window) const;

private:
    void* display_ = nullptr; // Display*
};

} // namespace hosttest
