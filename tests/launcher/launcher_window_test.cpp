/*
 * Exercises the launcher window inside the test process, at the test dpi and on its own X server.
 * Windows built with false as the second argument are checked for size, centred place, screenshot
 * pixels, dragging from the top band, the "showMainWindow" and "quit" messages and built-in
 * pictures. The LauncherRoad fixture gives default-built windows a temporary program folder with
 * an empty configuration and recording copies of the main client and tray daemon, so a whole road
 * runs in the window and its progress values and the client's noted arguments can be read. Both
 * groups rely on nimbo::launchContext() being filled before a window is built.
 */
#include "display_scale.h"
#include "launch_context.h"
#include "launcher_form.h"
#include "launcher_window.h"
#include "standin_record.h"

#include "support/temp_dir.h"
#include "support/qt_wait.h"

#include <QApplication>
#include <QLabel>
#include <QImageReader>
#include <QMouseEvent>
#include <QPointer>
#include <QProgressBar>
#include <QScreen>
#include <QSignalSpy>
#include <QDir>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

namespace {

// Sizes the window's parts must have: the whole window, the top picture band's height, the close
// button and the logo label.
struct ExpectedSizes {
    QSize window;
    int topHeight;
    QSize closeButton;
    QSize icon;
};

// At 144 dpi every size is the 96 dpi one times 1.5 with the half dropped: 513 × 1.5 = 769.5 gives
// 769 and 405 gives 607; any other test dpi expects the 96 dpi set.
ExpectedSizes expectedAtTestDpi() {
    if (LAUNCHER_TEST_DPI == 144)
        return {{1080, 769}, 607, {48, 42}, {150, 30}};
    return {{720, 513}, 405, {32, 28}, {100, 20}};
}

// What the launcher's entry function sets before it builds the window.
void applyDisplayScale() {
    // scaleRule turns the screen's scale factor into a factor and a flag, kept in the launch
    // context that the window reads while it is built, so this must run before the Launcher is
    // made.
    const auto scale = nimbo::scaleRule(nimbo::dpiScaleFactor());
    nimbo::launchContext().dpiFactor = scale.factor;
    nimbo::launchContext().dpiScaled = scale.scaled;
}

// The event carries both the local point and its global place, and sendEvent delivers it at once
// without the window system, so the drag needs no real pointer.
void sendMouse(QWidget* w, QEvent::Type type, QPoint local, Qt::MouseButton button, Qt::MouseButtons buttons) {
    QMouseEvent event(type, local, w->mapToGlobal(local), button, buttons, Qt::NoModifier);
    QApplication::sendEvent(w, &event);
}

bool near(QRgb pixel, QRgb wanted, int tolerance = 6) {
    return std::abs(qRed(pixel) - qRed(wanted)) <= tolerance && std::abs(qGreen(pixel) - qGreen(wanted)) <= tolerance &&
           std::abs(qBlue(pixel) - qBlue(wanted)) <= tolerance;
}

} // namespace

TEST(LauncherWindow, SizeAndPlaceAtTheTestDpi) {
    applyDisplayScale();
    EXPECT_EQ(nimbo::launchContext().dpiScaled, LAUNCHER_TEST_DPI > 96);
    const ExpectedSizes want = expectedAtTestDpi();

    Launcher window(nullptr, false);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    QTest::qWait(100); // let the style sheets settle before the screenshot

    EXPECT_TRUE(window.windowFlags() & Qt::FramelessWindowHint);
    EXPECT_EQ(window.size(), want.window);
    EXPECT_EQ(window.minimumSize(), want.window);
    EXPECT_EQ(window.maximumSize(), want.window);
    EXPECT_EQ(window.form()->Topwidget->height(), want.topHeight);
    EXPECT_EQ(window.form()->closeBtn->size(), want.closeButton);
    EXPECT_EQ(window.form()->lbIcon->size(), want.icon);
    EXPECT_EQ(window.windowTitle(), QString("启动游戏"));
    EXPECT_EQ(window.form()->checkLabel->text(), QString("客户端正在检查更新..."));
    EXPECT_EQ(window.form()->progressBar->value(), 1);

    const QRect screen = window.screen()->geometry();
    // The window is centred on its screen: on a 1920-wide screen at 96 dpi its x is (1920 − 720) /
    // 2 = 600.
    EXPECT_EQ(window.pos(),
              QPoint((screen.width() - want.window.width()) / 2, (screen.height() - want.window.height()) / 2));

    // A screenshot of the whole X screen: the window's pixels are where its geometry says.
    const QImage shot = window.screen()->grabWindow(0).toImage();
    ASSERT_FALSE(shot.isNull());
    const QRect g = window.frameGeometry();
    EXPECT_EQ(g.size(), want.window) << "no frame around the window";
    // The band colour is sought 5 px inside the bottom corner and 5 px below the top picture, and
    // must be absent 5 px above that edge.
    const QRgb band = qRgb(0x23, 0x2F, 0x3D);
    EXPECT_TRUE(near(shot.pixel(g.left() + 5, g.bottom() - 5), band));
    EXPECT_TRUE(near(shot.pixel(g.right() - 5, g.top() + want.topHeight + 5), band))
        << "bottom band starts below the picture";
    EXPECT_FALSE(near(shot.pixel(g.left() + 5, g.top() + want.topHeight - 5), band)) << "picture above";
    EXPECT_FALSE(near(shot.pixel(g.left() - 5, g.bottom() - 5), band)) << "nothing of the window left of it";
    // The close button's white cross, drawn at its centre.
    const QRect close(window.form()->closeBtn->mapTo(&window, QPoint(0, 0)) + g.topLeft(), want.closeButton);
    // Counts pixels with all channels above 200; more of them than the button's width (32 at 96
    // dpi) means a cross is drawn.
    int white = 0;
    for (int x = close.left(); x <= close.right(); ++x)
        for (int y = close.top(); y <= close.bottom(); ++y)
            if (qRed(shot.pixel(x, y)) > 200 && qGreen(shot.pixel(x, y)) > 200 && qBlue(shot.pixel(x, y)) > 200)
                ++white;
    EXPECT_GT(white, close.width()) << "the close picture is drawn";
    // The progress bar's chunk in the accent colour at its left end.
    const QProgressBar* bar = window.form()->progressBar;
    // One pixel in from the bar's left end at half its height, where a value of 1 must still show
    // the chunk; the tolerance is widened to 40 there.
    const QPoint barAt = bar->mapTo(&window, QPoint(1, bar->height() / 2)) + g.topLeft();
    EXPECT_TRUE(near(shot.pixel(barAt), qRgb(0x47, 0xD5, 0xFF), 40));
    // The window's part of the shot is kept as launcher_<dpi>.png in TMPDIR, or in /tmp when it is
    // unset.
    shot.copy(g).save(qEnvironmentVariable("TMPDIR", "/tmp") +
                      QStringLiteral("/launcher_%1.png").arg(LAUNCHER_TEST_DPI));
}

TEST(LauncherWindow, DragsOnlyFromTheTopBand) {
    applyDisplayScale();
    Launcher window(nullptr, false);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    const QPoint start = window.pos();

    // Below the band: no drag.
    sendMouse(&window, QEvent::MouseButtonPress, QPoint(200, 40), Qt::LeftButton, Qt::LeftButton);
    // A press at y 40 starts no drag while one at y 39 does, so the band ends between them at
    // either test dpi.
    sendMouse(&window, QEvent::MouseMove, QPoint(230, 60), Qt::NoButton, Qt::LeftButton);
    sendMouse(&window, QEvent::MouseButtonRelease, QPoint(230, 60), Qt::LeftButton, Qt::NoButton);
    EXPECT_EQ(window.pos(), start);

    // In the band: the window follows the pointer.
    sendMouse(&window, QEvent::MouseButtonPress, QPoint(200, 39), Qt::LeftButton, Qt::LeftButton);
    // The move keeps its local point and shifts only its global one by (30, 20), so the window
    // follows the global movement.
    QMouseEvent move(QEvent::MouseMove, QPoint(200, 39), window.mapToGlobal(QPoint(200, 39)) + QPoint(30, 20),
                     Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&window, &move);
    EXPECT_EQ(window.pos(), start + QPoint(30, 20));
    sendMouse(&window, QEvent::MouseButtonRelease, QPoint(200, 39), Qt::LeftButton, Qt::NoButton);

    // After the release a move does nothing.
    QMouseEvent later(QEvent::MouseMove, QPoint(10, 10), window.mapToGlobal(QPoint(10, 10)) + QPoint(50, 50),
                      Qt::NoButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(&window, &later);
    EXPECT_EQ(window.pos(), start + QPoint(30, 20));

    // A right press in the band does not drag either.
    sendMouse(&window, QEvent::MouseButtonPress, QPoint(200, 10), Qt::RightButton, Qt::RightButton);
    QMouseEvent right(QEvent::MouseMove, QPoint(200, 10), window.mapToGlobal(QPoint(200, 10)) + QPoint(5, 5),
                      Qt::NoButton, Qt::RightButton, Qt::NoModifier);
    // Only the left button drags: a right press and move in the band leave the position as it was.
    QApplication::sendEvent(&window, &right);
    EXPECT_EQ(window.pos(), start + QPoint(30, 20));
}

TEST(LauncherWindow, MessagesRaiseOrClose) {
    applyDisplayScale();
    Launcher window(nullptr, false);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    // showMainWindow keeps the window visible and not minimised; quit hides it.
    window.showSignleAppMainWindowSlot("showMainWindow");
    QTest::qWait(50);
    EXPECT_TRUE(window.isVisible());
    EXPECT_FALSE(window.windowState() & Qt::WindowMinimized);
    window.showSignleAppMainWindowSlot("quit");
    EXPECT_FALSE(window.isVisible());
}

namespace {
// The road in a program folder of its own, whose operator configuration names no
// update address: the check asks no one and the installed client is started.
class LauncherRoad : public ::testing::Test {
protected:
    // The game id g5 set here reaches the client as gameidFromLauncher=g5, and NIMBO_RECORD_DIR
    // tells the copied programs where to note their arguments.
    void SetUp() override {
        record_ = QString::fromStdString(dir_.path().string());
        folder_ = QString::fromStdString(programDir_.path().string());
        ASSERT_TRUE(QFile::copy(STANDIN_QUILLON, folder_ + "/Quillon5g"));
        ASSERT_TRUE(QFile::copy(STANDIN_BREVIK, folder_ + "/Brevik"));
        ASSERT_TRUE(QDir().mkpath(folder_ + "/Config"));
        QFile config(folder_ + "/Config/QuillonConfig.ini");
        ASSERT_TRUE(config.open(QIODevice::WriteOnly));
        config.close();
        qputenv("NIMBO_RECORD_DIR", record_.toUtf8());
        applyDisplayScale();
        nimbo::launchContext().gameId = "g5";
        nimbo::launchContext().programFolder = folder_;
    }
    // The launch context outlives each test, so the game id and folder are cleared for the tests
    // that follow.
    void TearDown() override {
        qunsetenv("NIMBO_RECORD_DIR");
        nimbo::launchContext().gameId.clear();
        nimbo::launchContext().programFolder.clear();
    }
    testsupport::TempDir dir_;
    testsupport::TempDir programDir_;
    QString record_;
    QString folder_;
};
} // namespace

TEST_F(LauncherRoad, ChecksThenStartsTheMainClientThenCloses) {
    Launcher window;
    // The spy records each progress value in order, to be compared once the window has hidden
    // itself at the road's end.
    QSignalSpy values(window.form()->progressBar, &QProgressBar::valueChanged);
    window.show();
    QTRY_VERIFY_WITH_TIMEOUT(!window.isVisible(), testsupport::waitBoundMs());
    std::vector<int> seen;
    for (const auto& v : values)
        seen.push_back(v.at(0).toInt());
    EXPECT_EQ(seen, (std::vector<int>{10, 20, 95})) << "check, then the last step; no install";
    EXPECT_EQ(window.form()->checkLabel->text(), QString("正在启动客户端..."));
    const auto args = standinArguments(record_, "Quillon5g");
    ASSERT_TRUE(args.has_value());
    EXPECT_EQ(*args, (QStringList{"launcher", "0", "updateInfo=", "gameidFromLauncher=g5"}));
    EXPECT_FALSE(QFile::exists(record_ + "/Brevik.args")) << "no second tray daemon without an install";
}

TEST_F(LauncherRoad, QuitWhileTheLastStepRunsEndsCleanly) {
    auto window = std::make_unique<Launcher>();
    window->show();
    // The last step has reported and is starting the main client.
    QTRY_COMPARE_WITH_TIMEOUT(window->form()->progressBar->value(), 95, testsupport::waitBoundMs());
    // quit hides the window at once, while the last step still holds the client start.
    window->showSignleAppMainWindowSlot("quit");
    EXPECT_FALSE(window->isVisible());
    window.reset(); // must wait for the step, not destroy it under its feet
    const auto args = standinArguments(record_, "Quillon5g");
    ASSERT_TRUE(args.has_value()) << "the main client is still started";
    EXPECT_EQ(args->value(3), "gameidFromLauncher=g5");
}

TEST_F(LauncherRoad, QuitDuringTheCheckStopsItsWorker) {
    auto window = std::make_unique<Launcher>();
    window->show();
    // The quit comes straight after show, while the check's worker is still running.
    window->showSignleAppMainWindowSlot("quit");
    window.reset(); // the check's worker is asked to stop and waited for
    EXPECT_FALSE(standinArguments(record_, "Quillon5g", std::chrono::milliseconds(300)).has_value())
        << "the road ended with the window";
}

TEST(LauncherWindow, PicturesAreBuiltIn) {
    Launcher window(nullptr, false); // registers the pictures
    struct Case {
        const char* path;
        QSize size;
    } cases[] = {{":/launcher/resource/logo_s.png", {200, 40}},
                 {":/launcher/resource/pic_install_default.webp", {1440, 810}},
                 {":/launcher/resource/btn_window_close_normal.png", {64, 56}},
                 // The style sheet names these two without extension.
                 {":/launcher/resource/btn_window_close_hover", {64, 56}},
                 {":/launcher/resource/btn_window_close_press", {64, 56}}};
    // Each picture must be readable with its listed size; the two names without an extension are
    // still read by their content.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        QImageReader reader(c.path);
        const QImage image = reader.read();
        ASSERT_FALSE(image.isNull()) << reader.errorString().toStdString();
        EXPECT_EQ(image.size(), c.size);
    }
}
