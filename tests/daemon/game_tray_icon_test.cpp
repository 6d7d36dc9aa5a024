/*
 * Tests GameTrayIcon inside the test process: its three menu entries, their pictures, the style
 * sheet scaled to the test dpi and the menu's geometry. It also covers what clicks and entries
 * send to the client programs' local servers, which programs they start and which lines the log
 * gets. RecordingTray appends every send attempt to the fixture's calls_ list, which the
 * environment's quit callback also appends to, so one list shows the messages and the final quit
 * in order. TrayDaemon logs to a fresh folder and points NIMBO_RECORD_DIR at a record folder;
 * TearDown undoes both. TrayDaemonBesideAnotherUser repeats the message tests as root with
 * listeners of another user at the programs' names.
 */
#include "daemon_test_support.h"
#include "game_tray_icon.h"
#include "log_handler.h"
#include "program_names.h"
#include "program_start_result.h"
#include "single_application.h"
#include "standin_record.h"
#include "tray_resources.h"

#include "support/foreign_listener.h"
#include "support/temp_dir.h"

#include <QAction>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QIcon>
#include <QMenu>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include <unistd.h>

// Without a system tray on the test display, the icon's clicks and the menu's
// entries are driven through the tray object's own signals and actions here; the
// program's tests click on a real tray.

namespace {

// Notes every message the tray daemon tries to send and whether someone took it.
class RecordingTray : public GameTrayIcon {
public:
    // calls is not owned and must outlive the tray; the fixture's calls_ member does.
    RecordingTray(TrayDaemonEnvironment environment, QStringList* calls)
        : GameTrayIcon(std::move(environment)), calls_(calls) {}
    bool sendLocalMessage(const QString& message, const QString& serverName) override {
        // The real send runs first, so the message still goes out; then the target and whether
        // anyone took it are recorded.
        const bool sent = GameTrayIcon::sendLocalMessage(message, serverName);
        *calls_ << message + " -> " + serverName + (sent ? ": sent" : ": nobody");
        return sent;
    }

private:
    QStringList* calls_;
};

QImage pictureOf(const QIcon& icon) {
    // Renders at 32 by 32 in one fixed format, so two icons compare pixel for pixel through QImage
    // equality.
    return icon.pixmap(QSize(32, 32)).toImage().convertToFormat(QImage::Format_ARGB32);
}
QImage pictureAt(const QString& resource) { return pictureOf(QIcon(resource)); }

class TrayDaemon : public ::testing::Test {
protected:
    void SetUp() override {
        folder_ = pathOf(programDir_);
        record_ = pathOf(recordDir_);
        logFolder_ = pathOf(logDir_);
        qputenv("NIMBO_RECORD_DIR", record_.toUtf8());
        // A fresh log folder with the plain style, so log() reads only this test's lines.
        nimbo::installLogHandler(
            std::make_unique<LogHandler>(logFolder_, QStringLiteral("Brevik"), LogHandler::Style::Plain, 0));
    }
    void TearDown() override {
        // Both handlers are removed so nothing logged after the test writes into its deleted
        // folder.
        nimbo::installLogHandler(nullptr);
        qInstallMessageHandler(nullptr);
        qunsetenv("NIMBO_RECORD_DIR");
    }

    // A recording stand-in under a program name in the program folder.
    void putStandin(const QString& name) {
        ASSERT_TRUE(QFile::copy(STANDIN_PROGRAM, folder_ + "/" + name));
        QFile::setPermissions(folder_ + "/" + name, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    TrayDaemonEnvironment environment(QString folder = QString()) {
        // An empty folder means this fixture's program folder; the quit callback appends "quit" to
        // calls_, so its place after the messages can be checked.
        return {folder.isEmpty() ? folder_ : folder, &brevik::startElevated, [this] { calls_ << "quit"; }};
    }
    QString log() const { return daemonLogText(logFolder_); }
    // The log's lines without their time stamps.
    QStringList logLines() const {
        QStringList lines;
        // Keeps what follows the first "] ", so a stamped "... ] Info: x" becomes "Info: x"; empty
        // pieces between CRLFs are dropped.
        for (const QString& line : log().split("\r\n", Qt::SkipEmptyParts))
            lines << line.section("] ", 1);
        return lines;
    }

    brevik::TrayResources resources_;
    testsupport::TempDir programDir_;
    testsupport::TempDir recordDir_;
    testsupport::TempDir logDir_;
    QString folder_;
    QString record_;
    QString logFolder_;
    QStringList calls_;
};

// What RecordingTray records for a show message to the main client's server name, before ": sent"
// or ": nobody".
const QString kShowToMain = "showMainWindow -> KELVOR_TARVEN_GAME_5G_APP";

} // namespace

TEST_F(TrayDaemon, MenuEntriesIconsAndLook) {
    GameTrayIcon tray(environment());
    QMenu* menu = tray.menu();
    ASSERT_NE(menu, nullptr);
    // The menu has no parent, while each of its actions is parented to the menu.
    EXPECT_EQ(menu->parent(), nullptr);
    const QList<QAction*> actions = menu->actions();
    ASSERT_EQ(actions.size(), 3);
    const struct {
        QString text;
        QString picture;
    } entries[] = {
        {"显示客户端", ":/icon/resource/trayshow.png"},
        {"助手工具", ":/icon/resource/trayhelper.png"},
        {"退出", ":/icon/resource/trayexit.png"},
    };
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(actions[i]->text(), entries[i].text);
        EXPECT_EQ(actions[i]->parent(), menu);
        ASSERT_FALSE(actions[i]->icon().isNull());
        EXPECT_EQ(pictureOf(actions[i]->icon()), pictureAt(entries[i].picture));
    }

    EXPECT_TRUE(menu->windowFlags() & Qt::FramelessWindowHint);
    EXPECT_TRUE(menu->windowFlags() & Qt::Popup) << "still a popup menu";
    EXPECT_TRUE(menu->testAttribute(Qt::WA_TranslucentBackground));

    // The sizes at the test's dpi: 125 % at 120 dpi, none at 96.
    const QString sheet = menu->styleSheet();
    // The sheet's lengths are the 96 dpi ones times the scale: 3 * 1.25 = 3.75, 10 * 1.25 = 12.5,
    // 30 * 1.25 = 37.5, 114 * 1.25 = 142.5, 7 * 1.25 = 8.75.
    if (LAUNCHER_TEST_DPI == 120) {
        EXPECT_DOUBLE_EQ(tray.scaleFactor(), 1.25);
        EXPECT_TRUE(sheet.startsWith(" QMenu{padding:3.75px;padding-left:12.5px;border-radius:5px;"))
            << sheet.toStdString();
        EXPECT_TRUE(sheet.contains("QMenu::item {height:37.5px; width:142.5px;padding-left:8.75px;"));
        EXPECT_TRUE(sheet.contains("padding-left:8.75px;border: 1px solid rgb(65,173,255);"));
    } else {
        EXPECT_DOUBLE_EQ(tray.scaleFactor(), 1.0);
        EXPECT_TRUE(sheet.startsWith(" QMenu{padding:3px;padding-left:10px;border-radius:5px;")) << sheet.toStdString();
        EXPECT_TRUE(sheet.contains("QMenu::item {height:30px; width:114px;padding-left:7px;"));
        EXPECT_TRUE(sheet.contains("padding-left:7px;border: 1px solid rgb(65,173,255);"));
    }

    // The sheet takes effect on screen, each length rounded to whole pixels: items
    // below the padding, as tall and as wide (with their own left padding) as it says.
    struct Geometry {
        int left, top, width, height, menuHeight;
    };
    // At 120 dpi, 12.5 rounds to 13 and 3.75 to 4. The item width is 142.5 rounded to 143 plus
    // 8.75 rounded to 9, and 37.5 rounds to 38, so the menu is 4 + 3 * 38 + 4 = 122 high. At 96
    // dpi it is 3 + 3 * 30 + 3 = 96.
    const Geometry want = LAUNCHER_TEST_DPI == 120 ? Geometry{13, 4, 143 + 9, 38, 4 + 3 * 38 + 4}
                                                   : Geometry{10, 3, 114 + 7, 30, 3 + 3 * 30 + 3};
    // The menu is shown and waited for until exposed, so the geometry is read from the laid-out
    // menu on screen.
    menu->popup(QPoint(0, 0));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(menu));
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        const QRect item = menu->actionGeometry(actions[i]);
        EXPECT_EQ(item.topLeft(), QPoint(want.left, want.top + i * want.height));
        EXPECT_EQ(item.size(), QSize(want.width, want.height));
    }
    EXPECT_EQ(menu->height(), want.menuHeight);
    menu->hide();

    // The system tray icon is a child of the tray object and uses the same menu as its context
    // menu.
    QSystemTrayIcon* icon = tray.tray();
    ASSERT_NE(icon, nullptr);
    EXPECT_EQ(icon->parent(), &tray);
    EXPECT_EQ(icon->contextMenu(), menu);
    EXPECT_EQ(icon->toolTip(), "Quillon5g");
    EXPECT_TRUE(icon->isVisible());
    EXPECT_EQ(pictureOf(icon->icon()), pictureAt(":/icon/resource/appIcon.ico"));
    EXPECT_FALSE(pictureAt(":/icon/resource/appIcon.ico").isNull());
}

TEST_F(TrayDaemon, ClickOrDoubleClickWithTheMainClientRunningOnlyRaisesIt) {
    putStandin("Quillon5g");
    SingleInstance mainClient(nimbo::kMainClientServerName, {});
    ASSERT_TRUE(mainClient.listening());
    QSignalSpy received(&mainClient, &SingleInstance::messageReceived);
    RecordingTray tray(environment(), &calls_);

    int expected = 0;
    // Trigger and DoubleClick each send one show message that the listener takes; expected counts
    // up, so the second wait needs a second message.
    for (const auto reason : {QSystemTrayIcon::Trigger, QSystemTrayIcon::DoubleClick}) {
        SCOPED_TRACE(reason);
        calls_.clear();
        emit tray.tray()->activated(reason);
        EXPECT_EQ(calls_, QStringList{kShowToMain + ": sent"});
        ASSERT_TRUE(waitForCount(received, ++expected));
        EXPECT_EQ(received.last().at(0).toString(), "showMainWindow");
    }
    EXPECT_FALSE(QFile::exists(record_ + "/Quillon5g.args"));
    EXPECT_TRUE(log().isEmpty()) << "no start, so no log line: " << log().toStdString();
}

TEST_F(TrayDaemon, OtherActivationsDoNothing) {
    SingleInstance mainClient(nimbo::kMainClientServerName, {});
    RecordingTray tray(environment(), &calls_);
    // Context, middle click and unknown activations send nothing, start nothing and log nothing.
    for (const auto reason : {QSystemTrayIcon::Context, QSystemTrayIcon::MiddleClick, QSystemTrayIcon::Unknown}) {
        SCOPED_TRACE(reason);
        emit tray.tray()->activated(reason);
        EXPECT_TRUE(calls_.isEmpty());
    }
    EXPECT_TRUE(log().isEmpty());
}

TEST_F(TrayDaemon, ShowEntryStartsTheMainClientWhenNobodyAnswers) {
    putStandin("Quillon5g");
    RecordingTray tray(environment(), &calls_);
    // Nobody holds the main client's name, so the send finds nobody and the entry starts Quillon5g
    // from the program folder; the two log lines are the start and its result.
    tray.menu()->actions().at(0)->trigger();

    EXPECT_EQ(calls_, QStringList{kShowToMain + ": nobody"});
    const auto args = standinArguments(record_, "Quillon5g");
    ASSERT_TRUE(args.has_value());
    EXPECT_TRUE(args->isEmpty()) << "no parameters";
    EXPECT_EQ(logLines(),
              (QStringList{"Info: start without elevation (runas has no counterpart here): " + folder_ + "/Quillon5g",
                           "Info: \"Quillon5g.exe ShellExecute success!\""}));
}

TEST_F(TrayDaemon, FailedStartsAreLoggedWithTheirReason) {
    struct Case {
        const char* what;
        QString folder;
        QByteArray fileContent; // the "program" put there; none when empty
        QString reason;
    };
    // The second case points the tray at a folder that does not exist; the third writes a text
    // file under the program's name, which exists but does not run.
    const Case cases[] = {
        {"no program file", folder_, {}, "文件名错误"},
        {"no program folder", folder_ + "/gone", {}, "路径名错误"},
        {"a file that does not run", folder_, "just text\n", "exe文件无效"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Deleting the day's log first makes logLines show only this case's lines.
        QFile::remove(daemonLogPath(logFolder_));
        if (!c.fileContent.isEmpty()) {
            QFile file(c.folder + "/Quillon5g");
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write(c.fileContent);
        }
        GameTrayIcon tray(environment(c.folder));
        // Called directly, with no listener at the main client's name, so it goes straight on to
        // the start.
        tray.showClient();
        EXPECT_EQ(
            logLines(),
            (QStringList{"Info: start without elevation (runas has no counterpart here): " + c.folder + "/Quillon5g",
                         "Warning: \"Quillon5g.exe ShellExecute failed:" + c.reason + "\""}));
    }
}

TEST_F(TrayDaemon, HelperEntryStartsTheRepairToolInRepairMode) {
    putStandin("Tollis");
    RecordingTray tray(environment(), &calls_);
    // The entry starts Tollis and sends no message; the recorded argument list is Tollis then
    // repair.
    tray.menu()->actions().at(1)->trigger();

    EXPECT_TRUE(calls_.isEmpty()) << "the repair tool is started, not messaged";
    const auto args = standinArguments(record_, "Tollis");
    ASSERT_TRUE(args.has_value());
    EXPECT_EQ(*args, (QStringList{"Tollis", "repair"}));
    EXPECT_TRUE(log().endsWith("] Info: \"Tollis.exe ShellExecute success!\"\r\n")) << log().toStdString();

    // With Tollis removed, the second start gives the same reason as a missing program file;
    // endsWith checks only the newest line.
    QFile::remove(folder_ + "/Tollis");
    tray.openRepairTool();
    EXPECT_TRUE(log().endsWith("] Warning: \"Tollis.exe ShellExecute failed:文件名错误\"\r\n")) << log().toStdString();
}

TEST_F(TrayDaemon, StartResultsAndTheirLogLines) {
    // Pairs each start result with its line. 33 and kStartSucceeded give the success line. 0, 2,
    // 3, 11 and 26 to 31 each give a reason of their own. 5, 32, 1 and -1 all give one shared
    // fallback reason.
    const struct {
        int result;
        QString line;
    } cases[] = {
        {33, "Info: \"Tollis.exe ShellExecute success!\""},
        {brevik::kStartSucceeded, "Info: \"Tollis.exe ShellExecute success!\""},
        {0, "Warning: \"Tollis.exe ShellExecute failed:内存不足\""},
        {2, "Warning: \"Tollis.exe ShellExecute failed:文件名错误\""},
        {3, "Warning: \"Tollis.exe ShellExecute failed:路径名错误\""},
        {11, "Warning: \"Tollis.exe ShellExecute failed:exe文件无效\""},
        {26, "Warning: \"Tollis.exe ShellExecute failed:发生共享错误\""},
        {27, "Warning: \"Tollis.exe ShellExecute failed:文件名不完全或无效\""},
        {28, "Warning: \"Tollis.exe ShellExecute failed:超时\""},
        {29, "Warning: \"Tollis.exe ShellExecute failed:DDE事务失败\""},
        {30, "Warning: \"Tollis.exe ShellExecute failed:正在处理其它DDE而不能完成该DDE\""},
        {31, "Warning: \"Tollis.exe ShellExecute failed:没有相关联的应用程序\""},
        {5, "Warning: \"Tollis.exe ShellExecute failed:未知\""},
        {32, "Warning: \"Tollis.exe ShellExecute failed:未知\""},
        {1, "Warning: \"Tollis.exe ShellExecute failed:未知\""},
        {-1, "Warning: \"Tollis.exe ShellExecute failed:未知\""},
    };
    QStringList expected;
    for (const auto& c : cases) {
        brevik::logShellExecuteResult("Tollis.exe", c.result);
        expected << c.line;
    }
    EXPECT_EQ(logLines(), expected);
}

TEST_F(TrayDaemon, ExitEntryTellsEachRunningProgramToQuitInOrderThenQuits) {
    // quit goes to the main client, the repair tool and the launcher in that order, each recorded
    // as sent or nobody, and only then does the quit callback run. The stale case puts a plain
    // file at the main client's name in the temp folder; it must count as nobody and leave no log
    // line.
    struct Case {
        const char* what;
        bool mainClient, repairTool, launcher;
        bool staleMainClient; // the main client died and left its socket file
    };
    const Case cases[] = {
        {"all three run", true, true, true, false},
        {"none runs", false, false, false, false},
        {"only the launcher runs", false, false, true, false},
        {"only the repair tool runs", false, true, false, false},
        {"a dead main client's socket file", false, false, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        calls_.clear();
        QFile::remove(daemonLogPath(logFolder_));
        // Removed at the end of each case, so later cases start without the file.
        const QString stalePath = QDir::tempPath() + "/" + nimbo::kMainClientServerName;
        if (c.staleMainClient) {
            QFile stale(stalePath);
            ASSERT_TRUE(stale.open(QIODevice::WriteOnly));
        }

        // The listeners and spies live for one loop turn only, which frees the names before the
        // next case.
        std::vector<std::unique_ptr<SingleInstance>> programs;
        std::vector<std::unique_ptr<QSignalSpy>> spies;
        const std::pair<bool, QString> wanted[] = {{c.mainClient, nimbo::kMainClientServerName},
                                                   {c.repairTool, nimbo::kRepairServerName},
                                                   {c.launcher, nimbo::kLauncherServerName}};
        QStringList expected;
        for (const auto& [runs, name] : wanted) {
            expected << "quit -> " + name + (runs ? ": sent" : ": nobody");
            if (!runs)
                continue;
            programs.push_back(std::make_unique<SingleInstance>(name, QStringList{}));
            ASSERT_TRUE(programs.back()->listening());
            spies.push_back(std::make_unique<QSignalSpy>(programs.back().get(), &SingleInstance::messageReceived));
        }
        // The callback's quit comes last, after all three messages.
        expected << "quit";

        RecordingTray tray(environment(), &calls_);
        tray.menu()->actions().at(2)->trigger();
        EXPECT_EQ(calls_, expected);
        for (auto& spy : spies) {
            ASSERT_TRUE(waitForCount(*spy, 1));
            EXPECT_EQ(spy->at(0).at(0).toString(), "quit");
        }
        EXPECT_TRUE(log().isEmpty()) << "a program that does not answer is skipped silently";
        QFile::remove(stalePath);
    }
}

namespace {

// Listeners of another user (nobody) at the programs' names, in a temporary folder
// open to every user as /tmp is: none of them is one of the client's programs.
class TrayDaemonBesideAnotherUser : public TrayDaemon {
protected:
    void SetUp() override {
        // The base SetUp runs first, so the base TearDown always has something to undo. Without
        // root the test is skipped before TMPDIR changes, and tempChanged_ makes TearDown restore
        // TMPDIR only once it was set.
        TrayDaemon::SetUp();
        if (geteuid() != 0)
            GTEST_SKIP() << "needs root to listen as another user";
        ASSERT_FALSE(shared_.path().empty());
        oldTemp_ = qgetenv("TMPDIR");
        // With TMPDIR pointing at the shared folder, the programs' server names resolve there,
        // where the other user's listeners sit.
        qputenv("TMPDIR", QByteArray::fromStdString(shared_.path()));
        tempChanged_ = true;
    }
    void TearDown() override {
        if (tempChanged_)
            qputenv("TMPDIR", oldTemp_);
        TrayDaemon::TearDown();
    }
    std::unique_ptr<testsupport::ForeignListener> otherUserListensAt(const QString& name) {
        return std::make_unique<testsupport::ForeignListener>(fullName(name).toStdString());
    }
    // Where a server name resolves in the shared folder; it is also the path the refusal warning
    // names.
    QString fullName(const QString& name) const { return QString::fromStdString(shared_.path()) + "/" + name; }
    QString refusal(const QString& name, const QString& message) const {
        // The exact warning logged when a name's listener belongs to uid 65534; the message is
        // quoted and not sent.
        return "Warning: [Brevik]: the local server " + fullName(name) +
               " is held by a process of another user (uid 65534), which is not one of the client's programs; \"" +
               message + "\" is not sent";
    }

    testsupport::SharedTempFolder shared_;
    QByteArray oldTemp_;
    bool tempChanged_ = false;
};

} // namespace

TEST_F(TrayDaemonBesideAnotherUser, ShowEntryWritesNothingToItAndStartsTheMainClient) {
    putStandin("Quillon5g");
    // The other user's listener does not count as the main client. So the show message is refused
    // in the log and recorded as nobody, Quillon5g is started, and the socket file stays.
    auto other = otherUserListensAt(nimbo::kMainClientServerName);
    ASSERT_TRUE(other->listening());
    RecordingTray tray(environment(), &calls_);
    tray.menu()->actions().at(0)->trigger();

    EXPECT_EQ(calls_, QStringList{kShowToMain + ": nobody"});
    // told waits at most waitBoundMs for what the listener saw; "+" is its report for a connection
    // over which nothing was written.
    EXPECT_EQ(other->told(testsupport::waitBoundMs()), "+") << "it connected, looked, and wrote nothing";
    const auto args = standinArguments(record_, "Quillon5g");
    ASSERT_TRUE(args.has_value()) << "this user's main client does not run, so it is started";
    EXPECT_EQ(logLines(),
              (QStringList{refusal(nimbo::kMainClientServerName, "showMainWindow"),
                           "Info: start without elevation (runas has no counterpart here): " + folder_ + "/Quillon5g",
                           "Info: \"Quillon5g.exe ShellExecute success!\""}));
    EXPECT_TRUE(QFileInfo::exists(fullName(nimbo::kMainClientServerName))) << "the other user's name is left alone";
}

TEST_F(TrayDaemonBesideAnotherUser, ExitEntryWritesNothingToThemAndSaysWhy) {
    const QString names[] = {nimbo::kMainClientServerName, nimbo::kRepairServerName, nimbo::kLauncherServerName};
    std::vector<std::unique_ptr<testsupport::ForeignListener>> others;
    QStringList expectedCalls, expectedLog;
    // Every program name is held by another user, so each quit is refused and logged in the same
    // order, and the callback's quit still comes last.
    for (const QString& name : names) {
        others.push_back(otherUserListensAt(name));
        ASSERT_TRUE(others.back()->listening());
        expectedCalls << "quit -> " + name + ": nobody";
        expectedLog << refusal(name, "quit");
    }
    expectedCalls << "quit";

    RecordingTray tray(environment(), &calls_);
    tray.menu()->actions().at(2)->trigger();
    EXPECT_EQ(calls_, expectedCalls);
    for (auto& other : others)
        EXPECT_EQ(other->told(testsupport::waitBoundMs()), "+") << "it connected, looked, and wrote nothing";
    EXPECT_EQ(logLines(), expectedLog);
}
