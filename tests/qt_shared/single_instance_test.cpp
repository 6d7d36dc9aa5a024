/*
 * Checks the one-instance-per-name mechanism by running single_instance_probe as a real second
 * process against a SingleInstance held by this test. The probe ends with 0 when someone answered
 * under the name and 1 when it became the first, so runProbe's code shows which side won, and -1
 * means the probe did not end in time. Forwarded text is watched with a QSignalSpy on
 * messageReceived. forwardedMessageFor holds the rule, per name, for which text is sent, and
 * localPeer reports which user is at the other end of a socket.
 */
#include "local_peer.h"
#include "program_names.h"
#include "single_application.h"
#include "support/time_bounds.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLocalServer>
#include <QProcess>
#include <QSignalSpy>

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>

namespace {

// Runs the probe as a second process and returns its exit code.
int runProbe(const QString& serverName, const QStringList& programArgs) {
    QProcess probe;
    // The probe's output goes straight to the test's own output, so its messages show up in a
    // failing run.
    probe.setProcessChannelMode(QProcess::ForwardedChannels);
    probe.start(QStringLiteral(SINGLE_INSTANCE_PROBE), QStringList{serverName} + programArgs);
    // -1 can never be one of the probe's own codes (0, 1 or 2).
    if (!probe.waitForFinished(testsupport::waitBoundMs()))
        return -1;
    return probe.exitCode();
}

struct ForwardCase {
    QString server;
    QStringList args; // the second process's arguments after the program
    bool sendsMessage;
    QString message;
};

} // namespace

TEST(SingleInstance, SecondProcessForwardsItsTextAndEnds) {
    // The launcher sends "showMainWindow" whatever its arguments. The main client appends its
    // first argument. The repair name sends its second argument and sends nothing when there is
    // none. The daemon name never sends.
    const ForwardCase cases[] = {
        {nimbo::kLauncherServerName, {}, true, "showMainWindow"},
        {nimbo::kLauncherServerName, {"game42", "more"}, true, "showMainWindow"},
        {nimbo::kMainClientServerName, {"x"}, true, "showMainWindowx"},
        {nimbo::kMainClientServerName, {}, true, "showMainWindow"},
        {nimbo::kRepairServerName, {"Tollis", "feedback"}, true, "feedback"},
        {nimbo::kRepairServerName, {"Tollis", "quit"}, true, "quit"},
        {nimbo::kRepairServerName, {"Tollis"}, false, {}},
        {nimbo::kDaemonServerName, {"anything"}, false, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.server.toStdString() + " " + c.args.join(' ').toStdString());
        // The first instance lives only for one loop pass, so its name is free again for the next
        // case.
        SingleInstance first(c.server, {QStringLiteral("first")});
        ASSERT_FALSE(first.alreadyRunning());
        ASSERT_TRUE(first.listening());
        QSignalSpy received(&first, &SingleInstance::messageReceived);

        EXPECT_EQ(runProbe(c.server, c.args), 0) << "the second process did not see the first";
        // The first instance drops a silent connection after its read wait.
        received.wait(c.sendsMessage ? 5000 : 1500);
        if (c.sendsMessage) {
            ASSERT_EQ(received.size(), 1);
            EXPECT_EQ(received.at(0).at(0).toString(), c.message);
        } else {
            EXPECT_EQ(received.size(), 0);
        }
    }
}

TEST(SingleInstance, FirstProcessUnderAFreeNameListens) {
    // Nothing here holds the launcher name, so the probe becomes first and ends with 1.
    EXPECT_EQ(runProbe(nimbo::kLauncherServerName, {}), 1);
    SingleInstance a(nimbo::kDaemonServerName, {});
    SingleInstance b(nimbo::kRepairServerName, {});
    EXPECT_TRUE(a.listening());
    EXPECT_TRUE(b.listening()) << "names are independent";
}

TEST(SingleInstance, StaleNameIsTakenOver) {
    // A leftover socket file of an instance that died: nobody answers on it.
    const QString path = QDir::tempPath() + QLatin1Char('/') + nimbo::kLauncherServerName;
    {
        QFile stale(path);
        ASSERT_TRUE(stale.open(QIODevice::WriteOnly));
    }
    SingleInstance instance(nimbo::kLauncherServerName, {});
    EXPECT_FALSE(instance.alreadyRunning());
    EXPECT_TRUE(instance.listening());
    // After the takeover, a second process finds this instance answering.
    EXPECT_EQ(runProbe(nimbo::kLauncherServerName, {}), 0);
}

TEST(SingleInstance, NameRuleForTheForwardedText) {
    const QStringList args{"prog", "one", "two"};
    // With the arguments prog, one and two: repair forwards the third item, the main client the
    // second, and the other names nothing.
    EXPECT_EQ(SingleInstance::forwardedMessageFor(nimbo::kRepairServerName, args), "two");
    EXPECT_EQ(SingleInstance::forwardedMessageFor(nimbo::kMainClientServerName, args), "one");
    EXPECT_EQ(SingleInstance::forwardedMessageFor(nimbo::kLauncherServerName, args), "");
    EXPECT_EQ(SingleInstance::forwardedMessageFor(nimbo::kDaemonServerName, args), "");
    // The same text differs only in case from a known name, so it gets no forwarded text.
    EXPECT_EQ(SingleInstance::forwardedMessageFor("kelvor_tarven_game_5g_repair_app", args), "")
        << "names compare case-sensitively";
}

TEST(SingleInstance, AnotherUserCannotReachTheServer) {
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to act as another user";
    SingleInstance first(nimbo::kLauncherServerName, {});
    ASSERT_TRUE(first.listening());
    QSignalSpy received(&first, &SingleInstance::messageReceived);
    const QByteArray path = QFile::encodeName(QDir::tempPath() + QLatin1Char('/') + nimbo::kLauncherServerName);

    const pid_t child = fork();
    if (child == 0) {
        // The child takes uid and gid 65534. If it cannot, it ends with 3, which the check below
        // reports as a failure.
        if (setgid(65534) != 0 || setuid(65534) != 0)
            _exit(3);
        const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::strncpy(addr.sun_path, path.constData(), sizeof(addr.sun_path) - 1);
        // A refused connection ends the child with 0, the expected result. If it connects, it
        // writes "quit" and ends with 1, and the spy must still see no message.
        if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0)
            _exit(0);
        const char text[] = "quit";
        (void)!write(fd, text, 4);
        _exit(1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "another user connected";
    received.wait(1500);
    EXPECT_EQ(received.size(), 0);
}

TEST(LocalPeer, ReportsThePeersUser) {
    int fds[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    // Both ends of a socketpair belong to this process, so the peer is the current user.
    EXPECT_EQ(nimbo::localPeerUid(fds[0]), getuid());
    EXPECT_TRUE(nimbo::localPeerIsSameUser(fds[1]));
    close(fds[0]);
    close(fds[1]);

    int pipeFds[2];
    ASSERT_EQ(pipe(pipeFds), 0);
    // A pipe carries no peer credentials, so the uid is empty and the same-user check is false, as
    // it is for the invalid descriptor -1.
    EXPECT_FALSE(nimbo::localPeerUid(pipeFds[0]).has_value()) << "a pipe has no peer credentials";
    EXPECT_FALSE(nimbo::localPeerIsSameUser(pipeFds[0]));
    close(pipeFds[0]);
    close(pipeFds[1]);
    EXPECT_FALSE(nimbo::localPeerIsSameUser(-1));
}
