/*
 * Keeps one child widget at a fixed aspect ratio, centred; place() fits the aspect into the box's
 * size and runs on construction, on each resize and when the aspect changes.
 */
#include "aspect_box.h"

AspectBox::AspectBox(QWidget* child, QSize aspect, QWidget* parent) : QWidget(parent), child_(child), aspect_(aspect) {
    child_->setParent(this);
    setMinimumSize(aspect.scaled(640, 360, Qt::KeepAspectRatio));
    place();
}

void AspectBox::setAspect(QSize aspect) {
    if (aspect.width() <= 0 || aspect.height() <= 0 || aspect == aspect_)
        return;
    aspect_ = aspect;
    place();
}

QSize AspectBox::sizeHint() const { return aspect_.scaled(640, 360, Qt::KeepAspectRatio); }

void AspectBox::resizeEvent(QResizeEvent*) { place(); }

void AspectBox::place() {
    // For example, aspect 16x9 in a 1000x400 box fits to 711x400 and sits at x 144, y 0.
    const QSize fit = aspect_.scaled(size(), Qt::KeepAspectRatio);
    child_->setGeometry((width() - fit.width()) / 2, (height() - fit.height()) / 2, fit.width(), fit.height());
}
