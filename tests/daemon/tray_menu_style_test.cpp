#include "tray_menu_style.h"

#include <gtest/gtest.h>

namespace {

// The style sheet written out by hand with the six sizes in their places.
QString styleWith(const char* p1, const char* p2, const char* p3, const char* p4, const char* p5, const char* p6) {
    return QStringLiteral(" QMenu{padding:") + p1 + "px;padding-left:" + p2 +
           "px;border-radius:5px;font-family:'Microsoft YaHei';color:#212934;font-size:10pt;background:#FFFFFF;} "
           "QMenu::item {height:" +
           p3 + "px; width:" + p4 + "px;padding-left:" + p5 +
           "px;background:#FFFFFF;color:#212934;}QMenu::item:selected {background: #0098EC;"
           "                      padding-left:" +
           p6 + "px;border: 1px solid rgb(65,173,255);color:#212934;}";
}

struct StyleCase {
    double factor;
    const char* values[6];
};

} // namespace

TEST(TrayMenuStyle, SizesScaledAndWrittenInTheirShortestForm) {
    const StyleCase cases[] = {
        {1.0, {"3", "10", "30", "114", "7", "7"}},
        {1.25, {"3.75", "12.5", "37.5", "142.5", "8.75", "8.75"}},
        {1.5, {"4.5", "15", "45", "171", "10.5", "10.5"}},
        {2.0, {"6", "20", "60", "228", "14", "14"}},
        // 110 dpi: more digits than six, each written out to the shortest exact form.
        {110 / 96.0, {"3.4375", "11.458333333333332", "34.375", "130.625", "8.020833333333332", "8.020833333333332"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.factor);
        const auto& v = c.values;
        EXPECT_EQ(brevik::trayMenuStyleSheet(c.factor).toStdString(),
                  styleWith(v[0], v[1], v[2], v[3], v[4], v[5]).toStdString());
    }
}

TEST(TrayMenuStyle, TextKeepsItsLeadingBlankAndItsRunOfBlanks) {
    const QString sheet = brevik::trayMenuStyleSheet(1.0);
    EXPECT_TRUE(sheet.startsWith(" QMenu{"));
    EXPECT_TRUE(sheet.contains("#0098EC;" + QString(22, ' ') + "padding-left:7px;"));
    // The product's text is 356 characters with its six two-character place-holders,
    // which become "3", "10", "30", "114", "7" and "7" at 1.0.
    EXPECT_EQ(sheet.size(), 356 - 12 + 1 + 2 + 2 + 3 + 1 + 1);
}
