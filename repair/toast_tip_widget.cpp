/*
 * Holds one shared floating notice for the whole process and fills it on request. showTip makes
 * the widget on first use, puts it in g_toast and reuses it on every later call. Each call
 * restarts a single-shot timer, shows one icon by type and sets the text. When the timer fires,
 * hideTip clears the labels and closes the window. The caller shows the returned widget itself,
 * and the read-only accessors report the text and icon states.
 */
#include "toast_tip_widget.h"

#include "login_values.h"

#include <QApplication>
#include <QGraphicsDropShadowEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QTimer>

namespace {
// A QPointer turns null when the widget is destroyed, for example together with its parent; the
// next showTip then builds a new one.
QPointer<ToastTipWidget> g_toast;
} // namespace

// The fixed width of 385 is the 24-pixel outer margins on each side plus the 337-pixel minimum of
// the background panel: 24 + 337 + 24 = 385.
ToastTipWidget::ToastTipWidget(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("ToastTipWidget"));
    setWindowTitle(QStringLiteral("Form"));
    setMinimumWidth(385);
    setMaximumWidth(385);
    resize(385, 126);
    auto* outer = new QHBoxLayout(this);
    outer->setObjectName(QStringLiteral("horizontalLayout"));
    outer->setContentsMargins(24, 24, 24, 24);
    backgroundWidget_ = new QWidget(this);
    backgroundWidget_->setObjectName(QStringLiteral("backgroundWidget"));
    backgroundWidget_->setMinimumWidth(337);
    outer->addWidget(backgroundWidget_);
    auto* inner = new QHBoxLayout(backgroundWidget_);
    inner->setObjectName(QStringLiteral("horizontalLayout_2"));
    inner->setSpacing(20);
    inner->setContentsMargins(20, 27, 20, 27);
    auto* row = new QHBoxLayout();
    row->setObjectName(QStringLiteral("horizontalLayout_3"));
    row->setSpacing(10);
    row->setSizeConstraint(QLayout::SetMaximumSize);
    row->setContentsMargins(0, 0, 0, 0);
    inner->addLayout(row);
    row->addStretch();
    // Each icon is a fixed 24x24 label in the centred row, so icons that are hidden take no room;
    // the style sheet gives them their pictures by object name.
    auto icon = [this, row](const char* name) {
        auto* label = new QLabel(backgroundWidget_);
        label->setObjectName(QString::fromLatin1(name));
        label->setFixedSize(24, 24);
        row->addWidget(label);
        return label;
    };
    uploadIconLabel_ = icon("uploadIconLabel");
    errorIconLabel_ = icon("errorIconLabel");
    successIconLabel_ = icon("successIconLabel");
    tipInfo_ = new QLabel(backgroundWidget_);
    tipInfo_->setObjectName(QStringLiteral("tipInfo"));
    tipInfo_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    row->addWidget(tipInfo_);
    row->addStretch();

    // Tool and frameless flags keep the notice out of the taskbar and without a title bar, and it
    // stays above other windows.
    setWindowFlags(windowFlags() | Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
    // Translucency lets the 24-pixel outer margin show only the panel's drop shadow, not a window
    // background.
    setAttribute(Qt::WA_TranslucentBackground);
    setStyleSheet(tollis::loadStyleSheet(QStringLiteral(":/qss/resource/toast_tip_widget.qss")));
    auto* shadow = new QGraphicsDropShadowEffect(backgroundWidget_);
    shadow->setOffset(0, 8);
    shadow->setColor(QColor(0, 0, 0, 127));
    shadow->setBlurRadius(24);
    backgroundWidget_->setGraphicsEffect(shadow);
    tipInfo_->setScaledContents(true);
}

// Only the first call's parent is used; on later calls the parent argument has no effect.
QPointer<ToastTipWidget> ToastTipWidget::showTip(int type, const QString& text, QWidget* parent) {
    if (g_toast.isNull())
        g_toast = new ToastTipWidget(parent);
    ToastTipWidget* toast = g_toast.data();
    // The timer is made once, is owned by the toast, and dies with it.
    if (!toast->hideTimer_) {
        toast->hideTimer_ = new QTimer(toast);
        toast->hideTimer_->setInterval(1000);
        toast->hideTimer_->setSingleShot(true);
        connect(toast->hideTimer_, &QTimer::timeout, toast, &ToastTipWidget::hideTip);
    }
    // Each call restarts the full 1000 ms, so calls in quick succession keep the notice up until
    // 1000 ms after the last one.
    if (toast->hideTimer_->isActive())
        toast->hideTimer_->stop();
    toast->hideTimer_->start();
    // Each known type shows exactly one icon; an unknown type leaves the icons as the previous
    // call set them.
    switch (type) {
    case Upload:
        toast->uploadIconLabel_->show();
        toast->successIconLabel_->hide();
        toast->errorIconLabel_->hide();
        break;
    case Success:
        toast->uploadIconLabel_->hide();
        toast->successIconLabel_->show();
        toast->errorIconLabel_->hide();
        break;
    case Warning:
        toast->uploadIconLabel_->hide();
        toast->successIconLabel_->hide();
        toast->errorIconLabel_->show();
        break;
    default: break;
    }
    toast->tipInfo_->setText(text);
    return g_toast;
}

QPointer<ToastTipWidget> ToastTipWidget::current() { return g_toast; }

QString ToastTipWidget::tipText() const { return tipInfo_->text(); }
// isHidden reports an explicit hide even while the window itself is not shown, where isVisible
// would report false for every icon.
bool ToastTipWidget::uploadIconShown() const { return !uploadIconLabel_->isHidden(); }
bool ToastTipWidget::successIconShown() const { return !successIconLabel_->isHidden(); }
bool ToastTipWidget::errorIconShown() const { return !errorIconLabel_->isHidden(); }

// Clearing the text and hiding all icons means a reused toast never shows a stale message or icon
// before showTip sets new ones.
void ToastTipWidget::hideTip() {
    tipInfo_->clear();
    uploadIconLabel_->hide();
    successIconLabel_->hide();
    errorIconLabel_->hide();
    // Runs pending events before close(), such as the repaint of the cleared labels; close() only
    // hides the widget here, so g_toast keeps pointing at it.
    QApplication::processEvents();
    close();
}
