/*
 * Maps a DPI to a scale factor: no DPI up to 96 scales, and any DPI above 96 scales by dpi / 96.
 * Pixel sizes are the factor's product with the fractional part cut off.
 */
#include "display_scale.h"

#include <gtest/gtest.h>

TEST(DisplayScale, FactorForADpiTable) {
    struct Case {
        int dpi;
        double factor;
        bool scaled;
    } cases[] = {{96, 1.0, false},  {92, 1.0, false}, {72, 1.0, false}, {95, 1.0, false},      {94, 1.0, false},
                 {120, 1.25, true}, {144, 1.5, true}, {192, 2.0, true}, {97, 97 / 96.0, true}, {168, 1.75, true}};
    // Example: 97 dpi is above 96 and gives 97 / 96.0, about 1.0104, and counts as scaled.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.dpi);
        const auto scale = nimbo::scaleForDpi(c.dpi);
        EXPECT_DOUBLE_EQ(scale.factor, c.factor);
        EXPECT_EQ(scale.scaled, c.scaled);
    }
    // 1.5 × 513 = 769.5, cut to 769.
    EXPECT_EQ(nimbo::scaled(1.5, 513), 769) << "products are truncated";
    // 1.25 × 405 = 506.25, cut to 506.
    EXPECT_EQ(nimbo::scaled(1.25, 405), 506);
}

TEST(DisplayScale, DesktopAtTheBaselineDpi) {
    // The test program starts at QT_FONT_DPI=96.
    EXPECT_DOUBLE_EQ(nimbo::dpiScaleFactor(), 1.0);
}
