#pragma once
#include <QLabel>

// The dotted vertical separator between the rows of the repair page.
class LineLabel : public QLabel {
public:
    explicit LineLabel(QWidget* parent);

protected:
    void paintEvent(QPaintEvent* event) override;
};
