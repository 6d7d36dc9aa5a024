// The whole update road through the launcher program, in a temporary program
// folder with recording stand-ins, against the stand-in update service.
#include "device_fingerprint.h"
#include "document_config.h"
#include "launcher_road_fixture.h"
#include "platform/product_version.h"
#include "program_names.h"

#include <QDate>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocalSocket>
#include <QProcess>
#include <QSettings>
#include <QStandardPaths>
#include <QTest>

#include <gtest/gtest.h>

using updatetest::headerValue;
using updatetest::PackageKind;

TEST_F(LauncherRoad, FreshInstallAsksWithTheLaunchersVersionAndStartsTheClient) {
    // With "--upgrade 0" the service's answer calls for no upgrade, so the road goes from the
    // check straight to starting the installed client.
    startService({"--upgrade", "0"});
    runLauncher({"g77"});

    // checkRequest gives the service's record of the check as JSON; an empty object means the
    // launcher never asked.
    const QJsonObject request = checkRequest();
    ASSERT_FALSE(request.isEmpty()) << "the service was asked";
    EXPECT_EQ(request.value("method").toString(), "GET");
    EXPECT_EQ(request.value("path").toString(), "/api/v2/cloud/pc/hall/check_version");
    EXPECT_EQ(request.value("query").toString(), "client_id=8888110&os=3&vc=12705");
    // The "param" header repeats client_id and vc, led by an access_token that stays empty while
    // no token is stored.
    EXPECT_EQ(headerValue(request, "param"), "access_token=&client_id=8888110&vc=12705");
    EXPECT_EQ(headerValue(request, "Content-Type"), "application/json");

    // The client's arguments are "launcher", the area id (0 when the answer named none), the
    // answer's alert after "updateInfo=" and the game id given to the launcher.
    EXPECT_EQ(clientArguments(), (QStringList{"launcher", "0", "updateInfo=", "gameidFromLauncher=g77"}));
    EXPECT_FALSE(QFile::exists(folder_ + "/update.ini"));
    EXPECT_FALSE(QFile::exists(folder_ + "/Install.exe"));
    // Brevik.2 would be the record of a second start of the tray daemon; the 300 ms wait only
    // bounds this negative check.
    EXPECT_FALSE(standinArguments(record_, "Brevik.2", std::chrono::milliseconds(300)).has_value())
        << "the tray daemon is started once";
    EXPECT_TRUE(updatetest::nextRequest(*service_, "Install.exe", 300).isEmpty()) << "nothing downloaded";
}

TEST_F(LauncherRoad, InstalledVersionAndTokenGoIntoTheRequest) {
    startService({"--upgrade", "0"});
    QSettings registry(QSettings::IniFormat, QSettings::UserScope, "Orvesta", "Quillon5g");
    registry.setValue("MirelVersion", "1.2.8.01");
    registry.sync();
    // The stored token is keyed by the device fingerprint with its blanks removed, and the same
    // key clears it at the end of the case.
    const QString machine = nimbo::deviceFingerprint().remove(' ');
    // "+" is the mask character of the stored form: stored as the byte 0, it must not
    // end the token.
    ASSERT_TRUE(nimbo::SetDocumentConfig("Login/AToken", "tok+abc/123", machine));

    runLauncher({});
    const QJsonObject request = checkRequest();
    EXPECT_EQ(request.value("query").toString(), "client_id=8888110&os=3&vc=12801");
    // The token is percent-encoded inside the header's value: "+" becomes %2B and "/" becomes %2F,
    // so tok+abc/123 stays one access_token value.
    EXPECT_EQ(headerValue(request, "param"), "access_token=tok%2Babc%2F123&client_id=8888110&vc=12801");
    // Searching for abc/123 catches the token whether it was logged whole or without its tok+
    // head.
    EXPECT_FALSE(logText().contains("abc/123")) << "the token never reaches the log";
    // Removing the version sends later cases back to the installed client's own 1.2.7.05.
    registry.remove("MirelVersion");
    nimbo::SetDocumentConfig("Login/AToken", QString(), machine); // the other cases sign in as nobody
}

TEST_F(LauncherRoad, UpgradeIsDownloadedInstalledAndTheNewClientStarted) {
    // Area id 7 and the alert text of the answer reach the client after the install, as its second
    // and third arguments.
    startService({"--upgrade", "1", "--area-id", "7", "--alert", "新版本上线"});
    // linger keeps a main client and a tray daemon running from the program folder, and the road
    // must end both.
    QProcess* running = linger(folder_ + "/Quillon5g");
    QProcess* tray = linger(folder_ + "/Brevik");

    runLauncher({"g1"});
    QTRY_VERIFY_WITH_TIMEOUT(running->state() == QProcess::NotRunning,
                             testsupport::waitBoundMs()); // the running client was ended
    QTRY_VERIFY_WITH_TIMEOUT(tray->state() == QProcess::NotRunning, testsupport::waitBoundMs()); // and the tray daemon
    EXPECT_FALSE(updatetest::nextRequest(*service_, "/download/Install.exe").isEmpty());

    EXPECT_EQ(installedVersion(), "1.2.8.01");
    EXPECT_EQ(clientArguments(), (QStringList{"launcher", "7", "updateInfo=新版本上线", "gameidFromLauncher=g1"}));
    QSettings ini(folder_ + "/update.ini", QSettings::IniFormat);
    EXPECT_EQ(ini.value("update/new").toString(), "1.2.8.01");
    EXPECT_EQ(ini.value("update/old").toString(), "1.2.7.05");
    // readme.txt comes only from the package, and the downloaded Install.exe is gone once the
    // package is installed.
    EXPECT_TRUE(QFile::exists(folder_ + "/readme.txt"));
    EXPECT_FALSE(QFile::exists(folder_ + "/Install.exe"));
    EXPECT_TRUE(standinArguments(record_, "Brevik.2").has_value()) << "the tray daemon is started again";

    const QString log = logText();
    EXPECT_TRUE(log.contains("] Info: Update Success\r\n")) << log.toStdString();
}

TEST_F(LauncherRoad, NothingIsInstalledAfterAFault) {
    // Each case names the service's options, the kind of package it serves, a text the log must
    // hold and entries for the launcher's configuration.
    const struct Case {
        const char* name;
        QStringList options;
        PackageKind package;
        const char* logged;
        // DownloadMaxMegabytes 1 is a ceiling of 1 × 1024 × 1024 = 1048576 bytes, the number the
        // endless chunk case expects in its log; DownloadDeadlineSeconds 3 gives the trickle
        // case's "within 3 s".
        QMap<QString, QString> config;
    } cases[] = {
        {"package of the installed version", {}, PackageKind::Same, "Update faile", {}},
        // Hosts that would hold the road for as long as they liked, or fill the disk.
        {"host trickles a byte at a time",
         {"--download-fault", "trickle"},
         PackageKind::Newer,
         "download given up: not done within 3 s",
         {{"Update/DownloadDeadlineSeconds", "3"}}},
        // Without a length or chunks a cut could not be told from the end: refused at once.
        {"host floods without a length",
         {"--download-fault", "flood"},
         PackageKind::Newer,
         "download given up: neither a length nor chunks: its end could not be told from a cut",
         {}},
        {"host floods one endless chunk",
         {"--download-fault", "chunk"},
         PackageKind::Newer,
         "download given up: more than the ceiling of 1048576 bytes",
         {{"Update/DownloadMaxMegabytes", "1"}}},
        {"host announces more than the ceiling",
         {"--download-fault", "huge"},
         PackageKind::Newer,
         "download given up: announced 107374182400 bytes",
         {}},
        {"download cut short", {"--download-fault", "cut"}, PackageKind::Newer, "[DownloadService]", {}},
        {"wrong length announced", {"--download-fault", "long"}, PackageKind::Newer, "[DownloadService]", {}},
        {"shorter length announced", {"--download-fault", "short"}, PackageKind::Newer, "Update faile", {}},
        {"HTTP error page", {"--download-fault", "status404"}, PackageKind::Newer, "[DownloadService]", {}},
        {"plain-HTTP package address", {"--download-scheme", "http"}, PackageKind::Newer, "HTTPS only", {}},
        // Before the link case: the packages share a stage, and that one leaves its link.
        {"main client for another machine", {}, PackageKind::OtherMachine, "built for another machine", {}},
        {"main client whose loader is missing", {}, PackageKind::NoLoader, "program interpreter", {}},
        {"main client without program headers", {}, PackageKind::NoProgramHeaders, "without program headers", {}},
        {"main client with odd program header entries",
         {},
         PackageKind::OddHeaderEntrySize,
         "program header entries of 57 bytes",
         {}},
        {"main client needing a newer C library", {}, PackageKind::NewerLibcVersion, "GLIBC_2.99", {}},
        {"main client needing a library not installed",
         {},
         PackageKind::MissingLibrary,
         "libnimbo_client_extra.so",
         {}},
        {"archive with a link", {}, PackageKind::Link, "Update faile", {}},
        {"archive with a path out of Install", {}, PackageKind::OutsidePath, "Update faile", {}},
        {"main client without an execute bit", {}, PackageKind::NotExecutable, "cannot be run", {}},
    };
    // Every case asks for an upgrade with area id 3, and each still expects the installed client
    // started with "3", so the check's area id reaches the client even when the package is
    // refused.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QStringList options = c.options;
        options << "--upgrade"
                << "1"
                << "--area-id"
                << "3";
        startService(options, c.package, c.config);
        runLauncher({"g2"});
        EXPECT_EQ(installedVersion(), "1.2.7.05") << "the installed client stays";
        EXPECT_EQ(clientArguments(), (QStringList{"launcher", "3", "updateInfo=", "gameidFromLauncher=g2"}));
        EXPECT_FALSE(QFile::exists(folder_ + "/update.ini"));
        EXPECT_FALSE(QFile::exists(folder_ + "/Install.exe"));
        EXPECT_FALSE(QFileInfo::exists(folder_ + "/Install"));
        const QString log = logText();
        EXPECT_TRUE(log.contains(c.logged)) << log.toStdString();
        EXPECT_FALSE(log.contains("Update Success"));
        // Fresh record and log for the next case.
        QDir(record_).removeRecursively();
        QDir().mkpath(record_);
        QFile::remove(logPath());
        // The configuration written for this case goes too, so a deadline or ceiling does not
        // carry into the next case.
        QFile::remove(folder_ + "/Config/QuillonConfig.ini");
        service_.reset();
    }
}

TEST_F(LauncherRoad, AHostThatCompressesWhenAllowedIsAskedForTheBodyAsItIs) {
    // Answered gzip-encoded, the package would arrive inflated and longer than its
    // announced length, and be refused as incomplete.
    startService({"--upgrade", "1", "--check-fault", "gzip", "--download-fault", "gzip"});
    runLauncher({"g8"});
    const QJsonObject check = checkRequest();
    // Both the check and the download ask for "identity", so the gzip-willing host sends the bytes
    // unchanged and the install succeeds.
    EXPECT_EQ(headerValue(check, "Accept-Encoding"), "identity");
    const QJsonObject download =
        QJsonDocument::fromJson(updatetest::nextRequest(*service_, "/download/Install.exe").toUtf8()).object();
    EXPECT_EQ(headerValue(download, "Accept-Encoding"), "identity");
    EXPECT_EQ(installedVersion(), "1.2.8.01");
    EXPECT_TRUE(logText().contains("] Info: Update Success\r\n")) << logText().toStdString();
}

TEST_F(LauncherRoad, RollbackPackageIsInstalled) {
    startService({"--upgrade", "1"}, PackageKind::Older);
    runLauncher({"g7"});
    EXPECT_EQ(installedVersion(), "1.2.6.03");
    QSettings ini(folder_ + "/update.ini", QSettings::IniFormat);
    EXPECT_EQ(ini.value("update/new").toString(), "1.2.6.03");
    EXPECT_EQ(clientArguments(), (QStringList{"launcher", "0", "updateInfo=", "gameidFromLauncher=g7"}));
    EXPECT_TRUE(logText().contains("] Info: Update Success\r\n")) << logText().toStdString();
}

TEST_F(LauncherRoad, PlainHttpCheckAddressIsRefusedUnlessAllowed) {
    // The package is made once in work_ and passed by path to both services.
    const QString made = updatetest::makePackage(PackageKind::Newer, work_);
    ASSERT_FALSE(made.isEmpty());
    // The same plain-HTTP check is run with AllowPlainHttpDownload off and then on.
    for (bool allowed : {false, true}) {
        SCOPED_TRACE(allowed ? "allowed" : "not allowed");
        // A plain-HTTP check whose reply names an HTTPS package host.
        service_ = updatetest::startUpdateService(
            false, {"--upgrade", "1", "--package", made, "--download-scheme", "https", "--area-id", "4"});
        updatetest::writeConfig(folder_, {{"Login/Check_Update", updatetest::serviceBase(*service_, false) +
                                                                     "/api/v2/cloud/pc/hall/check_version"},
                                          {"Update/AllowPlainHttpDownload", allowed ? "true" : "false"}});
        runLauncher({"g8"});
        // With the setting off the check address is refused before any request, so the setting
        // governs the check address and not only downloads.
        EXPECT_EQ(checkRequest().isEmpty(), !allowed) << "the check is asked only when plain HTTP is allowed";
        EXPECT_EQ(logText().contains("getUpdateInfo: refused check address (HTTPS only)"), !allowed)
            << logText().toStdString();
        // Neither run installs; area id 4 reaches the client only when the check was answered, and
        // 0 when it was refused.
        EXPECT_EQ(installedVersion(), "1.2.7.05");
        EXPECT_EQ(clientArguments(),
                  (QStringList{"launcher", allowed ? "4" : "0", "updateInfo=", "gameidFromLauncher=g8"}));
        QDir(record_).removeRecursively();
        QDir().mkpath(record_);
        QFile::remove(logPath());
        service_.reset();
    }
}

TEST_F(LauncherRoad, HandWrittenCheckAddressWithACommaIsUsedWhole) {
    startService({"--upgrade", "0"});
    // As an operator writes it: unquoted, with a "," and a ";" in the query.
    QFile config(folder_ + "/Config/QuillonConfig.ini");
    ASSERT_TRUE(config.open(QIODevice::WriteOnly | QIODevice::Truncate));
    config.write(("[Login]\nCheck_Update=" + updatetest::serviceBase(*service_, true) +
                  "/api/v2/cloud/pc/hall/check_version?from=a,b;c\n")
                     .toUtf8());
    config.close();
    runLauncher({"g9"});
    const QJsonObject request = checkRequest();
    ASSERT_FALSE(request.isEmpty()) << "the address was read whole, not as an empty list";
    // The address's own query comes first, and client_id, os and vc are added after it with "&".
    EXPECT_EQ(request.value("query").toString(), "from=a,b;c&client_id=8888110&os=3&vc=12705");
    EXPECT_EQ(clientArguments().value(3), "gameidFromLauncher=g9");
}

TEST_F(LauncherRoad, ServiceErrorsStartTheInstalledClient) {
    // Each fault makes the check's answer unusable in its own way; every one must end in a
    // "Critical: getUpdateInfo:" log line, no download and the installed client with area 0.
    for (const char* fault : {"code1001", "status500", "notjson", "noext"}) {
        SCOPED_TRACE(fault);
        startService({"--upgrade", "1", "--check-fault", fault});
        runLauncher({"g3"});
        EXPECT_EQ(clientArguments(), (QStringList{"launcher", "0", "updateInfo=", "gameidFromLauncher=g3"}));
        EXPECT_TRUE(logText().contains("Critical: getUpdateInfo:")) << logText().toStdString();
        EXPECT_TRUE(updatetest::nextRequest(*service_, "Install.exe", 300).isEmpty());
        QDir(record_).removeRecursively();
        QDir().mkpath(record_);
        QFile::remove(logPath());
        service_.reset();
    }
}

TEST_F(LauncherRoad, SilentServiceTimesOut) {
    startService({"--check-fault", "silent"});
    runLauncher({"g4"}, std::chrono::seconds(20)); // the check's 20 s request time-out
    EXPECT_FALSE(checkRequest().isEmpty());
    EXPECT_EQ(clientArguments(), (QStringList{"launcher", "0", "updateInfo=", "gameidFromLauncher=g4"}));
    EXPECT_TRUE(logText().contains("getUpdateInfo: -1 request timeout")) << logText().toStdString();
}

TEST_F(LauncherRoad, QuitDuringTheCheckStopsTheWorkerAndEnds) {
    startService({"--check-fault", "silent"});
    // The launcher is started directly rather than with runLauncher, so the test can talk to it
    // while the check waits.
    process_.start(folder_ + "/launcher", {"g5"});
    // Once the request is recorded the check is waiting on the silent service, so the quit below
    // arrives mid-check.
    ASSERT_FALSE(checkRequest().isEmpty()) << "the check is waiting for its answer";
    QLocalSocket socket;
    // The quit travels over the launcher's local server, named by nimbo::kLauncherServerName, as
    // the "quit" message that showSignleAppMainWindowSlot handles in the window tests.
    socket.connectToServer(nimbo::kLauncherServerName);
    ASSERT_TRUE(socket.waitForConnected(testsupport::waitBoundMs()));
    socket.write("quit");
    ASSERT_TRUE(socket.waitForBytesWritten(testsupport::waitBoundMs()));
    socket.disconnectFromServer();
    // Well inside the request's own 20 s limit: the worker was asked to stop, and
    // was waited for rather than destroyed.
    waitForLauncherEnd(testsupport::scaledBound(std::chrono::seconds(15)));
    // No main client record appears within 300 ms, because a quit during the check ends the road
    // before the client is started.
    EXPECT_FALSE(standinArguments(record_, "Quillon5g", std::chrono::milliseconds(300)).has_value())
        << "the user quit before the road's end";
}

TEST_F(LauncherRoad, PublicAddressIsNotedForTheMainClient) {
    // A second service answers the public address lookup with the fixed address 198.51.100.23.
    auto lookup = updatetest::startUpdateService(false, {"--ip", "198.51.100.23"});
    startService({"--upgrade", "0"}, PackageKind::Newer,
                 {{"Network/IpLookupHost", QStringLiteral("127.0.0.1:%1").arg(lookup->port())}});
    runLauncher({});
    const QJsonObject asked =
        QJsonDocument::fromJson(updatetest::nextRequest(*lookup, "/ipJson.jsp").toUtf8()).object();
    // The lookup asks /ipJson.jsp with json=true&level=1 and, like the other requests, for the
    // identity encoding.
    EXPECT_EQ(asked.value("query").toString(), "json=true&level=1");
    EXPECT_EQ(headerValue(asked, "Accept-Encoding"), "identity");
    // The answer's address is stored under GameSetting/NetIp, and GameSetting/SpeedNeed is set to
    // 1.
    EXPECT_EQ(nimbo::GetDocumentConfig("GameSetting/NetIp", QString(), QString()), "198.51.100.23");
    EXPECT_EQ(nimbo::GetDocumentConfig("GameSetting/SpeedNeed", 0), 1);
}

TEST_F(LauncherRoad, SilentAddressLookupIsBounded) {
    // An address stored beforehand shows that a lookup with no answer leaves the earlier value in
    // place.
    ASSERT_TRUE(nimbo::SetDocumentConfig("GameSetting/NetIp", "192.0.2.9", QString()));
    auto lookup = updatetest::startUpdateService(false, {"--ip", "silent"});
    startService({"--upgrade", "0"}, PackageKind::Newer,
                 {{"Network/IpLookupHost", QStringLiteral("127.0.0.1:%1").arg(lookup->port())}});
    runLauncher({"g6"}, std::chrono::seconds(5)); // the address lookup's 5 s time-out
    EXPECT_FALSE(updatetest::nextRequest(*lookup, "/ipJson.jsp").isEmpty());
    EXPECT_FALSE(checkRequest().isEmpty()) << "the check still ran after the lookup gave up";
    EXPECT_EQ(clientArguments().value(3), "gameidFromLauncher=g6");
    EXPECT_EQ(nimbo::GetDocumentConfig("GameSetting/NetIp", QString(), QString()), "192.0.2.9") << "unchanged";
}
