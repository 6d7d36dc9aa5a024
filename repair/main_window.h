#pragma once
#include <QMainWindow>
#include <QPoint>

class QStackedWidget;
class RepairDialog;
class AbnormityFeedbackDialog;

// The tool's one frameless window: the repair page and the feedback page, stacked.
class MainWindow : public QMainWindow {
    Q_OBJECT
public:
    explicit MainWindow(QWidget* parent = nullptr);
    ~MainWindow() override;

    QStackedWidget* stackedWidget() const { return stackedWidget_; }
    RepairDialog* repairWidget() const { return repairWidget_; }
    AbnormityFeedbackDialog* feedbackWidget() const { return feedbackWidget_; }

public slots:
    // "repair" and "feedback" raise the window on that page, "quit" closes it; other
    // texts do nothing.
    void showSignleAppMainWindowSlot(const QString& msg);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void bringToFront();

    QStackedWidget* stackedWidget_ = nullptr;
    RepairDialog* repairWidget_ = nullptr;
    AbnormityFeedbackDialog* feedbackWidget_ = nullptr;
    bool dragging_ = false;
    QPoint pressPosition_;
};
