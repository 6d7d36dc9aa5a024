/*
 * Runs the launcher program as a child process in a temporary folder of its own, beside copies of
 * Brevik and Quillon5g that note the arguments they are started with in the record folder. The
 * fixture lays out the folder and the environment, then each test starts the launcher and waits
 * for it to end before it reads what was recorded, the log and the terminal output. The cases
 * cover a plain run, a run without arguments, help, a second instance, a single-instance name held
 * by another user, a quit sent while starting, and the terminal's account of a road that led
 * nowhere.
 */
#include "platform/product_version.h"
#include "program_names.h"
#include "single_application.h"
#include "standin_record.h"

#include "support/foreign_listener.h"
#include "support/qt_wait.h"
#include "support/temp_dir.h"

#include <QDate>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocalSocket>
#include <QProcess>
#include <QRegularExpression>
#include <QSettings>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTest>

#include <gtest/gtest.h>
#include <unistd.h>

namespace {

// A program folder of its own: the launcher and the two recording stand-ins.
class LauncherProgram : public ::testing::Test {
protected:
    // The copies are given owner read, write and execute rights alone, so they can be run from the
    // folder.
    void SetUp() override {
        folder_ = QString::fromStdString(programDir_.path().string());
        record_ = QString::fromStdString(recordDir_.path().string());
        ASSERT_TRUE(QFile::copy(LAUNCHER_PROGRAM, folder_ + "/launcher"));
        ASSERT_TRUE(QFile::copy(STANDIN_BREVIK, folder_ + "/Brevik"));
        ASSERT_TRUE(QFile::copy(STANDIN_QUILLON, folder_ + "/Quillon5g"));
        for (const char* name : {"/launcher", "/Brevik", "/Quillon5g"})
            QFile::setPermissions(folder_ + name, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        // The operator's configuration without an update address: the road checks
        // nothing, asks no one, and starts the installed client.
        ASSERT_TRUE(QDir().mkpath(folder_ + "/Config"));
        // The configuration has only a Security section and no Login/Check_Update, so these runs
        // never ask an update service.
        QFile config(folder_ + "/Config/QuillonConfig.ini");
        ASSERT_TRUE(config.open(QIODevice::WriteOnly));
        config.write("[Security]\nStoredValueMask=0x2B\n");
        config.close();
        // The launcher's output goes to this test's terminal; a test that reads stdout or stderr
        // switches to SeparateChannels before it starts the launcher.
        process_.setProcessChannelMode(QProcess::ForwardedChannels);
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // The recording programs find the record folder through this variable, and
        // standinArguments reads it back from the same folder.
        env.insert("NIMBO_RECORD_DIR", record_);
        process_.setProcessEnvironment(env);
        process_.setWorkingDirectory(record_);
    }
    // A launcher still running after a failed assertion is killed and reaped here, so it does not
    // outlive the test.
    void TearDown() override {
        if (process_.state() != QProcess::NotRunning) {
            process_.kill();
            process_.waitForFinished();
        }
    }
    void startLauncher(const QStringList& args) { process_.start(folder_ + "/launcher", args); }
    // Waits for the launcher's end while this process's own event loop runs; the
    // road's two 1 s pauses run on the wall clock.
    bool waitForEnd() {
        // The bound adds 2 s to cover the road's two 1 s pauses; it returns false on time-out, and
        // the callers assert on it.
        return testsupport::waitUntilWithEvents([&] { return process_.state() == QProcess::NotRunning; },
                                                testsupport::waitBound() + std::chrono::seconds(2));
    }

    testsupport::TempDir programDir_;
    testsupport::TempDir recordDir_;
    QString folder_;
    QString record_;
    QProcess process_;
};

} // namespace

TEST_F(LauncherProgram, StartsTheTrayDaemonAndTheMainClientThenEnds) {
    // This version of the copied launcher is the one the log line below must name.
    EXPECT_EQ(platform::productVersion((folder_ + "/launcher").toStdString()), "1.2.7.05");
    startLauncher({"g77"});
    ASSERT_TRUE(waitForEnd());
    EXPECT_EQ(process_.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(process_.exitCode(), 0);

    const auto daemon = standinArguments(record_, "Brevik");
    ASSERT_TRUE(daemon.has_value());
    // The daemon gets exactly one argument, an empty string: QStringList{QString()} has size 1.
    EXPECT_EQ(*daemon, QStringList{QString()}) << "one empty argument";
    const auto client = standinArguments(record_, "Quillon5g");
    ASSERT_TRUE(client.has_value());
    // updateInfo= is empty because no update was checked, and the game id is the launcher's first
    // argument.
    EXPECT_EQ(*client, (QStringList{"launcher", "0", "updateInfo=", "gameidFromLauncher=g77"}));

    // The log says what the launcher did, in the shared log folder.
    const QString log = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
                        "/Quillon5g/log/launcher_" + QDate::currentDate().toString("yyyy-MM-dd") + ".log";
    QFile file(log);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << log.toStdString();
    const QString text = QString::fromUtf8(file.readAll());
    EXPECT_TRUE(text.contains("] Info: [Launcher]:Launcher_1.2.7.05\r\n")) << text.toStdString();
    // The end message carries its own line feed before the log's \r\n line end.
    EXPECT_TRUE(text.contains("] Info: [Launcher]:Launcher_End\n\r\n"));
    // The launcher writes 500 as Log/Log into pref.ini, and at that level lines marked Debug are
    // left out.
    EXPECT_FALSE(text.contains("Debug:")) << "the default threshold leaves debug lines out";

    const QString pref = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation) + "/Mirel/pref.ini";
    EXPECT_EQ(QSettings(pref, QSettings::IniFormat).value("Log/Log").toString(), "500");
}

TEST_F(LauncherProgram, WithoutArgumentsTheGameIdIsEmpty) {
    startLauncher({});
    ASSERT_TRUE(waitForEnd());
    EXPECT_EQ(process_.exitCode(), 0);
    const auto client = standinArguments(record_, "Quillon5g");
    ASSERT_TRUE(client.has_value());
    // QStringList::value gives an empty string past the end, so a short argument list fails this
    // comparison without going out of range.
    EXPECT_EQ(client->value(3), "gameidFromLauncher=");
}

// Help is answered and nothing is started: no tray daemon, no client with "--help"
// for its game.
TEST_F(LauncherProgram, HelpIsNotTakenForAGameId) {
    // Both spellings run against the same process_ object; each one is started anew after the last
    // has ended.
    for (const char* flag : {"--help", "-h"}) {
        SCOPED_TRACE(flag);
        process_.setProcessChannelMode(QProcess::SeparateChannels);
        startLauncher({flag});
        ASSERT_TRUE(waitForEnd());
        EXPECT_EQ(process_.exitCode(), 0);
        EXPECT_TRUE(QString::fromLocal8Bit(process_.readAllStandardOutput()).startsWith("usage: launcher [GAME_ID]"));
        // The first check waits 300 ms for a late daemon record, so the second can look at once
        // with a zero wait.
        EXPECT_FALSE(standinArguments(record_, "Brevik", std::chrono::milliseconds(300)).has_value());
        EXPECT_FALSE(standinArguments(record_, "Quillon5g", std::chrono::milliseconds(0)).has_value());
    }
}

TEST_F(LauncherProgram, SecondLauncherRaisesTheFirstAndEnds) {
    // This test takes the launcher's single-instance name first, so the started launcher finds an
    // instance already running.
    SingleInstance first(nimbo::kLauncherServerName, {});
    ASSERT_TRUE(first.listening());
    QSignalSpy received(&first, &SingleInstance::messageReceived);

    // The extra argument is ignored; only "showMainWindow" is expected over the name.
    startLauncher({"g1", "extra"});
    ASSERT_TRUE(received.wait(testsupport::waitBoundMs()));
    EXPECT_EQ(received.at(0).at(0).toString(), "showMainWindow");
    ASSERT_TRUE(waitForEnd());
    EXPECT_EQ(process_.exitCode(), 0);
    // The pause gives a wrongly started program time to write its .args file before its absence is
    // checked.
    QTest::qWait(300);
    EXPECT_FALSE(QFile::exists(record_ + "/Brevik.args")) << "no second tray daemon";
    EXPECT_FALSE(QFile::exists(record_ + "/Quillon5g.args"));
}

TEST_F(LauncherProgram, AListenerOfAnotherUserIsNotTakenForItsOwnRunningInstance) {
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to listen as another user";
    // The temporary folder, where names without a folder live, open to every user.
    testsupport::SharedTempFolder sharedFolder;
    ASSERT_FALSE(sharedFolder.path().empty());
    const QString shared = QString::fromStdString(sharedFolder.path());
    // The listener holds the name's socket file in the shared folder as another user, and reports
    // what a client did once it connected.
    testsupport::ForeignListener other((shared + "/" + nimbo::kLauncherServerName).toStdString());
    ASSERT_TRUE(other.listening());

    QProcessEnvironment env = process_.processEnvironment();
    // Local socket names without a folder are placed in Qt's temporary path, which follows TMPDIR,
    // so the launcher looks for its name in the shared folder.
    env.insert("TMPDIR", shared);
    process_.setProcessEnvironment(env);
    process_.setProcessChannelMode(QProcess::SeparateChannels);
    startLauncher({"g5"});
    ASSERT_TRUE(waitForEnd());
    EXPECT_EQ(process_.exitCode(), 0);

    const QString said = QString::fromLocal8Bit(process_.readAllStandardError());
    EXPECT_TRUE(said.contains("launcher: the single-instance name " + shared + "/" + nimbo::kLauncherServerName +
                              " is held by a process of another user (uid 65534), which is not taken for a running "
                              "instance of this program; this one runs without a single-instance guard\n"))
        << said.toStdString();
    // "+" means a client connected and sent no bytes.
    EXPECT_EQ(other.told(testsupport::waitBoundMs()), "+") << "it connected, looked, and wrote nothing";
    // It went on as the first launcher: tray daemon and main client started.
    EXPECT_TRUE(standinArguments(record_, "Brevik").has_value());
    const auto client = standinArguments(record_, "Quillon5g");
    ASSERT_TRUE(client.has_value());
    EXPECT_EQ(client->value(3), "gameidFromLauncher=g5");
    EXPECT_TRUE(QFileInfo(shared + "/" + nimbo::kLauncherServerName).exists()) << "the other user's name is left alone";
}

TEST_F(LauncherProgram, QuitWhileStartingEndsWithoutACrash) {
    startLauncher({"g9"});
    // The tray daemon is started once the launcher holds its name.
    ASSERT_TRUE(standinArguments(record_, "Brevik").has_value());
    QLocalSocket socket;
    // Connection attempts of up to 100 ms each are repeated until one succeeds or the wait bound
    // runs out; the assertion after it catches the time-out.
    testsupport::waitUntilWithEvents([&] {
        if (socket.state() == QLocalSocket::ConnectedState)
            return true;
        socket.connectToServer(nimbo::kLauncherServerName);
        return socket.waitForConnected(100);
    });
    ASSERT_EQ(socket.state(), QLocalSocket::ConnectedState);
    // "quit" is sent at whatever step the road has reached.
    socket.write("quit");
    ASSERT_TRUE(socket.waitForBytesWritten(testsupport::waitBoundMs()));
    socket.disconnectFromServer();

    // Wherever the road stood, no worker is destroyed while it runs (that would
    // abort the process).
    ASSERT_TRUE(waitForEnd());
    // An abort would give CrashExit, so this asserts a normal end with code 0.
    EXPECT_EQ(process_.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(process_.exitCode(), 0);
}

TEST_F(LauncherProgram, SaysOnTheTerminalWhyNothingFollowedAndWhereItsLogIs) {
    const QString log = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
                        "/Quillon5g/log/launcher_" + QDate::currentDate().toString("yyyy-MM-dd") + ".log";
    // The cases run in order on one folder: once a case removes Quillon5g, it stays removed for
    // the later cases.
    const QString noClient = "the main client " + folder_ + "/Quillon5g could not be started";
    const struct {
        const char* name;
        const char* checkAddress; // nullptr: none configured
        bool clientInstalled;
        QStringList said;
        QStringList notSaid;
        int exitCode; // a road that failed at what it is for does not end with 0
    } cases[] = {
        {"no update service, client installed", nullptr, true, {"no update service is set"}, {noClient}, 0},
        {"no update service, no client",
         nullptr,
         false,
         {"no update service is set", noClient + ": reinstall the client, or repair it with \"Tollis Tollis repair\""},
         {},
         1},
        // Port 1 on this machine: nothing listens, the check fails at once.
        {"update service unreachable",
         "https://127.0.0.1:1/api/v2/cloud/pc/hall/check_version",
         false,
         {"the update check failed", "check the network and Login/Check_Update", noClient},
         {"no update service is set"},
         1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case edits the configuration SetUp wrote, setting or removing the update address,
        // and sync writes it out before the launcher reads it.
        QSettings config(folder_ + "/Config/QuillonConfig.ini", QSettings::IniFormat);
        if (c.checkAddress)
            config.setValue("Login/Check_Update", c.checkAddress);
        else
            config.remove("Login/Check_Update");
        config.sync();
        if (!c.clientInstalled)
            QFile::remove(folder_ + "/Quillon5g");
        // The old log is removed, so the existence check below shows that this run wrote the file
        // the message names.
        QFile::remove(log);

        process_.setProcessChannelMode(QProcess::SeparateChannels);
        startLauncher({});
        ASSERT_TRUE(waitForEnd());
        EXPECT_EQ(process_.exitCode(), c.exitCode);
        const QStringList lines = QString::fromLocal8Bit(process_.readAllStandardError()).split('\n');
        // Exactly one line beginning "launcher: " is allowed; other lines on stderr are ignored.
        const QStringList ours = lines.filter(QRegularExpression("^launcher: "));
        ASSERT_EQ(ours.size(), 1) << lines.join('\n').toStdString();
        const QString line = ours.first();
        for (const QString& text : c.said)
            EXPECT_TRUE(line.contains(text)) << line.toStdString();
        for (const QString& text : c.notSaid)
            EXPECT_FALSE(line.contains(text)) << line.toStdString();
        // Every case's line ends by naming the log path.
        EXPECT_TRUE(line.endsWith("; see the log " + log)) << line.toStdString();
        EXPECT_TRUE(QFile::exists(log)) << "the log named is the one written";
    }
}
