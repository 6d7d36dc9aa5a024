#include "folder_processes.h"
#include "package_install.h"
#include "platform/product_version.h"
#include "platform/program_image.h"
#include "update_fixtures.h"

#include "../qt_shared/message_capture.h"
#include "support/qt_wait.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSettings>
#include <QTest>

#include <gtest/gtest.h>

using updatetest::PackageKind;

TEST(PackageListing, LinksAndPathsOutsideAreRefused) {
    const struct {
        const char* name;
        const char* listing;
        bool safe;
    } cases[] = {
        {"plain entries",
         "Path = Quillon5g\nAttributes = A -rwxr-xr-x\n\nPath = Config/a.ini\nAttributes = A -rw-r--r--\n", true},
        {"a folder", "Path = Config\nAttributes = D drwxr-xr-x\n", true},
        {"dots inside a name", "Path = a..b/c..\nAttributes = A -rw-r--r--\n", true},
        {"parent step", "Path = ../evil.txt\nAttributes = A -rw-r--r--\n", false},
        {"parent step in the middle", "Path = a/../../evil\n", false},
        {"backslash parent step", "Path = a\\..\\..\\evil\n", false},
        {"absolute path", "Path = /etc/cron.d/x\n", false},
        {"drive letter", "Path = C:\\Windows\\x\n", false},
        {"empty name", "Path = \n", false},
        {"symbolic link by mode", "Path = l\nAttributes = A lrwxrwxrwx\n", false},
        {"link in a zip listing", "Path = l\nAttributes =  lrwxrwxrwx\n", false},
        {"device", "Path = d\nAttributes = A crw-rw-rw-\n", false},
        {"fifo", "Path = p\nAttributes = A prw-r--r--\n", false},
        {"link property", "Path = l\nSymbolic Link = /etc/passwd\n", false},
        {"empty link property", "Path = f\nSymbolic Link = \n", true},
        {"CRLF lines", "Path = ../x\r\nAttributes = A -rw-r--r--\r\n", false},
    };
    for (const auto& c : cases) {
        QString reason;
        EXPECT_EQ(nimbo::packageListingIsSafe(QString::fromUtf8(c.listing), &reason), c.safe) << c.name;
        EXPECT_EQ(reason.isEmpty(), c.safe) << c.name;
    }
}

TEST(PackageListing, RealListingsOfMadePackages) {
    testsupport::TempDir dir;
    const QString folder = QString::fromStdString(dir.path().string());
    const struct {
        PackageKind kind;
        bool safe;
    } cases[] = {{PackageKind::Newer, true}, {PackageKind::Link, false}, {PackageKind::OutsidePath, false}};
    int n = 0;
    for (const auto& c : cases) {
        const QString package = updatetest::makePackage(c.kind, folder, QStringLiteral("p%1.7z").arg(n++));
        ASSERT_FALSE(package.isEmpty());
        QProcess list;
        list.start("7zz", {"l", "-slt", "-ba", package});
        ASSERT_TRUE(list.waitForFinished(testsupport::waitBoundMs()));
        QString reason;
        EXPECT_EQ(nimbo::packageListingIsSafe(QString::fromUtf8(list.readAllStandardOutput()), &reason), c.safe)
            << reason.toStdString();
    }
}

namespace {

// A program folder of its own with the installed main client (1.2.7.05), the tray
// daemon and a file the package does not carry.
class Install : public ::testing::Test {
protected:
    void SetUp() override {
        folder_ = QString::fromStdString(dir_.path().string()) + "/program";
        QDir().mkpath(folder_);
        ASSERT_TRUE(QFile::copy(STANDIN_QUILLON, folder_ + "/Quillon5g"));
        ASSERT_TRUE(QFile::copy(STANDIN_BREVIK, folder_ + "/Brevik"));
        QFile own(folder_ + "/own.txt");
        ASSERT_TRUE(own.open(QIODevice::WriteOnly));
        own.write("kept");
    }
    void placePackage(PackageKind kind) {
        const QString made = updatetest::makePackage(kind, QString::fromStdString(dir_.path().string()));
        ASSERT_FALSE(made.isEmpty());
        ASSERT_TRUE(QFile::rename(made, folder_ + "/Install.exe"));
    }
    nimbo::InstallOutcome install() {
        return nimbo::installPackage(folder_, [this](int value, const QString& text) {
            progress_.push_back(value);
            texts_ << text;
        });
    }
    std::string installedVersion() const { return platform::productVersion((folder_ + "/Quillon5g").toStdString()); }

    testsupport::TempDir dir_;
    QString folder_;
    std::vector<int> progress_;
    QStringList texts_;
};

} // namespace

TEST_F(Install, NewerPackageIsCopiedAndRecorded) {
    placePackage(PackageKind::Newer);
    QSettings(folder_ + "/update.ini", QSettings::IniFormat).setValue("other/key", "kept");
    MessageCapture log;
    const nimbo::InstallOutcome outcome = install();
    EXPECT_EQ(outcome.result, 55);
    EXPECT_EQ(outcome.newVersion, "1.2.8.01");
    EXPECT_EQ(installedVersion(), "1.2.8.01");
    EXPECT_TRUE(QFile::exists(folder_ + "/readme.txt"));
    EXPECT_TRUE(QFile::exists(folder_ + "/Config/extra.ini"));
    EXPECT_TRUE(QFile::exists(folder_ + "/own.txt")) << "files the package lacks stay";
    EXPECT_FALSE(QFile::exists(folder_ + "/Install.exe"));
    QSettings ini(folder_ + "/update.ini", QSettings::IniFormat);
    EXPECT_EQ(ini.value("update/new").toString(), "1.2.8.01");
    EXPECT_EQ(ini.value("update/old").toString(), "1.2.7.05");
    EXPECT_EQ(ini.value("other/key").toString(), "kept");
    EXPECT_EQ(progress_, (std::vector<int>{65, 85}));
    EXPECT_EQ(texts_.value(0), QString("正在升级客户端，请稍后..."));
    EXPECT_TRUE(log.all().contains("Update Success"));
}

TEST_F(Install, OlderPackageIsARollbackAndInstalls) {
    placePackage(PackageKind::Older);
    MessageCapture log;
    const nimbo::InstallOutcome outcome = install();
    EXPECT_EQ(outcome.result, 55);
    EXPECT_EQ(outcome.newVersion, "1.2.6.03");
    EXPECT_EQ(installedVersion(), "1.2.6.03");
    EXPECT_FALSE(QFileInfo::exists(folder_ + "/Install.exe"));
    QSettings ini(folder_ + "/update.ini", QSettings::IniFormat);
    EXPECT_EQ(ini.value("update/new").toString(), "1.2.6.03");
    EXPECT_EQ(ini.value("update/old").toString(), "1.2.7.05");
    EXPECT_TRUE(log.all().contains("Update Success"));
    EXPECT_FALSE(log.all().contains("Update faile"));
}

TEST_F(Install, RefusedPackagesLeaveTheProgramFolderAsItWas) {
    const struct {
        const char* name;
        PackageKind kind;
    } cases[] = {{"the installed version", PackageKind::Same},
                 {"holds a link", PackageKind::Link},
                 {"entry outside Install", PackageKind::OutsidePath},
                 {"main client cannot run", PackageKind::NotExecutable},
                 {"not an archive", PackageKind::Garbage}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        placePackage(c.kind);
        MessageCapture log;
        const nimbo::InstallOutcome outcome = install();
        EXPECT_EQ(outcome.result, -1);
        EXPECT_EQ(installedVersion(), "1.2.7.05") << "the installed client is untouched";
        EXPECT_FALSE(QFileInfo::exists(folder_ + "/Install")) << "the unpacked folder is removed";
        EXPECT_FALSE(QFile::exists(folder_ + "/Install.exe"));
        EXPECT_FALSE(QFile::exists(folder_ + "/update.ini"));
        EXPECT_FALSE(QFileInfo::exists(folder_ + "/passwd_link"));
        EXPECT_FALSE(QFile::exists(QString::fromStdString(dir_.path().string()) + "/escaped.txt"));
        EXPECT_TRUE(log.all().contains("Update faile"));
        EXPECT_FALSE(log.all().contains("Update Success"));
    }
}

TEST_F(Install, AClientThatCannotRunHereIsRefusedBeforeTheCopy) {
    // Each is an executable file; the first two even carry a newer version stamp.
    const struct {
        const char* name;
        PackageKind kind;
        const char* logged;
    } cases[] = {
        {"built for another machine", PackageKind::OtherMachine, "cannot be run here: built for another machine"},
        {"loader missing", PackageKind::NoLoader, "its program interpreter /lib64/ld-nimbo-absent.so.2 is missing"},
        {"script interpreter missing", PackageKind::NoInterpreter,
         "its interpreter /opt/no/such/interpreter is missing"},
    };
    const QString work = QString::fromStdString(dir_.path().string());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A stage of its own, so nothing of another case's package is in it.
        const QString made = updatetest::makePackage(c.kind, work, QString::fromUtf8(c.name).replace(' ', '_') + ".7z");
        ASSERT_FALSE(made.isEmpty());
        ASSERT_TRUE(QFile::rename(made, folder_ + "/Install.exe"));
        MessageCapture log;
        EXPECT_EQ(install().result, -1);
        EXPECT_EQ(installedVersion(), "1.2.7.05") << "the installed client is untouched";
        EXPECT_FALSE(QFileInfo::exists(folder_ + "/Install"));
        EXPECT_FALSE(QFile::exists(folder_ + "/update.ini"));
        EXPECT_TRUE(log.all().contains(c.logged)) << log.all().toStdString();
        EXPECT_FALSE(log.all().contains("Update Success"));
    }
}

TEST(ProgramImage, WhatTheKernelWouldStart) {
    // Scripts by their "#!" line, and this test program's own image beside copies of
    // it with one header field changed.
    testsupport::TempDir dir;
    const QString folder = QString::fromStdString(dir.path().string());
    QFile self(QStringLiteral("/proc/self/exe"));
    ASSERT_TRUE(self.open(QIODevice::ReadOnly));
    // Its headers and loader path lie in the first pages.
    const QByteArray own = self.read(64 * 1024);
    auto patched = [&](int at, QByteArray bytes) { return QByteArray(own).replace(at, bytes.size(), bytes); };
    const struct {
        const char* name;
        QByteArray bytes;
        const char* problem; // nullptr: it runs
    } cases[] = {
        {"this program", own, nullptr},
        {"shell script", "#!/bin/sh\necho hi\n", nullptr},
        {"blanks and an argument", "#! /bin/sh -e \r\n", nullptr},
        {"env and a program on the PATH", "#!/usr/bin/env sh\n", nullptr},
        {"env and a missing program", "#!/usr/bin/env no-such-interpreter-here\n", "is not on the PATH"},
        {"missing interpreter", "#!/opt/no/such/sh\n", "its interpreter /opt/no/such/sh is missing"},
        {"no interpreter named", "#!\n", "neither a readable ELF program nor a script"},
        {"a first line longer than the kernel reads", "#!/bin/sh " + QByteArray(300, 'x') + "\n",
         "neither a readable ELF program nor a script"},
        {"plain text", "echo hi\n", "neither a readable ELF program nor a script"},
        {"other machine", patched(18, QByteArray("\xb7\x00", 2)), "built for another machine"},
        {"other class", patched(4, QByteArray("\x01", 1)), nullptr /* checked below */},
        {"relocatable object", patched(16, QByteArray("\x01\x00", 2)), "no program (type 1)"},
        {"truncated header", own.left(30), "neither a readable ELF program nor a script"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = folder + "/" + QString::fromUtf8(c.name).replace(' ', '_');
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(c.bytes);
        file.close();
        const std::string problem = platform::whyProgramCannotRunHere(path.toStdString());
        if (QByteArray(c.name) == "other class") {
            // Read as the other class the header no longer holds together, or it does
            // and names the other class: refused either way.
            EXPECT_FALSE(problem.empty());
        } else if (c.problem) {
            EXPECT_NE(problem.find(c.problem), std::string::npos) << problem;
        } else {
            EXPECT_EQ(problem, "");
        }
    }
}

TEST_F(Install, LeftoverInstallFolderDoesNotPassForThePackage) {
    // An earlier attempt left a newer client in "Install"; this package is garbage.
    QDir().mkpath(folder_ + "/Install");
    ASSERT_TRUE(QFile::copy(STANDIN_QUILLON_NEW, folder_ + "/Install/Quillon5g"));
    placePackage(PackageKind::Garbage);
    EXPECT_EQ(install().result, -1);
    EXPECT_EQ(installedVersion(), "1.2.7.05");
}

TEST_F(Install, EndsOnlyTheClientsOwnPrograms) {
    // One main client runs from the program folder, another of the same name from
    // elsewhere: only the first is ended.
    const QString elsewhere = QString::fromStdString(dir_.path().string()) + "/elsewhere";
    QDir().mkpath(elsewhere);
    ASSERT_TRUE(QFile::copy(STANDIN_QUILLON, elsewhere + "/Quillon5g"));
    QProcess inFolder, outside;
    inFolder.start(folder_ + "/Quillon5g", {"--linger"});
    outside.start(elsewhere + "/Quillon5g", {"--linger"});
    ASSERT_TRUE(inFolder.waitForStarted(testsupport::waitBoundMs()));
    ASSERT_TRUE(outside.waitForStarted(testsupport::waitBoundMs()));
    QTRY_COMPARE_WITH_TIMEOUT(nimbo::findProgramsInFolder("Quillon5g.exe", folder_).size(), size_t(1),
                              testsupport::waitBoundMs());

    placePackage(PackageKind::Newer);
    EXPECT_EQ(install().result, 55);
    EXPECT_TRUE(inFolder.waitForFinished(testsupport::waitBoundMs())) << "the folder's own client was ended";
    EXPECT_EQ(outside.state(), QProcess::Running) << "a client elsewhere is not";
    outside.kill();
    outside.waitForFinished();
}
