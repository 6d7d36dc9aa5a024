// The installed program folder: `cmake --install` of this very build into a
// temporary prefix, its layout, the settings it ships, and each program started
// from it, finding the others, its tools and its configuration beside itself.
#include "daemon_test_support.h"
#include "folder_processes.h"
#include "platform/product_version.h"
#include "repair_settings.h"
#include "service_url.h"
#include "deployment_settings.h"
#include "standin_record.h"
#include "test_tray_client.h"
#include "update_fixtures.h"
#include "update_settings.h"

#include "support/files.h"
#include "support/qt_wait.h"
#include "support/temp_dir.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSettings>
#include <QStandardPaths>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

namespace {

using testsupport::waitUntilWithEvents;

QString sourceDir() { return QString::fromLocal8Bit(qgetenv("NIMBO_SOURCE_DIR")); }

// Installs the build into folder; the install's own output on failure.
::testing::AssertionResult installInto(const QString& folder) {
    QProcess cmake;
    cmake.setProcessChannelMode(QProcess::MergedChannels);
    cmake.start(NIMBO_CMAKE_COMMAND,
                {"--install", QString::fromLocal8Bit(qgetenv("NIMBO_BUILD_DIR")), "--prefix", folder});
    if (!cmake.waitForFinished(testsupport::scaledBoundMs(std::chrono::minutes(4))))
        return ::testing::AssertionFailure() << "cmake --install did not end";
    const QString out = QString::fromUtf8(cmake.readAll());
    if (cmake.exitStatus() != QProcess::NormalExit || cmake.exitCode() != 0)
        return ::testing::AssertionFailure() << out.toStdString();
    return ::testing::AssertionSuccess();
}

// Ends, when the case leaves by whatever road, the programs it started from a
// folder (directly or through another program), and only those.
struct EndProgramsOnExit {
    QString folder;
    QStringList names;
    ~EndProgramsOnExit() {
        for (const QString& name : names)
            nimbo::endProgramsInFolder(name, folder);
    }
};

QString logText(const QString& program) {
    return daemonLogText(QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + "/Quillon5g",
                         program);
}

// One pristine install shared by the cases that only read the folder or run
// programs that leave it as it is.
class InstalledFolder : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        prefix_ = new testsupport::TempDir;
        folder_ = QString::fromStdString(prefix_->path().string()) + "/Nimbo Client";
        const auto installed = installInto(folder_);
        installFailure_ = installed ? QString() : QString::fromUtf8(installed.message());
    }
    static void TearDownTestSuite() {
        delete prefix_;
        prefix_ = nullptr;
    }
    void SetUp() override { ASSERT_TRUE(installFailure_.isEmpty()) << installFailure_.toStdString(); }

    static testsupport::TempDir* prefix_;
    static QString folder_;
    static QString installFailure_;
};
testsupport::TempDir* InstalledFolder::prefix_ = nullptr;
QString InstalledFolder::folder_;
QString InstalledFolder::installFailure_;

TEST_F(InstalledFolder, HoldsEachPieceWhereTheProgramsLookForIt) {
    const struct Piece {
        const char* path;
        bool executable;
        const char* version; // product version stamped in, or nullptr
    } pieces[] = {
        {"launcher", true, "1.2.7.05"},
        {"Brevik", true, "1.2.7.05"},
        {"Tollis", true, "1.2.7.05"},
        {"Tools/7z", true, nullptr},
        {"Config/QuillonConfig.ini", false, nullptr},
        {"libNimboPlayerSDK.so", false, "1.4.2.1302"},
        {"libqvclient_windows.so", false, nullptr},
        {"include/NimboPlayerSDK.h", false, nullptr},
        {"include/qvclient_windows.h", false, nullptr},
        {"nimbo_host", true, nullptr},
    };
    for (const Piece& p : pieces) {
        SCOPED_TRACE(p.path);
        const QFileInfo info(folder_ + "/" + p.path);
        ASSERT_TRUE(info.isFile()) << "missing";
        EXPECT_EQ(info.isExecutable(), p.executable);
        if (p.version) {
            EXPECT_EQ(platform::productVersion(info.filePath().toStdString()), p.version);
        }
    }
    // The headers are the ones the libraries were built with.
    for (const char* header : {"NimboPlayerSDK.h", "qvclient_windows.h"})
        EXPECT_EQ(testsupport::readFile((folder_ + "/include/" + header).toStdString()),
                  testsupport::readFile((sourceDir() + "/include/" + header).toStdString()))
            << header;
}

TEST_F(InstalledFolder, ToolsHoldsAWorking7Zip) {
    testsupport::TempDir work;
    const QString dir = QString::fromStdString(work.path().string());
    QFile text(dir + "/a.txt");
    ASSERT_TRUE(text.open(QIODevice::WriteOnly));
    text.write("packed by the installed 7-Zip\n");
    text.close();
    QProcess zip;
    zip.setWorkingDirectory(dir);
    zip.start(folder_ + "/Tools/7z", {"a", "-t7z", dir + "/a.7z", dir + "/a.txt"});
    ASSERT_TRUE(zip.waitForFinished(testsupport::scaledBoundMs(std::chrono::minutes(1))));
    ASSERT_EQ(zip.exitCode(), 0) << zip.readAll().toStdString();
    QProcess list;
    list.start(folder_ + "/Tools/7z", {"l", dir + "/a.7z"});
    ASSERT_TRUE(list.waitForFinished(testsupport::scaledBoundMs(std::chrono::minutes(1))));
    const QString listing = QString::fromUtf8(list.readAll());
    EXPECT_TRUE(listing.contains("7-Zip")) << listing.toStdString();
    EXPECT_TRUE(listing.contains("a.txt")) << listing.toStdString();
}

// The shipped file must change nothing: every program reads from it what it would
// read with no file at all.
TEST_F(InstalledFolder, ShippedSettingsAreTheProgramsOwnDefaults) {
    testsupport::TempDir bare;
    const QString noFile = QString::fromStdString(bare.path().string());
    const QString path = nimbo::deploymentConfigPath(folder_);

    QSettings file(path, QSettings::IniFormat);
    ASSERT_EQ(file.status(), QSettings::NoError);
    QStringList serviceKeys;
    for (const QString& key : file.allKeys())
        if (key.startsWith("Login/") || key.startsWith("Game/"))
            serviceKeys << key;
    EXPECT_EQ(serviceKeys.size(), 32) << "the whole table of service addresses";
    for (const QString& key : serviceKeys) {
        SCOPED_TRACE(key.toStdString());
        EXPECT_EQ(nimbo::serviceUrl(folder_, key, "absent"), nimbo::builtInServiceUrl(key));
        EXPECT_EQ(nimbo::serviceUrl(folder_, key, "absent"), nimbo::serviceUrl(noFile, key, "absent"));
        if (key != "Game/nimboNode" && key != "Login/MD5Key") {
            EXPECT_TRUE(nimbo::builtInServiceUrl(key).startsWith("https://")) << "a key the programs know";
        }
    }
    EXPECT_TRUE(nimbo::serviceUrl(folder_, "Login/MD5Key", "absent").isEmpty()) << "no signing key is shipped";

    EXPECT_EQ(nimbo::storedValueMask(path), nimbo::kDefaultStoredValueMask);
    EXPECT_TRUE(file.contains("Security/StoredValueMask"));

    const nimbo::UpdateSettings update = nimbo::readUpdateSettings(folder_);
    const nimbo::UpdateSettings updateDefault = nimbo::readUpdateSettings(noFile);
    EXPECT_EQ(update.ipLookupHost, updateDefault.ipLookupHost);
    EXPECT_EQ(update.allowPlainHttpDownload, updateDefault.allowPlainHttpDownload);
    EXPECT_EQ(update.download.deadlineMs, updateDefault.download.deadlineMs);
    EXPECT_EQ(update.download.maxBytes, updateDefault.download.maxBytes);
    EXPECT_TRUE(file.contains("Network/IpLookupHost"));
    EXPECT_TRUE(file.contains("Update/AllowPlainHttpDownload"));

    const tollis::RepairSettings repair = tollis::readRepairSettings(folder_);
    const tollis::RepairSettings repairDefault = tollis::readRepairSettings(noFile);
    EXPECT_EQ(repair.componentBaseUrl, repairDefault.componentBaseUrl);
    EXPECT_EQ(repair.componentFolder, folder_ + "/Components");
    EXPECT_EQ(repairDefault.componentFolder, noFile + "/Components");
    for (const QString& digest : {repair.vcRuntimeDigest, repair.d3dCompilerDigest, repair.d3dx9Digest,
                                  repair.xinputDigest, repair.updateX64Digest, repair.updateX86Digest})
        EXPECT_TRUE(digest.isEmpty()) << "no digest is shipped, so nothing unchecked is installed";
    EXPECT_EQ(repair.signingSalt, tollis::kDefaultSigningSalt);
    // With the file present the upload address comes from the file alone.
    EXPECT_EQ(repair.configuredUploadUrl, tollis::kDefaultUploadUrl);
    for (const QString& key :
         {tollis::kComponentBaseUrlKey, tollis::kComponentFolderKey, tollis::kVcRuntimeDigestKey,
          tollis::kD3DCompilerDigestKey, tollis::kD3DX9DigestKey, tollis::kXInputDigestKey, tollis::kUpdateX64DigestKey,
          tollis::kUpdateX86DigestKey, tollis::kUploadUrlKey, tollis::kSigningSaltKey})
        EXPECT_TRUE(file.contains(key)) << key.toStdString() << " is there for the deployment to set";
}

// The sample host from the folder loads the library beside it, not the one in the
// build, and runs it through set-up, window binding and release.
TEST_F(InstalledFolder, SampleHostLoadsTheLibraryBesideIt) {
    testsupport::TempDir logs;
    const QString logDir = QString::fromStdString(logs.path().string());
    QProcess host;
    host.setProcessChannelMode(QProcess::MergedChannels);
    host.start(folder_ + "/nimbo_host", {"--log-dir", logDir, "--demo-seconds", "2"});
    ASSERT_TRUE(host.waitForFinished(testsupport::scaledBoundMs(std::chrono::minutes(2))));
    const QString out = QString::fromUtf8(host.readAll());
    EXPECT_EQ(host.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(host.exitCode(), 0) << out.toStdString();
    EXPECT_TRUE(out.contains("host: loaded " + folder_ + "/libNimboPlayerSDK.so\n")) << out.toStdString();
    EXPECT_TRUE(out.contains("-> 0\nhost: log files under")) << "Nimbo_prepare succeeded: " << out.toStdString();
    EXPECT_TRUE(out.contains("host: Nimbo_fullScreen -> 0\n")) << out.toStdString();
    EXPECT_TRUE(out.contains("host: Nimbo_release -> 0\nhost: unloaded\n")) << out.toStdString();

    // Its log lies in the folder the host named.
    QStringList logFiles;
    for (const QFileInfo& year : QDir(logDir + "/log").entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot))
        for (const QFileInfo& f : QDir(year.filePath()).entryInfoList({"*.log"}, QDir::Files))
            logFiles << f.filePath();
    ASSERT_EQ(logFiles.size(), 1);
    EXPECT_TRUE(
        QString::fromStdString(testsupport::readFile(logFiles[0].toStdString())).contains("SDK Version: 1.4.2.1302"));
}

// The tray daemon from the folder docks its icon, starts the repair tool that lies
// beside it in repair mode, and its exit entry ends the repair tool and itself.
TEST_F(InstalledFolder, TrayDaemonStartsTheRepairToolBesideIt) {
    TestTray tray;
    ASSERT_TRUE(tray.start());
    EndProgramsOnExit endPrograms{folder_, {"Tollis", "Brevik"}};
    QProcess daemon;
    daemon.setProcessChannelMode(QProcess::ForwardedChannels);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove("DBUS_SESSION_BUS_ADDRESS"); // the icon goes to the X tray
    daemon.setProcessEnvironment(env);
    daemon.start(folder_ + "/Brevik", {QString()});
    ASSERT_TRUE(tray.waitFor("docked"));

    bool opened = false;
    for (int attempt = 0; attempt < 3 && !opened; ++attempt)
        opened = tray.run("click 3") && tray.run("waitmenu");
    ASSERT_TRUE(opened) << "the menu did not open";
    for (const char* step : {"key Down", "key Down", "key Return"})
        ASSERT_TRUE(tray.run(step)) << step;
    ASSERT_TRUE(waitUntilWithEvents([] {
        return logText("Tollis").contains("] Info: [Tollis]: start in mode repair\r\n");
    })) << logText("Tollis").toStdString()
        << logText("Brevik").toStdString();
    EXPECT_EQ(nimbo::findProgramsInFolder("Tollis", folder_).size(), 1u) << "the repair tool of this folder";

    opened = false;
    for (int attempt = 0; attempt < 3 && !opened; ++attempt)
        opened = tray.run("click 3") && tray.run("waitmenu");
    ASSERT_TRUE(opened) << "the menu did not open again";
    for (const char* step : {"key Up", "key Return"})
        ASSERT_TRUE(tray.run(step)) << step;
    ASSERT_TRUE(waitUntilWithEvents([&] { return daemon.state() == QProcess::NotRunning; }))
        << logText("Brevik").toStdString() << logText("Tollis").toStdString();
    EXPECT_EQ(daemon.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(daemon.exitCode(), 0);
    EXPECT_TRUE(waitUntilWithEvents([&] { return nimbo::findProgramsInFolder("Tollis", folder_).empty(); }))
        << "the repair tool was told to quit";
    EXPECT_TRUE(logText("Tollis").contains("[Tollis]: window closed"));
}

// The launcher from a folder of its own (its update road rewrites the folder): it
// starts the tray daemon beside it, takes the update service's address from the
// installed configuration, unpacks the package with Tools/7z (there is no 7-Zip on
// its PATH), installs it over the folder and starts the new main client.
TEST(InstalledLauncher, UpdatesTheFolderWithItsOwnToolsAndConfiguration) {
    ASSERT_TRUE(updatetest::makeCertificates()) << "openssl could not make the test certificates";
    testsupport::TempDir prefix, record, work, emptyPath;
    const QString folder = QString::fromStdString(prefix.path().string()) + "/client";
    const QString recordDir = QString::fromStdString(record.path().string());
    ASSERT_TRUE(installInto(folder));
    // The main client is the deployment's, not part of this install.
    ASSERT_TRUE(QFile::copy(STANDIN_QUILLON, folder + "/Quillon5g"));
    QFile::setPermissions(folder + "/Quillon5g", QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);

    const QString package =
        updatetest::makePackage(updatetest::PackageKind::Newer, QString::fromStdString(work.path().string()));
    ASSERT_FALSE(package.isEmpty());
    auto service = updatetest::startUpdateService(true, {"--upgrade", "1", "--area-id", "3", "--package", package});
    updatetest::writeConfig(folder, {{"Login/Check_Update", updatetest::serviceBase(*service, true) +
                                                                "/api/v2/cloud/pc/hall/check_version"}});

    QProcess launcher;
    launcher.setProcessChannelMode(QProcess::ForwardedChannels);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("NIMBO_RECORD_DIR", recordDir);
    env.insert("NIMBO_EXTRA_CA_FILE", updatetest::caFile());
    env.insert("PATH", QString::fromStdString(emptyPath.path().string()));
    env.remove("DBUS_SESSION_BUS_ADDRESS");
    launcher.setProcessEnvironment(env);
    launcher.setWorkingDirectory(recordDir);
    launcher.start(folder + "/launcher", {"g5"});
    // The update road's two 1 s pauses and its 0.5 s wait before unpacking run on the
    // wall clock.
    const bool ended = waitUntilWithEvents([&] { return launcher.state() == QProcess::NotRunning; },
                                           testsupport::waitBound() + std::chrono::seconds(3));
    // Whatever happened, the tray daemons it started from this folder are ended here.
    EndProgramsOnExit endDaemons{folder, {"Brevik"}};
    ASSERT_TRUE(ended) << "the launcher did not end";
    EXPECT_EQ(launcher.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(launcher.exitCode(), 0);

    EXPECT_EQ(platform::productVersion((folder + "/Quillon5g").toStdString()), "1.2.8.01")
        << logText("launcher").toStdString();
    QSettings ini(folder + "/update.ini", QSettings::IniFormat);
    EXPECT_EQ(ini.value("update/new").toString(), "1.2.8.01");
    EXPECT_FALSE(QFile::exists(folder + "/Install.exe"));
    const auto client = standinArguments(recordDir, "Quillon5g");
    ASSERT_TRUE(client.has_value());
    EXPECT_EQ(*client, (QStringList{"launcher", "3", "updateInfo=", "gameidFromLauncher=g5"}));
    // The real tray daemon of this folder was started again after the install.
    EXPECT_TRUE(waitUntilWithEvents([&] { return !nimbo::findProgramsInFolder("Brevik", folder).empty(); }));
    // The other pieces of the install are left as they were.
    EXPECT_TRUE(QFileInfo(folder + "/Tools/7z").isExecutable());
    EXPECT_TRUE(QFileInfo(folder + "/Tollis").isExecutable());
}

} // namespace
