#pragma once
#include <QString>

namespace brevik {

// The tray menu's style sheet with its six sizes (3, 10, 30, 114, 7 and 7 pixels)
// multiplied by the display factor, each written in the shortest general form
// ("3" at 1.0, "3.75" at 1.25).
QString trayMenuStyleSheet(double factor);

} // namespace brevik
