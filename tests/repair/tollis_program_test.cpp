// The Tollis program itself: its command line, one instance, the forwarded modes.
#include "program_names.h"
#include "single_application.h"

#include "platform/product_version.h"
#include "repair_test_support.h"
#include "support/qt_wait.h"

#include <QDate>
#include <QLocalSocket>
#include <QSignalSpy>

#include <gtest/gtest.h>

using namespace repairtest;

namespace {

// Reads today's log of the Tollis program from "Quillon5g/log/Tollis_<yyyy-MM-dd>.log" under the
// generic config location. A missing or unreadable file gives an empty string, so the waits built
// on this function keep polling instead of failing at once.
QString logText() {
    QFile file(QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + "/Quillon5g/log/Tollis_" +
               QDate::currentDate().toString("yyyy-MM-dd") + ".log");
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

// Each test gets its own temporary folder holding a copy of the built program under the name
// "Tollis". Processes started through start() take environment_, so a test can change that
// environment before it starts anything.
class TollisProgram : public ::testing::Test {
protected:
    void SetUp() override {
        folder_ = qs(programDir_.path());
        // The copy goes into the fixture's new temporary folder. ASSERT ends the test here because
        // with no copy there is nothing to run.
        ASSERT_TRUE(QFile::copy(TOLLIS_PROGRAM, folder_ + "/Tollis"));
        // Sets the owner's read, write and execute bits on the copy so QProcess can start it from
        // the temporary folder.
        QFile::setPermissions(folder_ + "/Tollis", QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    // Returns a process that is started but not waited for. ForwardedChannels passes the child's
    // output through to the test's own terminal. Tests that must read standard error pass
    // SeparateChannels instead.
    std::unique_ptr<QProcess> start(const QStringList& args,
                                    QProcess::ProcessChannelMode channels = QProcess::ForwardedChannels) {
        auto process = std::make_unique<QProcess>();
        process->setProcessChannelMode(channels);
        process->setProcessEnvironment(environment_);
        process->start(folder_ + "/Tollis", args);
        return process;
    }
    // Polls with events processed until the process is NotRunning, because QProcess updates its
    // state through the event loop. Returns false when waitUntilWithEvents gives up.
    static bool ended(QProcess& process) {
        return waitUntilWithEvents([&] { return process.state() == QProcess::NotRunning; });
    }
    // True when some process accepts a connection on kRepairServerName within 200 ms. That means
    // an instance has taken the single-instance name.
    static bool nameTaken() {
        QLocalSocket probe;
        probe.connectToServer(nimbo::kRepairServerName);
        return probe.waitForConnected(200);
    }

    testsupport::TempDir programDir_;
    QString folder_;
    QProcessEnvironment environment_ = QProcessEnvironment::systemEnvironment();
};

TEST_F(TollisProgram, CarriesItsProductVersion) {
    EXPECT_EQ(platform::productVersion((folder_ + "/Tollis").toStdString()), "1.2.7.05");
}

// One second start: its arguments, the text the running instance should receive, and the exit code
// the second start should end with.
struct ForwardCase {
    QStringList args;
    const char* forwarded; // nullptr: nothing is written
    int exitCode;
};

// The test holds the server name itself, so every start here finds a running instance. The cases
// show that the mode is forwarded even when the first argument is not "Tollis", and that it is
// forwarded unchanged in case ("Repair"). A start with no mode forwards nothing and exits with 2.
TEST_F(TollisProgram, SecondStartForwardsItsModeBeforeLookingAtItsArgumentsAndEnds) {
    SingleInstance first(nimbo::kRepairServerName, {});
    ASSERT_TRUE(first.listening());
    const ForwardCase cases[] = {
        {{"Tollis", "feedback"}, "feedback", 0},
        {{"anything", "repair"}, "repair", 0},
        {{"Tollis", "quit"}, "quit", 0},
        {{"Tollis", "Repair"}, "Repair", 0},
        {{"Tollis"}, nullptr, 2}, // no mode: the start is told so
    };
    for (const ForwardCase& c : cases) {
        SCOPED_TRACE(c.args.join(' ').toStdString());
        // A new spy for each case, so messages from an earlier case are not counted.
        QSignalSpy received(&first, &SingleInstance::messageReceived);
        auto process = start(c.args);
        ASSERT_TRUE(ended(*process));
        EXPECT_EQ(process->exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(process->exitCode(), c.exitCode);
        if (c.forwarded) {
            // The message can arrive before the end of the process is noticed. The count is
            // therefore checked first, and the test waits only when nothing has arrived yet.
            ASSERT_TRUE(received.count() > 0 || received.wait(testsupport::waitBoundMs()));
            EXPECT_EQ(received.at(0).at(0).toString(), QString::fromUtf8(c.forwarded));
        } else {
            // Nothing should arrive, so the test gives a fixed 300 ms grace period and then
            // expects no message.
            QTest::qWait(300);
            EXPECT_EQ(received.count(), 0);
        }
    }
    // A start that forwards its mode must not open a window of its own. Opening one would log
    // "start in mode".
    EXPECT_FALSE(logText().contains("start in mode")) << "no second window was opened";
}

// No instance is running here. A default QProcess keeps stdout and stderr separate so both can be
// read. The expected texts are matched with contains, so a case may give only the start of the
// message.
TEST_F(TollisProgram, EndsAtOnceWithoutAWindowOnQuitOrAWrongCommandLine) {
    const struct {
        QStringList args;
        int exitCode;
        const char* said; // on standard output for help, else on standard error
        bool onStandardOutput;
    } cases[] = {
        {{"Tollis", "quit"}, 0, "", false},
        {{}, 2, "Tollis: no mode given\nusage: Tollis Tollis MODE\n", false},
        {{"Tollis"}, 2, "Tollis: no mode given\nusage: Tollis Tollis MODE\n", false},
        {{"repair"}, 2, "Tollis: the first argument must be \"Tollis\"\nusage:", false},
        {{"tollis", "repair"}, 2, "Tollis: the first argument must be \"Tollis\"\nusage:", false},
        {{"Brevik", "feedback"}, 2, "Tollis: the first argument must be \"Tollis\"\nusage:", false},
        {{"--help"}, 0, "usage: Tollis Tollis MODE\n", true},
        {{"Tollis", "-h"}, 0, "usage: Tollis Tollis MODE\n", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.join(' ').toStdString());
        QProcess process;
        process.start(folder_ + "/Tollis", c.args);
        ASSERT_TRUE(ended(process));
        EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(process.exitCode(), c.exitCode);
        const QString out = QString::fromUtf8(process.readAllStandardOutput());
        const QString err = QString::fromUtf8(process.readAllStandardError());
        // Help goes to standard output; errors, and the silent quit, go to standard error.
        const QString& said = c.onStandardOutput ? out : err;
        EXPECT_TRUE(said.contains(QString::fromUtf8(c.said))) << said.toStdString();
        // Every error and help text must name all three modes. The quit case is exempt: its
        // expected text is empty, and an empty string is always contained.
        if (c.exitCode != 0 || c.onStandardOutput) {
            EXPECT_TRUE(said.contains("repair") && said.contains("feedback") && said.contains("quit"))
                << "the modes are named: " << said.toStdString();
        }
        // When the expected text is on standard error, standard output must stay empty.
        if (!c.onStandardOutput) {
            EXPECT_TRUE(out.isEmpty()) << out.toStdString();
        }
    }
    EXPECT_FALSE(logText().contains("start in mode"));
}

// The first start runs in feedback mode and logs lines that end in CRLF. It then takes the server
// name and handles its own mode as a message too, so "message feedback" appears as well.
TEST_F(TollisProgram, RunsInItsModeFollowsForwardedModesAndClosesOnQuit) {
    auto first = start({"Tollis", "feedback"});
    ASSERT_TRUE(waitUntilWithEvents([] { return logText().contains("] Info: [Tollis]: start in mode feedback\r\n"); }))
        << logText().toStdString();
    ASSERT_TRUE(waitUntilWithEvents(nameTaken));
    EXPECT_TRUE(waitUntilWithEvents([] { return logText().contains("] Info: [Tollis]: message feedback\r\n"); }));

    auto second = start({"Tollis", "repair"});
    ASSERT_TRUE(ended(*second));
    EXPECT_EQ(second->exitCode(), 0);
    // Exactly one "message repair": the running instance receives it once, and the second start
    // does not handle it as its own start.
    EXPECT_TRUE(waitUntilWithEvents([] { return logText().count("[Tollis]: message repair") == 1; }));
    EXPECT_EQ(first->state(), QProcess::Running);

    auto third = start({"Tollis", "quit"});
    ASSERT_TRUE(ended(*third));
    ASSERT_TRUE(ended(*first)) << "the running instance closed its window and ended";
    EXPECT_EQ(first->exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(first->exitCode(), 0);
    EXPECT_TRUE(logText().contains("[Tollis]: window closed"));
    // Only the first start opened a window; the repair and quit starts only forwarded their modes.
    EXPECT_EQ(logText().count("start in mode"), 1);
}

// An unknown mode still starts a window, with the repair page, and names the mode on standard
// error. Reading standard error needs SeparateChannels.
TEST_F(TollisProgram, AnUnknownModeOpensTheRepairPageAndIsNamedOnTheTerminal) {
    auto first = start({"Tollis", "bogus"}, QProcess::SeparateChannels);
    ASSERT_TRUE(waitUntilWithEvents([] { return logText().contains("[Tollis]: start in mode bogus"); }));
    ASSERT_TRUE(waitUntilWithEvents(nameTaken));
    EXPECT_EQ(first->state(), QProcess::Running) << "the window stays open";
    QString said;
    // readAllStandardError drains the buffer, so each read is appended to what was read before
    // until the whole notice has arrived.
    EXPECT_TRUE(waitUntilWithEvents([&] {
        said += QString::fromUtf8(first->readAllStandardError());
        return said.contains("Tollis: unknown mode \"bogus\"; showing the repair page\nusage: Tollis Tollis MODE");
    })) << said.toStdString();

    // A second start forwards it all the same, and says the running one ignores it.
    auto second = start({"Tollis", "bogus"}, QProcess::SeparateChannels);
    ASSERT_TRUE(ended(*second));
    EXPECT_EQ(second->exitCode(), 0);
    said = QString::fromUtf8(second->readAllStandardError());
    EXPECT_TRUE(said.contains("Tollis: unknown mode \"bogus\"; the running Tollis ignores it\n")) << said.toStdString();
    EXPECT_TRUE(waitUntilWithEvents([] { return logText().contains("[Tollis]: message bogus"); }));

    // A known mode such as quit writes nothing prefixed with "Tollis:" to standard error.
    auto quit = start({"Tollis", "quit"}, QProcess::SeparateChannels);
    ASSERT_TRUE(ended(*quit));
    said = QString::fromUtf8(quit->readAllStandardError());
    EXPECT_FALSE(said.contains("Tollis:")) << said.toStdString();
    ASSERT_TRUE(ended(*first));
    EXPECT_EQ(first->exitCode(), 0);
}

// TMPDIR points the program at a fresh empty folder. After each mode is started and then quit,
// that folder, hidden entries included, must still be empty.
TEST_F(TollisProgram, AStartThatFetchesAndPacksNothingLeavesNothingInTheTemporaryFolder) {
    testsupport::TempDir temporary;
    const QString tmp = qs(temporary.path());
    environment_.insert("TMPDIR", tmp);
    for (const char* mode : {"repair", "feedback"}) {
        SCOPED_TRACE(mode);
        const QString started = "[Tollis]: start in mode " + QString::fromLatin1(mode);
        // The log already holds lines from earlier starts, such as the repair run in the first
        // loop pass. The wait therefore looks for one more "start in mode" line than before.
        const int before = logText().count(started);
        auto first = start({"Tollis", mode});
        ASSERT_TRUE(waitUntilWithEvents([&] { return logText().count(started) > before; }));
        auto quit = start({"Tollis", "quit"});
        ASSERT_TRUE(ended(*quit));
        ASSERT_TRUE(ended(*first));
        EXPECT_EQ(first->exitCode(), 0);
        EXPECT_EQ(QDir(tmp).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot),
                  QStringList{});
    }
}

} // namespace
