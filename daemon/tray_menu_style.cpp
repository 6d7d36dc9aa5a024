#include "tray_menu_style.h"

#include <QLocale>

namespace brevik {

QString trayMenuStyleSheet(double factor) {
    // The run of blanks inside the selected item's rule is part of the product's
    // text and stays as it is.
    static const QString kTemplate =
        QStringLiteral(" QMenu{padding:%1px;padding-left:%2px;border-radius:5px;font-family:'Microsoft YaHei';"
                       "color:#212934;font-size:10pt;background:#FFFFFF;} QMenu::item {height:%3px; width:%4px;"
                       "padding-left:%5px;background:#FFFFFF;color:#212934;}QMenu::item:selected {background: #0098EC;"
                       "                      padding-left:%6px;border: 1px solid rgb(65,173,255);color:#212934;}");
    // arg(double) alone keeps 6 significant digits; the sizes are written in their
    // shortest exact form instead ("11.458333333333332" at 110 dpi, not "11.4583").
    auto size = [factor](int pixels) { return QString::number(pixels * factor, 'g', QLocale::FloatingPointShortest); };
    return kTemplate.arg(size(3), size(10), size(30), size(114), size(7), size(7));
}

} // namespace brevik
