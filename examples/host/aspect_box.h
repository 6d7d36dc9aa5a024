// The render area: the player draws into one child window and stretches the picture
// to whatever shape that window has, so the host keeps the window at the stream's
// aspect, centred in the space the layout gives it.
#pragma once

#include <QSize>
#include <QWidget>

class AspectBox : public QWidget {
public:
    // child: the render window, made a child of this box.
    AspectBox(QWidget* child, QSize aspect, QWidget* parent = nullptr);
    // A picture size of the stream; sizes without both sides are ignored.
    void setAspect(QSize aspect);
    QSize sizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void place();
    QWidget* child_;
    QSize aspect_;
};
