#pragma once
#include <QPointer>
#include <QWidget>

class QLabel;
class QTimer;

// The short notice the pages show: one per process, reused, hidden 1000 ms after the
// last call.
class ToastTipWidget : public QWidget {
    Q_OBJECT
public:
    enum Type { Upload = 0, Success = 1, Warning = 2 };

    // Makes the toast on first use (with parent; later parents are ignored), sets the
    // icons by type (other types leave them) and the text, restarts the hide timer.
    // The caller shows it.
    static QPointer<ToastTipWidget> showTip(int type, const QString& text, QWidget* parent);
    // The toast, when one was made.
    static QPointer<ToastTipWidget> current();

    QString tipText() const;
    bool uploadIconShown() const;
    bool successIconShown() const;
    bool errorIconShown() const;

private:
    explicit ToastTipWidget(QWidget* parent);
    void hideTip();

    QLabel* uploadIconLabel_ = nullptr;
    QLabel* errorIconLabel_ = nullptr;
    QLabel* successIconLabel_ = nullptr;
    QLabel* tipInfo_ = nullptr;
    QWidget* backgroundWidget_ = nullptr;
    QTimer* hideTimer_ = nullptr;
};
