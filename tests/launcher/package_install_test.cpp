#include "client_check.h"
#include "folder_processes.h"
#include "install_journal.h"
#include "package_install.h"
#include "platform/product_version.h"
#include "platform/program_image.h"
#include "standin_record.h"
#include "update_fixtures.h"

#include "../qt_shared/message_capture.h"
#include "support/qt_wait.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSettings>
#include <QTest>

#include <gtest/gtest.h>

#include <functional>

using updatetest::PackageKind;

// A listing passes only when every Path entry stays inside: a whole ".." step, a rooted path, a
// drive letter or an empty name refuses it, as do an Attributes mode starting with l, c or p and a
// non-empty Symbolic Link; ".." inside a name such as a..b is allowed.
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
        // The reason is empty exactly when the listing passes, so every refusal explains itself.
        EXPECT_EQ(nimbo::packageListingIsSafe(QString::fromUtf8(c.listing), &reason), c.safe) << c.name;
        EXPECT_EQ(reason.isEmpty(), c.safe) << c.name;
    }
}

// The same check over what 7zz prints for made packages: -slt gives the per-entry form of Path and
// Attributes lines and -ba leaves out the headers.
TEST(PackageListing, RealListingsOfMadePackages) {
    testsupport::TempDir dir;
    const QString folder = QString::fromStdString(dir.path().string());
    const struct {
        PackageKind kind;
        bool safe;
    } cases[] = {{PackageKind::Newer, true}, {PackageKind::Link, false}, {PackageKind::OutsidePath, false}};
    int n = 0;
    for (const auto& c : cases) {
        // Each package gets its own name, p0.7z, p1.7z and p2.7z, so no kind's file overwrites
        // another's.
        const QString package = updatetest::makePackage(c.kind, folder, QStringLiteral("p%1.7z").arg(n++));
        ASSERT_FALSE(package.isEmpty());
        QProcess list;
        list.start("7zz", {"l", "-slt", "-ba", package});
        // 7zz must be on the PATH; its listing is read only after it ends within the bound.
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
        // The program folder is dir_/program, so dir_ itself lies outside it and shows what an
        // escaping entry would write, such as escaped.txt.
        folder_ = QString::fromStdString(dir_.path().string()) + "/program";
        QDir().mkpath(folder_);
        ASSERT_TRUE(QFile::copy(STANDIN_QUILLON, folder_ + "/Quillon5g"));
        ASSERT_TRUE(QFile::copy(STANDIN_BREVIK, folder_ + "/Brevik"));
        // own.txt is in no package, to show that an install keeps files it does not carry.
        QFile own(folder_ + "/own.txt");
        ASSERT_TRUE(own.open(QIODevice::WriteOnly));
        own.write("kept");
    }
    // The made package is renamed into the folder as Install.exe, the name the install takes its
    // package from.
    void placePackage(PackageKind kind) {
        const QString made = updatetest::makePackage(kind, QString::fromStdString(dir_.path().string()));
        ASSERT_FALSE(made.isEmpty());
        ASSERT_TRUE(QFile::rename(made, folder_ + "/Install.exe"));
    }
    nimbo::InstallOutcome install() {
        // The callback receives each progress value and its text, in order.
        return nimbo::installPackage(folder_, [this](int value, const QString& text) {
            progress_.push_back(value);
            texts_ << text;
        });
    }
    // The version stamp is read from the folder's Quillon5g with platform::productVersion.
    std::string installedVersion() const { return platform::productVersion((folder_ + "/Quillon5g").toStdString()); }
    // Starts the program folder's main client as the launcher would, and sees it note
    // its arguments.
    bool installedClientRuns() {
        testsupport::TempDir record;
        QProcess client;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // A fresh record folder per call keeps earlier notes from answering for this start.
        env.insert("NIMBO_RECORD_DIR", QString::fromStdString(record.path().string()));
        client.setProcessEnvironment(env);
        client.start(folder_ + "/Quillon5g", {"launcher"});
        // Not ending within the bound, a crash or a non-zero exit each count as not running.
        if (!client.waitForFinished(testsupport::waitBoundMs()) || client.exitStatus() != QProcess::NormalExit ||
            client.exitCode() != 0)
            return false;
        const auto args = standinArguments(QString::fromStdString(record.path().string()), "Quillon5g");
        // The client must have noted exactly the one argument it was given.
        return args && *args == QStringList{"launcher"};
    }

    testsupport::TempDir dir_;
    QString folder_;
    std::vector<int> progress_;
    QStringList texts_;
};

} // namespace

TEST_F(Install, NewerPackageIsCopiedAndRecorded) {
    placePackage(PackageKind::Newer);
    // A key outside the update group must survive the version record.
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
    // Exactly two progress reports arrive during the install, 65 and then 85.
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
    // Every kind must leave the folder as it was: no unpacked Install, no package file, no
    // update.ini, nothing named passwd_link in it and no escaped.txt beside it.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        placePackage(c.kind);
        MessageCapture log;
        const nimbo::InstallOutcome outcome = install();
        // -1 for each kind, whatever stage refused it.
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
    // Each is an executable file that carries a newer version stamp (but the script),
    // so only its header or the loader shows that it cannot run here.
    const struct {
        const char* name;
        PackageKind kind;
        const char* logged;
    } cases[] = {
        {"built for another machine", PackageKind::OtherMachine, "cannot be run here: built for another machine"},
        {"loader missing", PackageKind::NoLoader, "its program interpreter /lib64/ld-nimbo-absent.so.2 is missing"},
        {"script interpreter missing", PackageKind::NoInterpreter,
         "its interpreter /opt/no/such/interpreter is missing"},
        {"no program headers", PackageKind::NoProgramHeaders, "cannot be run here: an ELF file without program headers"},
        {"odd program header entry size", PackageKind::OddHeaderEntrySize,
         "cannot be run here: program header entries of 57 bytes, not 56"},
        {"needs a newer C library", PackageKind::NewerLibcVersion, "version `GLIBC_2.99' not found"},
        {"needs a library the package lacks", PackageKind::MissingLibrary,
         "libnimbo_client_extra.so: cannot open shared object file"},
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
        // Both the general failure and the precise reason must be logged.
        EXPECT_TRUE(log.all().contains("Update faile")) << log.all().toStdString();
        EXPECT_TRUE(log.all().contains(c.logged)) << log.all().toStdString();
        EXPECT_FALSE(log.all().contains("Update Success"));
        // After each refusal the kept client must still start and note its arguments.
        EXPECT_TRUE(installedClientRuns()) << "the kept client still starts";
    }
}

// The client's own library shipped beside it lets the loader check pass, so the install completes
// and the new client runs.
TEST_F(Install, AClientWithTheLibraryItNeedsBesideItInstallsAndRuns) {
    placePackage(PackageKind::WithLibrary);
    MessageCapture log;
    EXPECT_EQ(install().result, 55) << log.all().toStdString();
    EXPECT_EQ(installedVersion(), "1.2.8.01");
    EXPECT_TRUE(QFile::exists(folder_ + "/libnimbo_client_extra.so"));
    EXPECT_TRUE(installedClientRuns());
}

TEST(ClientCheck, TheLoaderLooksInTheFoldersGivenInTheirOrder) {
    // The client that needs its own library, alone in one folder; the library in
    // another, found only when that folder is given.
    testsupport::TempDir dir;
    const QString root = QString::fromStdString(dir.path().string());
    QDir().mkpath(root + "/client");
    QDir().mkpath(root + "/libs");
    ASSERT_TRUE(QFile::copy(STANDIN_QUILLON_NEEDSLIB, root + "/client/Quillon5g"));
    ASSERT_TRUE(QFile::copy(STANDIN_CLIENT_LIBRARY, root + "/libs/libnimbo_client_extra.so"));
    // With no folders given the loader cannot find the library and names it.
    EXPECT_TRUE(nimbo::whyLoaderRefuses(root + "/client/Quillon5g", {}).contains("libnimbo_client_extra.so"));
    // The absent empty folder comes first and is passed over; the library in libs is then found,
    // so nothing is refused.
    EXPECT_EQ(nimbo::whyLoaderRefuses(root + "/client/Quillon5g", {root + "/empty", root + "/libs"}), QString());
    // whyStagedClientCannotRun agrees when the same library folder is given.
    EXPECT_EQ(nimbo::whyStagedClientCannotRun(root + "/client/Quillon5g", {root + "/libs"}), QString());
}

TEST(ProgramImage, WhatTheKernelWouldStart) {
    // Scripts by their "#!" line, and this test program's own image beside copies of
    // it with one header field changed.
    testsupport::TempDir dir;
    const QString folder = QString::fromStdString(dir.path().string());
    // /proc/self/exe is this running test program, a valid ELF image for this machine.
    QFile self(QStringLiteral("/proc/self/exe"));
    ASSERT_TRUE(self.open(QIODevice::ReadOnly));
    // Its headers and loader path lie in the first pages.
    const QByteArray own = self.read(64 * 1024);
    // patched copies the first 64 KiB and overwrites bytes at one offset; the offsets used are
    // fields of the 64-bit ELF header: 4 the class, 16 the type, 18 the machine, 54 the program
    // header entry size and 56 their count.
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
        {"no program headers", patched(56, QByteArray("\x00\x00", 2)), "an ELF file without program headers"},
        {"longer program header entries", patched(54, QByteArray("\x39\x00", 2)),
         "program header entries of 57 bytes, not 56"},
        {"shorter program header entries", patched(54, QByteArray("\x20\x00", 2)),
         "program header entries of 32 bytes, not 56"},
        {"truncated header", own.left(30), "neither a readable ELF program nor a script"},
    };
    // Each case is written to a file named from it and judged by whyProgramCannotRunHere; an empty
    // answer means it would run.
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
            // Problems are matched by a part of their text, so the message may say more.
            EXPECT_NE(problem.find(c.problem), std::string::npos) << problem;
        } else {
            EXPECT_EQ(problem, "");
        }
    }
}

// A newer client left in Install by an earlier attempt must not be installed in place of a garbage
// package.
TEST_F(Install, LeftoverInstallFolderDoesNotPassForThePackage) {
    // An earlier attempt left a newer client in "Install"; this package is garbage.
    QDir().mkpath(folder_ + "/Install");
    ASSERT_TRUE(QFile::copy(STANDIN_QUILLON_NEW, folder_ + "/Install/Quillon5g"));
    placePackage(PackageKind::Garbage);
    EXPECT_EQ(install().result, -1);
    EXPECT_EQ(installedVersion(), "1.2.7.05");
}

// An install ends running copies of the main client by their folder, not by their name alone.
TEST_F(Install, EndsOnlyTheClientsOwnPrograms) {
    // One main client runs from the program folder, another of the same name from
    // elsewhere: only the first is ended.
    const QString elsewhere = QString::fromStdString(dir_.path().string()) + "/elsewhere";
    QDir().mkpath(elsewhere);
    ASSERT_TRUE(QFile::copy(STANDIN_QUILLON, elsewhere + "/Quillon5g"));
    QProcess inFolder, outside;
    // --linger keeps both copies running until they are ended.
    inFolder.start(folder_ + "/Quillon5g", {"--linger"});
    outside.start(elsewhere + "/Quillon5g", {"--linger"});
    ASSERT_TRUE(inFolder.waitForStarted(testsupport::waitBoundMs()));
    ASSERT_TRUE(outside.waitForStarted(testsupport::waitBoundMs()));
    // The wait lasts until exactly one running program is found in the folder, the copy started
    // there.
    QTRY_COMPARE_WITH_TIMEOUT(nimbo::findProgramsInFolder("Quillon5g.exe", folder_).size(), size_t(1),
                              testsupport::waitBoundMs());

    placePackage(PackageKind::Newer);
    EXPECT_EQ(install().result, 55);
    EXPECT_TRUE(inFolder.waitForFinished(testsupport::waitBoundMs())) << "the folder's own client was ended";
    // The copy outside the folder is still running, and the test ends it itself.
    EXPECT_EQ(outside.state(), QProcess::Running) << "a client elsewhere is not";
    outside.kill();
    outside.waitForFinished();
}

TEST_F(Install, APackageThatWouldSwapAFolderForAFileOrGoThroughALinkIsRefused) {
    // The large package has the folders "Config" and "data/a".
    const QString outside = QString::fromStdString(dir_.path().string()) + "/outside";
    QDir().mkpath(outside);
    const struct {
        const char* name;
        std::function<void()> arrange;
        const char* logged;
    } cases[] = {
        {"a file where the package has a folder",
         [&] { QFile(folder_ + "/data").open(QIODevice::WriteOnly); },
         "holds a file or link where the package has the folder data"},
        {"a link where the package has a folder",
         [&] { QFile::link(outside, folder_ + "/Config"); },
         "holds a file or link where the package has the folder Config"},
        {"a folder where the package has a file",
         [&] { QDir().mkpath(folder_ + "/readme.txt"); },
         "holds a folder where the package has the file readme.txt"},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each arrangement puts the wrong kind of entry where the Large package needs a folder or
        // a file, and its package is named large0.7z, large1.7z or large2.7z.
        c.arrange();
        const QString made = updatetest::makePackage(PackageKind::Large, QString::fromStdString(dir_.path().string()),
                                                     QStringLiteral("large%1.7z").arg(n++));
        ASSERT_FALSE(made.isEmpty());
        ASSERT_TRUE(QFile::rename(made, folder_ + "/Install.exe"));
        MessageCapture log;
        EXPECT_EQ(install().result, -1);
        EXPECT_TRUE(log.all().contains(c.logged)) << log.all().toStdString();
        EXPECT_EQ(installedVersion(), "1.2.7.05");
        // The link case points Config at outside, which must stay empty.
        EXPECT_TRUE(QDir(outside).isEmpty()) << "nothing written through the link";
        // No journal or backup remains, so the refusal came before the switch began.
        EXPECT_FALSE(QFileInfo::exists(folder_ + "/Install.journal"));
        EXPECT_FALSE(QFileInfo::exists(folder_ + "/Install.backup"));
        EXPECT_TRUE(installedClientRuns());
        // The arrangement is undone so the next case starts from the plain folder.
        QFile::remove(folder_ + "/data");
        QFile::remove(folder_ + "/Config");
        QDir(folder_ + "/readme.txt").removeRecursively();
    }
}

// finishOrUndoUnfinishedInstall follows a journal only when each path in it is relative and inside
// the folder; a ".." step, a rooted path or an empty part leaves the journal and the files in
// place, with a log line.
TEST(InstallJournal, TheStartUndoesOnlyWhatLiesInsideTheFolder) {
    testsupport::TempDir dir;
    const QString root = QString::fromStdString(dir.path().string());
    const QString folder = root + "/program";
    QDir().mkpath(folder + "/sub");
    // Truncate makes each case's write replace the one before.
    auto write = [](const QString& path, const QByteArray& bytes) {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(bytes);
    };
    const struct {
        const char* name;
        const char* path;
        bool acted; // the journal was followed (and removed)
    } cases[] = {
        {"a file of the folder", "sub/victim", true},
        {"a parent step", "../victim", false},
        {"a parent step inside", "sub/../../victim", false},
        {"an absolute path", "/victim", false},
        {"an empty part", "sub//victim", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Both victims are written afresh: the one in root lies outside the folder, the one in sub
        // inside it.
        write(root + "/victim", "outside");
        write(folder + "/sub/victim", "new");
        // A switch that placed a new file and then ended.
        write(folder + "/Install.journal",
              QByteArray(R"({"format":1,"state":"switching","version":"1.2.8.01","createdFolders":[],)"
                         R"("files":[{"path":")") +
                  c.path + R"(","existed":false}]})");
        MessageCapture log;
        nimbo::finishOrUndoUnfinishedInstall(folder);
        EXPECT_TRUE(QFile::exists(root + "/victim")) << "nothing outside the folder is touched";
        // Where the journal is followed, the undo removes sub/victim, the file it says was placed
        // new, and drops the journal; otherwise both stay.
        EXPECT_EQ(QFile::exists(folder + "/sub/victim"), !c.acted);
        EXPECT_EQ(QFile::exists(folder + "/Install.journal"), !c.acted);
        if (!c.acted) {
            EXPECT_TRUE(log.all().contains("it is left as it is")) << log.all().toStdString();
        }
    }
}

// A launcher ended while it wrote the journal leaves "Install.journal.part" beside
// the folder's programs. The next start removes it and follows only the journal in
// force, whatever the part says: its rename never happened.
TEST(InstallJournal, TheStartRemovesAPartWrittenJournalAndFollowsOnlyTheOneInForce) {
    // journal builds a whole journal in the given state, naming one file, placed, that did not
    // exist before the switch.
    auto journal = [](const char* state) {
        return QByteArray(R"({"format":1,"state":")") + state +
               R"(","version":"1.2.8.01","createdFolders":[],"files":[{"path":"placed","existed":false}]})";
    };
    const struct {
        const char* name;
        QByteArray inForce; // empty: no journal
        QByteArray part;
        bool placedStays;    // the file the journals name, which a switch placed
        bool recorded;       // update.ini names the version
        bool journalStays;
    } cases[] = {
        {"a first write cut short", {}, journal("switching").left(40), true, false, false},
        {"a whole first write, never renamed", {}, journal("switching"), true, false, false},
        {"a mark of done cut short", journal("switching"), journal("done").left(50), false, false, false},
        {"a whole mark of done, never renamed", journal("switching"), journal("done"), false, false, false},
        {"the part of a journal already done", journal("done"), journal("done"), true, true, false},
        {"beside a journal no launcher wrote", "{", journal("done"), true, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::TempDir dir;
        const QString folder = QString::fromStdString(dir.path().string());
        auto write = [](const QString& path, const QByteArray& bytes) {
            QFile f(path);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
            f.write(bytes);
        };
        write(folder + "/placed", "new");
        write(folder + "/kept", "old");
        // An empty inForce means no Install.journal is written at all.
        if (!c.inForce.isEmpty())
            write(folder + "/Install.journal", c.inForce);
        // The part is written in every case, cut short or whole.
        write(folder + "/Install.journal.part", c.part);
        MessageCapture log;
        nimbo::finishOrUndoUnfinishedInstall(folder);
        EXPECT_FALSE(QFileInfo::exists(folder + "/Install.journal.part")) << "nothing is left of the cut write";
        EXPECT_EQ(QFile::exists(folder + "/placed"), c.placedStays);
        EXPECT_TRUE(QFile::exists(folder + "/kept"));
        EXPECT_EQ(QFile::exists(folder + "/Install.journal"), c.journalStays);
        EXPECT_EQ(QSettings(folder + "/update.ini", QSettings::IniFormat).value("update/new").toString(),
                  c.recorded ? "1.2.8.01" : "");
    }
}

TEST(InstallJournal, DroppingTheJournalTakesAPartLeftBesideIt) {
    testsupport::TempDir dir;
    const QString folder = QString::fromStdString(dir.path().string());
    // Both the journal and a part beside it, each holding "{}".
    for (const QString name : {"Install.journal", "Install.journal.part"}) {
        QFile f(folder + "/" + name);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("{}");
    }
    nimbo::dropInstallJournal(folder);
    // Hidden entries are listed too, so nothing at all remains after dropInstallJournal.
    EXPECT_EQ(QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList{});
}
