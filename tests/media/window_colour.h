// One-colour test pictures, and whether a window shows one over its whole client area.
#pragma once
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>

#include "x_test_windows.h"

namespace mediatest {

struct Colour {
    int r, g, b;
    // ffmpeg's source of pictures of this colour.
    std::string source() const {
        char text[32];
        std::snprintf(text, sizeof text, "color=c=0x%02X%02X%02X", r, g, b);
        return text;
    }
};
inline constexpr Colour kBlue{0x20, 0x60, 0xC0};
inline constexpr Colour kOrange{0xC0, 0x60, 0x20};

// The window's width x height client area shows the colour, within what decoding and
// conversion change: near the corners and in the middle.
inline bool filledWith(xtest::Windows& x, Window w, Colour c, int width = 400, int height = 300) {
    const std::pair<int, int> points[] = {
        {5, 5}, {width - 6, 5}, {5, height - 6}, {width - 6, height - 6}, {width / 2, height / 2}};
    for (auto [px, py] : points) {
        unsigned long v = x.pixel(w, px, py);
        int r = static_cast<int>((v >> 16) & 0xFF), g = static_cast<int>((v >> 8) & 0xFF),
            b = static_cast<int>(v & 0xFF);
        if (std::abs(r - c.r) > 12 || std::abs(g - c.g) > 12 || std::abs(b - c.b) > 12)
            return false;
    }
    return true;
}

} // namespace mediatest
