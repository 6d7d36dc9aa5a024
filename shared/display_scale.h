#pragma once

// Programs enlarge their fixed window and style sizes on screens above 96 dpi.
namespace nimbo {

struct DisplayScale {
    double factor = 1.0;
    bool scaled = false;
};

// The desktop's logical horizontal dpi over 96 (needs an application object).
double dpiScaleFactor();

// A factor is kept (and the scaled flag set) when factor x 100, truncated, exceeds
// 100, that is above 96 dpi; otherwise the programs use 1.0 and no flag.
DisplayScale scaleRule(double factor);
DisplayScale scaleForDpi(int logicalDpi);

// A size multiplied by the factor and truncated, as every scaled size is.
inline int scaled(double factor, int size) { return static_cast<int>(factor * size); }

} // namespace nimbo
