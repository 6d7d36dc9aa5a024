// The tool's window under Xvfb: its pages by message, dragging, and the toast.
#include "feedback_dialog.h"
#include "main_window.h"
#include "repair_dialog.h"
#include "repair_test_support.h"
#include "toast_tip_widget.h"

#include <QMouseEvent>
#include <QPushButton>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QTextEdit>

#include <gtest/gtest.h>

using namespace repairtest;

namespace {

// Each test gets a fresh context and a shown window. Waiting for the window to be exposed makes
// its position and mapToGlobal real before any drag.
class ToolWindow : public ::testing::Test {
protected:
    void SetUp() override {
        tollis::context() = tollis::RepairContext();
        tollis::context().programFolder = qs(folder_.path());
        window_ = std::make_unique<MainWindow>();
        window_->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window_.get()));
    }
    // The event carries both the local point and its global mapping and goes straight to the
    // window, so its own mouse handlers decide the drag. Pressing at (10,10) and moving to (40,30)
    // should move it by (30,20).
    void send(QEvent::Type type, Qt::MouseButton button, Qt::MouseButtons buttons, QPoint at) {
        QMouseEvent event(type, at, window_->mapToGlobal(at), button, buttons, Qt::NoModifier);
        QCoreApplication::sendEvent(window_.get(), &event);
    }

    testsupport::TempDir folder_;
    std::unique_ptr<MainWindow> window_;
};

TEST_F(ToolWindow, IsFramelessAndTitled) {
    EXPECT_TRUE(window_->windowFlags() & Qt::FramelessWindowHint);
    EXPECT_EQ(window_->windowTitle(), "云游戏助手");
    EXPECT_EQ(window_->stackedWidget()->currentWidget(), window_->repairWidget()) << "the first page by default";
}

struct MessageCase {
    const char* message;
    const char* page; // "repair", "feedback"
};

// Only the exact "repair" brings the repair page. The later messages all expect the feedback page,
// which is already current at that point, and every message leaves the window visible.
TEST_F(ToolWindow, MessagesChooseThePage) {
    const MessageCase cases[] = {{"feedback", "feedback"}, {"repair", "repair"}, {"feedback", "feedback"},
                                 {"Repair", "feedback"},   {"", "feedback"},     {"showMainWindow", "feedback"}};
    for (const MessageCase& c : cases) {
        window_->showSignleAppMainWindowSlot(c.message);
        QWidget* expected = QString(c.page) == "repair" ? static_cast<QWidget*>(window_->repairWidget())
                                                        : static_cast<QWidget*>(window_->feedbackWidget());
        EXPECT_EQ(window_->stackedWidget()->currentWidget(), expected) << c.message;
        EXPECT_TRUE(window_->isVisible());
    }
    // "quit" hides the window instead of choosing a page.
    window_->showSignleAppMainWindowSlot("quit");
    EXPECT_FALSE(window_->isVisible());
}

TEST_F(ToolWindow, EitherPagesCloseButtonClosesTheWindow) {
    window_->feedbackWidget()->closeBtn()->click();
    EXPECT_FALSE(window_->isVisible());
    // Shown again so that the repair page's close button is tested on a visible window.
    window_->show();
    window_->repairWidget()->form().closeBtn->click();
    EXPECT_FALSE(window_->isVisible());
}

TEST_F(ToolWindow, DragsWithTheLeftButtonOnly) {
    const QPoint start = window_->pos();
    // A right-button press, move and release must leave the position unchanged.
    send(QEvent::MouseButtonPress, Qt::RightButton, Qt::RightButton, {10, 10});
    send(QEvent::MouseMove, Qt::NoButton, Qt::RightButton, {40, 30});
    send(QEvent::MouseButtonRelease, Qt::RightButton, Qt::NoButton, {40, 30});
    EXPECT_EQ(window_->pos(), start);

    send(QEvent::MouseButtonPress, Qt::LeftButton, Qt::LeftButton, {10, 10});
    send(QEvent::MouseMove, Qt::NoButton, Qt::LeftButton, {40, 30});
    EXPECT_EQ(window_->pos(), start + QPoint(30, 20));
    send(QEvent::MouseButtonRelease, Qt::LeftButton, Qt::NoButton, {40, 30});
    const QPoint dropped = window_->pos();
    // With no button held after the release, a move must not carry the window.
    send(QEvent::MouseMove, Qt::NoButton, Qt::NoButton, {90, 90});
    EXPECT_EQ(window_->pos(), dropped) << "no drag after the release";
}

TEST_F(ToolWindow, ToastIsReusedAndTheLastCallDecides) {
    // showTip hands back one shared toast, so the second call's type and text replace the first's.
    auto first = ToastTipWidget::showTip(ToastTipWidget::Upload, "one", window_.get());
    first->show();
    EXPECT_TRUE(first->uploadIconShown());
    auto second = ToastTipWidget::showTip(ToastTipWidget::Warning, "two", nullptr);
    EXPECT_EQ(first.data(), second.data()) << "one toast per process";
    EXPECT_EQ(second->tipText(), "two");
    EXPECT_TRUE(second->errorIconShown());
    EXPECT_FALSE(second->uploadIconShown());
    EXPECT_FALSE(second->successIconShown());
    // Type 7 is no known kind: the text changes but the icons stay as the Warning call set them.
    ToastTipWidget::showTip(7, "three", nullptr);
    EXPECT_TRUE(second->errorIconShown()) << "an unknown type leaves the icons";
    EXPECT_TRUE(second->isVisible());
    // The toast hides itself. Once hidden its text is cleared and its icons are off.
    ASSERT_TRUE(waitUntilWithEvents([&] { return !second->isVisible(); }));
    EXPECT_EQ(second->tipText(), "");
    EXPECT_FALSE(second->errorIconShown());
}

} // namespace

namespace {

struct ScaleCase {
    bool scaled;
    double factor;
    QSize page, repairButton, textBox;
};

// Fixed sizes are the base sizes times the factor when dpiScaled is set: 520x340 at 1.5 gives
// 780x510, and the 410-wide text box at 1.25 gives 512.5, which comes out as 512.
TEST(ToolPages, FixedSizesFollowTheDisplayScale) {
    for (const ScaleCase& c : {ScaleCase{false, 1.0, {520, 340}, {140, 36}, {410, 120}},
                               ScaleCase{true, 1.5, {780, 510}, {210, 54}, {615, 180}},
                               ScaleCase{true, 1.25, {650, 425}, {175, 45}, {512, 150}}}) {
        SCOPED_TRACE(c.factor);
        tollis::context() = tollis::RepairContext();
        tollis::context().dpiScaled = c.scaled;
        tollis::context().dpiFactor = c.factor;
        RepairDialog repair;
        AbnormityFeedbackDialog feedback;
        EXPECT_EQ(repair.size(), c.page);
        EXPECT_EQ(repair.minimumSize(), c.page);
        EXPECT_EQ(feedback.size(), c.page);
        EXPECT_EQ(repair.form().repairBtn->size(), c.repairButton);
        EXPECT_EQ(feedback.descriptionTextEdit()->size(), c.textBox);
    }
    // Resets the context so later tests do not inherit the last scale.
    tollis::context() = tollis::RepairContext();
}

} // namespace
