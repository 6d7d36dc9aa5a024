#include "tray_menu_style.h"

namespace brevik {

QString trayMenuStyleSheet(double factor) {
    // The run of blanks inside the selected item's rule is part of the product's
    // text and stays as it is.
    static const QString kTemplate = QStringLiteral(
        " QMenu{padding:%1px;padding-left:%2px;border-radius:5px;font-family:'Microsoft YaHei';"
        "color:#212934;font-size:10pt;background:#FFFFFF;} QMenu::item {height:%3px; width:%4px;"
        "padding-left:%5px;background:#FFFFFF;color:#212934;}QMenu::item:selected {background: #0098EC;"
        "                      padding-left:%6px;border: 1px solid rgb(65,173,255);color:#212934;}");
    return kTemplate.arg(3 * factor)
        .arg(10 * factor)
        .arg(30 * factor)
        .arg(114 * factor)
        .arg(7 * factor)
        .arg(7 * factor);
}

} // namespace brevik
