/*
 * Paints a 2-pixel dotted, pale translucent line down the label's left edge, over the solid
 * background set by the style sheet.
 */
#include "line_label.h"

#include <QPainter>
#include <QPen>

LineLabel::LineLabel(QWidget* parent) : QLabel(parent) {
    setAttribute(Qt::WA_TranslucentBackground);
    setStyleSheet(QStringLiteral("background-color:#2F3F52;"));
}

void LineLabel::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    QPen pen(QColor(206, 230, 255, 102));
    pen.setStyle(Qt::DotLine);
    pen.setWidth(2);
    painter.setPen(pen);
    painter.drawLine(0, 0, 0, height());
}
