/*
 * Sets a page's minimum and fixed size from the shared display factor, and fixes a widget at its
 * design size times a factor.
 */
#include "page_scale.h"

#include "display_scale.h"
#include "repair_context.h"

#include <QWidget>

namespace tollis {

std::optional<double> scalePage(QWidget* page, int desktopWidth, int desktopHeight) {
    const RepairContext& ctx = context();
    if (!ctx.dpiScaled) {
        page->setMinimumSize(520, 340);
        return std::nullopt;
    }
    const double f = ctx.dpiFactor;
    // Example: factor 1.5 on a 1366 x 768 desktop needs 780 x 510; since 1366 > 780 and 728 > 510,
    // the scaled size becomes the minimum.
    if (desktopWidth > f * 520 && desktopHeight - 40 > f * 340)
        page->setMinimumSize(nimbo::scaled(f, 520), nimbo::scaled(f, 340));
    else
        page->setMinimumSize(desktopWidth, desktopHeight - 40);
    fixScaled(page, f, 520, 340);
    return f;
}

void fixScaled(QWidget* widget, double factor, int width, int height) {
    widget->setFixedSize(nimbo::scaled(factor, width), nimbo::scaled(factor, height));
}

} // namespace tollis
