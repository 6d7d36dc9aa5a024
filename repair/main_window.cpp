/*
 * Frameless, translucent main window that stacks the repair page and the feedback page. It
 * switches between them on mode messages, both at start and when a later start forwards its mode.
 * Every close, whether from the quit message, a page's close signal or otherwise, goes through
 * closeEvent, which stops both pages' workers first. The mouse handlers move the window by
 * dragging, since it has no title bar.
 */
#include "main_window.h"

#include "feedback_dialog.h"
#include "program_names.h"
#include "repair_dialog.h"

#include <QCloseEvent>
#include <QDebug>
#include <QMouseEvent>
#include <QStackedWidget>
#include <QVBoxLayout>

MainWindow::MainWindow(QWidget* parent) : QMainWindow(parent) {
    setObjectName(QStringLiteral("MainWindow"));
    resize(520, 340);
    auto* central = new QWidget(this);
    central->setObjectName(QStringLiteral("centralwidget"));
    auto* layout = new QVBoxLayout(central);
    layout->setObjectName(QStringLiteral("verticalLayout"));
    layout->setSpacing(0);
    layout->setContentsMargins(0, 0, 0, 0);
    stackedWidget_ = new QStackedWidget(central);
    stackedWidget_->setObjectName(QStringLiteral("stackedWidget"));
    repairWidget_ = new RepairDialog(stackedWidget_);
    repairWidget_->setObjectName(QStringLiteral("repairWidget"));
    feedbackWidget_ = new AbnormityFeedbackDialog(stackedWidget_);
    feedbackWidget_->setObjectName(QStringLiteral("feedbackWidget"));
    // The repair page goes in first, at index 0, so it shows until a message selects another page.
    stackedWidget_->addWidget(repairWidget_);
    stackedWidget_->addWidget(feedbackWidget_);
    layout->addWidget(stackedWidget_);
    setCentralWidget(central);

    setWindowTitle(QStringLiteral("云游戏助手"));
    setWindowFlags(Qt::FramelessWindowHint);
    setAttribute(Qt::WA_TranslucentBackground);
    setStyleSheet(QStringLiteral("QWidget#centralwidget{background:transparent;}"));
    connect(repairWidget_, &RepairDialog::windowCloseSignal, this, [this] { close(); });
    connect(feedbackWidget_, &AbnormityFeedbackDialog::windowCloseSignal, this, [this] { close(); });
}

MainWindow::~MainWindow() = default;

// An unrecognised message is only logged, and the current page stays.
void MainWindow::showSignleAppMainWindowSlot(const QString& msg) {
    qInfo().noquote() << "[Tollis]: message" << msg;
    if (msg == nimbo::kRepairMessage) {
        bringToFront();
        stackedWidget_->setCurrentWidget(repairWidget_);
    } else if (msg == nimbo::kFeedbackMessage) {
        bringToFront();
        stackedWidget_->setCurrentWidget(feedbackWidget_);
    } else if (msg == nimbo::kQuitMessage) {
        close();
    }
}

void MainWindow::bringToFront() {
    if (isMinimized()) {
        // A minimized window is only restored; it is not raised or activated as well.
        showNormal();
        return;
    }
    // Raised above the ordinary windows without staying on top of them.
    raise();
    activateWindow();
}

void MainWindow::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) {
        dragging_ = true;
        // The press point is kept in window coordinates, so the same spot of the window stays
        // under the cursor while dragging.
        pressPosition_ = event->pos();
    }
    QMainWindow::mousePressEvent(event);
}

void MainWindow::mouseMoveEvent(QMouseEvent* event) {
    if (dragging_ && (event->buttons() & Qt::LeftButton))
        move(pos() + event->pos() - pressPosition_);
    QMainWindow::mouseMoveEvent(event);
}

void MainWindow::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton)
        dragging_ = false;
    QMainWindow::mouseReleaseEvent(event);
}

void MainWindow::closeEvent(QCloseEvent* event) {
    // No worker may outlive the page it reports to: both pages stop and join theirs.
    repairWidget_->stopWorkers();
    feedbackWidget_->stopWorkers();
    // The base handler runs after both joins, so the close goes ahead only once every worker has
    // stopped.
    QMainWindow::closeEvent(event);
    qInfo().noquote() << "[Tollis]: window closed";
}
