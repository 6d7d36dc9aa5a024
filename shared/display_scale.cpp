#include "display_scale.h"

#include <QApplication>
#include <QDesktopWidget>

namespace nimbo {

double dpiScaleFactor() { return QApplication::desktop()->logicalDpiX() / 96.0; }

DisplayScale scaleRule(double factor) {
    if (static_cast<int>(factor * 100) > 96) return {factor, true};
    return {1.0, false};
}

DisplayScale scaleForDpi(int logicalDpi) { return scaleRule(logicalDpi / 96.0); }

} // namespace nimbo
