/*
 * Runs the built Brevik tray daemon as its own process from a private program folder, with
 * recording copies named Quillon5g and Tollis beside it, and drives it through a test tray that
 * docks its icon and replays clicks, keys and hovers. SetUp builds the folders and the environment
 * every start inherits: a record folder, a config folder of its own and no desktop bus. Each test
 * then starts the process and checks up to four things. These are what it sent to SingleInstance
 * listeners holding the client programs' names, what arguments the recording copies were started
 * with, the day's log under the config folder, and whether the process ended.
 */
#include "daemon_test_support.h"
#include "test_tray_client.h"
#include "platform/product_version.h"
#include "program_names.h"
#include "single_application.h"
#include "standin_record.h"

#include "support/qt_wait.h"
#include "support/temp_dir.h"

#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

namespace {

// A program folder of its own: the tray daemon with recording stand-ins for the
// main client and the repair tool.
class BrevikProgram : public ::testing::Test {
protected:
    // The three folder paths are taken first because every copy and environment entry below is
    // built from them; a fresh TempDir means no copy target exists yet.
    void SetUp() override {
        folder_ = pathOf(programDir_);
        record_ = pathOf(recordDir_);
        config_ = pathOf(configDir_);
        // Brevik starts Quillon5g and Tollis from its own folder, so the recording program is
        // copied under both names right next to it.
        ASSERT_TRUE(QFile::copy(BREVIK_PROGRAM, folder_ + "/Brevik"));
        ASSERT_TRUE(QFile::copy(STANDIN_PROGRAM, folder_ + "/Quillon5g"));
        ASSERT_TRUE(QFile::copy(STANDIN_PROGRAM, folder_ + "/Tollis"));
        // Sets owner read, write and execute on each copy so it can be started whatever
        // permissions the copy kept.
        for (const char* name : {"/Brevik", "/Quillon5g", "/Tollis"})
            QFile::setPermissions(folder_ + name, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        // The daemon's own output goes into the test's output; the help test switches to separate
        // channels to read it.
        process_.setProcessChannelMode(QProcess::ForwardedChannels);
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // Programs the daemon starts inherit this variable, and the recording copies write their
        // arguments into that folder, where standinArguments reads them.
        env.insert("NIMBO_RECORD_DIR", record_);
        // A configuration folder, and so a log folder, for this test alone.
        env.insert("XDG_CONFIG_HOME", config_);
        // The icon goes to the X tray, not to a desktop bus.
        env.remove("DBUS_SESSION_BUS_ADDRESS");
        process_.setProcessEnvironment(env);
        process_.setWorkingDirectory(record_);
        // The test tray runs before Brevik starts so the icon has somewhere to dock; the test
        // without a tray stops it afterwards.
        ASSERT_TRUE(tray_.start());
    }
    void TearDown() override {
        // A daemon still running is killed and waited for, so it has ended before the fixture's
        // folders are removed with the fixture.
        if (process_.state() != QProcess::NotRunning) {
            process_.kill();
            process_.waitForFinished();
        }
    }
    // Started as the launcher starts it: one empty argument.
    void startBrevik() { process_.start(folder_ + "/Brevik", QStringList{QString()}); }
    // True once the test tray reports that the icon docked; false when waitFor gives up first.
    bool startDocked() {
        startBrevik();
        return tray_.waitFor("docked");
    }
    // Polls with events running, so QProcess can see the exit; false when the process is still
    // running at the end of the wait.
    bool waitForEnd() {
        return testsupport::waitUntilWithEvents([&] { return process_.state() == QProcess::NotRunning; });
    }
    // The log sits in the Quillon5g subfolder of the config folder, named for Brevik and today's
    // date; its text is empty while nothing was logged.
    QString log() const { return daemonLogText(config_ + "/Quillon5g"); }

    testsupport::TempDir programDir_;
    testsupport::TempDir recordDir_;
    testsupport::TempDir configDir_;
    QString folder_;
    QString record_;
    QString config_;
    TestTray tray_;
    QProcess process_;
};

} // namespace

TEST_F(BrevikProgram, CarriesTheProductVersion) {
    // Reads the version from the copied executable file itself, not from a running process.
    EXPECT_EQ(platform::productVersion((folder_ + "/Brevik").toStdString()), "1.2.7.05");
}

TEST_F(BrevikProgram, SecondInstanceEndsWithoutEffect) {
    // This listener holds the daemon's own server name before Brevik starts, so Brevik finds an
    // instance already there and must end with code 0.
    SingleInstance first(nimbo::kDaemonServerName, {});
    ASSERT_TRUE(first.listening());
    QSignalSpy received(&first, &SingleInstance::messageReceived);

    startBrevik();
    ASSERT_TRUE(waitForEnd());
    EXPECT_EQ(process_.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(process_.exitCode(), 0);
    // The first instance drops a silent connection after its read wait.
    received.wait(1500);
    EXPECT_EQ(received.size(), 0) << "a second tray daemon writes nothing";
    EXPECT_FALSE(tray_.reported("docked")) << "and shows no icon";
    EXPECT_TRUE(log().isEmpty()) << "and logs nothing";
}

TEST_F(BrevikProgram, AskedForHelpItPrintsItsUsageAndEnds) {
    // No display either: the answer needs none.
    QProcessEnvironment env = process_.processEnvironment();
    env.remove("DISPLAY");
    env.remove("WAYLAND_DISPLAY");
    process_.setProcessEnvironment(env);
    process_.setProcessChannelMode(QProcess::SeparateChannels);
    // Both spellings reuse one process object in turn; each run must end on its own, since
    // waitForEnd is false while it stays as a daemon.
    for (const char* option : {"--help", "-h"}) {
        SCOPED_TRACE(option);
        process_.start(folder_ + "/Brevik", QStringList{option});
        ASSERT_TRUE(waitForEnd()) << "it does not stay as a tray daemon";
        EXPECT_EQ(process_.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(process_.exitCode(), 0);
        EXPECT_TRUE(process_.readAllStandardOutput().startsWith("usage: Brevik\n"));
        EXPECT_TRUE(process_.readAllStandardError().isEmpty());
    }
    EXPECT_FALSE(tray_.reported("docked"));
    EXPECT_TRUE(log().isEmpty()) << "no daemon ran";
}

TEST_F(BrevikProgram, WithoutASystemTrayItSaysSoInItsLog) {
    // With the test tray stopped there is no system tray to dock into.
    tray_.stop();
    startBrevik();
    const QString line = "Warning: [Brevik]: no system tray; the icon cannot be shown";
    testsupport::waitUntilWithEvents([&] { return log().contains(line); });
    // Counts the line so a warning repeated while the daemon keeps running would show.
    EXPECT_EQ(log().count(line), 1) << log().toStdString();
    EXPECT_EQ(process_.state(), QProcess::Running) << "it stays, for a tray that comes later";
}

TEST_F(BrevikProgram, WithATrayItLogsNoComplaint) {
    ASSERT_TRUE(startDocked());
    EXPECT_FALSE(log().contains("no system tray")) << log().toStdString();
}

TEST_F(BrevikProgram, ClickWithTheMainClientRunningRaisesItAndStartsNothing) {
    SingleInstance mainClient(nimbo::kMainClientServerName, {});
    ASSERT_TRUE(mainClient.listening());
    QSignalSpy received(&mainClient, &SingleInstance::messageReceived);
    ASSERT_TRUE(startDocked());

    ASSERT_TRUE(tray_.run("click 1"));
    ASSERT_TRUE(waitForCount(received, 1));
    EXPECT_EQ(received.at(0).at(0).toString(), "showMainWindow");
    // A further 1.5 s wait, so a second, unwanted message would be counted.
    received.wait(1500);
    EXPECT_EQ(received.size(), 1) << "one click, one message";
    EXPECT_FALSE(QFile::exists(record_ + "/Quillon5g.args"));
    EXPECT_FALSE(log().contains("ShellExecute")) << log().toStdString();
    EXPECT_EQ(process_.state(), QProcess::Running);
}

TEST_F(BrevikProgram, DoubleClickWithTheMainClientRunningRaisesItAndStartsNothing) {
    SingleInstance mainClient(nimbo::kMainClientServerName, {});
    ASSERT_TRUE(mainClient.listening());
    QSignalSpy received(&mainClient, &SingleInstance::messageReceived);
    ASSERT_TRUE(startDocked());

    ASSERT_TRUE(tray_.run("double"));
    // The first press is a click, the second a double click: two raises.
    ASSERT_TRUE(waitForCount(received, 2));
    received.wait(1500);
    ASSERT_EQ(received.size(), 2);
    for (const auto& message : received)
        EXPECT_EQ(message.at(0).toString(), "showMainWindow");
    EXPECT_FALSE(QFile::exists(record_ + "/Quillon5g.args"));
    EXPECT_FALSE(log().contains("ShellExecute")) << log().toStdString();
}

TEST_F(BrevikProgram, ClickWithoutTheMainClientStartsIt) {
    // No listener holds the main client's name, so the click's message finds nobody and Brevik
    // starts Quillon5g from its folder with no parameters.
    ASSERT_TRUE(startDocked());
    ASSERT_TRUE(tray_.run("click 1"));
    const auto args = standinArguments(record_, "Quillon5g");
    ASSERT_TRUE(args.has_value());
    EXPECT_TRUE(args->isEmpty()) << "no parameters";

    // The log lines come after the start, so the wait is for them; each line ends in CRLF.
    testsupport::waitUntilWithEvents([&] { return log().contains("ShellExecute"); });
    const QString text = log();
    EXPECT_TRUE(
        text.contains("] Info: start without elevation (runas has no counterpart here): " + folder_ + "/Quillon5g\r\n"))
        << text.toStdString();
    EXPECT_TRUE(text.contains("] Info: \"Quillon5g.exe ShellExecute success!\"\r\n")) << text.toStdString();
}

TEST_F(BrevikProgram, MenuEntriesFromTheKeyboard) {
    SingleInstance mainClient(nimbo::kMainClientServerName, {});
    ASSERT_TRUE(mainClient.listening());
    QSignalSpy received(&mainClient, &SingleInstance::messageReceived);
    ASSERT_TRUE(startDocked());

    // A right click opens the menu; the first entry raises the main client.
    for (const char* step : {"click 3", "waitmenu", "key Down", "key Return"})
        ASSERT_TRUE(tray_.run(step)) << step;
    ASSERT_TRUE(waitForCount(received, 1));
    EXPECT_EQ(received.at(0).at(0).toString(), "showMainWindow");

    // The second starts the repair tool in repair mode. The pointer comes back to the
    // icon and rests there first, as a user's does: a right click that lands while the
    // first menu is still being taken down opens nothing.
    for (const char* step : {"hover", "click 3", "waitmenu", "key Down", "key Down", "key Return"})
        ASSERT_TRUE(tray_.run(step)) << step;
    const auto args = standinArguments(record_, "Tollis");
    ASSERT_TRUE(args.has_value());
    EXPECT_EQ(*args, (QStringList{"Tollis", "repair"}));
    // Still one message: neither the second right click nor the repair entry messages the main
    // client.
    EXPECT_EQ(received.size(), 1) << "the right click itself raises nothing";
}

TEST_F(BrevikProgram, ExitEntryTellsTheClientsProgramsToQuitAndEnds) {
    SingleInstance mainClient(nimbo::kMainClientServerName, {});
    SingleInstance repairTool(nimbo::kRepairServerName, {});
    SingleInstance launcher(nimbo::kLauncherServerName, {});
    QSignalSpy toMain(&mainClient, &SingleInstance::messageReceived);
    QSignalSpy toRepair(&repairTool, &SingleInstance::messageReceived);
    QSignalSpy toLauncher(&launcher, &SingleInstance::messageReceived);
    ASSERT_TRUE(startDocked());

    // Up from the freshly opened menu lands on its last entry, the exit entry.
    for (const char* step : {"click 3", "waitmenu", "key Up", "key Return"})
        ASSERT_TRUE(tray_.run(step)) << step;
    // All three listeners must receive quit, each checked in turn, before the process is expected
    // to end.
    for (QSignalSpy* spy : {&toMain, &toRepair, &toLauncher}) {
        ASSERT_TRUE(waitForCount(*spy, 1));
        EXPECT_EQ(spy->at(0).at(0).toString(), "quit");
    }
    ASSERT_TRUE(waitForEnd());
    EXPECT_EQ(process_.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(process_.exitCode(), 0);
    EXPECT_TRUE(tray_.waitFor("undocked")) << "the icon leaves the tray";
}

TEST_F(BrevikProgram, ExitEntryWithNothingElseRunningEnds) {
    ASSERT_TRUE(startDocked());
    // With no listeners every quit finds nobody; the empty log shows that unanswered messages are
    // not logged.
    for (const char* step : {"click 3", "waitmenu", "key Up", "key Return"})
        ASSERT_TRUE(tray_.run(step)) << step;
    ASSERT_TRUE(waitForEnd());
    EXPECT_EQ(process_.exitCode(), 0);
    EXPECT_TRUE(log().isEmpty()) << log().toStdString();
}
