#pragma once
#include <optional>

class QWidget;

// The pages' share of the display scale rule.
namespace tollis {

// Sets the page's minimum size: 520 x 340, or that times the factor on a scaled
// display (the desktop less 40 pixels of height when the page would not fit). Gives
// the factor that the page's fixed sizes take, or nothing when the display is not
// scaled. The page and the whole page are fixed at the scaled size.
std::optional<double> scalePage(QWidget* page, int desktopWidth, int desktopHeight);

// Fixes a widget's size at width x height times the factor, each cut to an integer.
void fixScaled(QWidget* widget, double factor, int width, int height);

} // namespace tollis
