#include "display_scale.h"

#include <QApplication>
#include <QDesktopWidget>

namespace nimbo {

double dpiScaleFactor() { return QApplication::desktop()->logicalDpiX() / 96.0; }

DisplayScale scaleRule(double factor) {
    // Only screens above 96 dpi enlarge. Comparing the percentage with 96 instead
    // would flag 96 dpi itself and shrink windows on 94 and 95 dpi screens.
    if (static_cast<int>(factor * 100) > 100)
        return {factor, true};
    return {1.0, false};
}

DisplayScale scaleForDpi(int logicalDpi) { return scaleRule(logicalDpi / 96.0); }

} // namespace nimbo
