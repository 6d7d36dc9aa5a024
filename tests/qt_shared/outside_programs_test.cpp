/*
 * Tests the helpers that build command lines for the game's programs, choose and drive the
 * archiver, and start detached programs. Command lines are compared as values. The archiver tests
 * run the real program through run on files in a temporary folder, and the start test uses a shell
 * script that records what it received.
 */
#include "outside_programs.h"

#include "support/temp_dir.h"
#include "support/time_bounds.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QThread>

#include <gtest/gtest.h>
#include <unistd.h>

namespace {

QString tempRoot(const testsupport::TempDir& dir) { return QString::fromStdString(dir.path().string()); }

// Creates any missing parent folders first. A failed open ends only this helper, not the calling
// test.
void put(const QString& path, const QByteArray& content) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(content);
}

// Returns the exit code, or -1 when the program does not start or does not finish within the
// archiver wait that the code under test uses.
int run(const QString& program, const QStringList& args, const QString& workDir) {
    QProcess process;
    process.setWorkingDirectory(workDir);
    process.start(program, args);
    if (!process.waitForStarted(nimbo::kSevenZipWaitMs) || !process.waitForFinished(nimbo::kSevenZipWaitMs))
        return -1;
    return process.exitCode();
}

} // namespace

TEST(OutsidePrograms, MainClientAndTrayDaemonCommandLines) {
    const auto start = nimbo::mainClientFromLauncher("/opt/game", 7, "new things", "g42");
    EXPECT_EQ(start.program, "/opt/game/Quillon5g");
    EXPECT_EQ(start.arguments, (QStringList{"launcher", "7", "updateInfo=new things", "gameidFromLauncher=g42"}));
    const auto plain = nimbo::mainClientFromLauncher("/opt/game", 0, QString(), QString());
    EXPECT_EQ(plain.arguments, (QStringList{"launcher", "0", "updateInfo=", "gameidFromLauncher="}));

    EXPECT_EQ(nimbo::trayDaemonStart("/opt/game").program, "/opt/game/Brevik");
    // A start list holding one empty string passes one empty argument, which differs from the
    // empty list of the tray's client start.
    EXPECT_EQ(nimbo::trayDaemonStart("/opt/game").arguments, QStringList{QString()});
    EXPECT_EQ(nimbo::mainClientRestart("/opt/game").arguments, QStringList{QString()});
    EXPECT_TRUE(nimbo::mainClientFromTray("/opt/game").arguments.isEmpty());
    // The .exe suffix is dropped from the program name.
    EXPECT_EQ(nimbo::programInFolder("/p", "Tollis.exe"), "/p/Tollis");
}

TEST(OutsidePrograms, SevenZipIsTheBundledOneElseFromThePath) {
    testsupport::TempDir dir;
    const QString folder = tempRoot(dir);
    const QString onPath = QStandardPaths::findExecutable("7zz");
    ASSERT_FALSE(onPath.isEmpty()) << "the 7zip package is part of the build's dependencies";
    EXPECT_EQ(nimbo::sevenZipProgram(folder), onPath);

    // The bundled tool is used only when it may be executed; a plain file at that path falls back
    // to the 7zz found on the path.
    put(folder + "/Tools/7z", "#!/bin/sh\n");
    EXPECT_EQ(nimbo::sevenZipProgram(folder), onPath) << "a file that cannot run is not the program";
    QFile::setPermissions(folder + "/Tools/7z", QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    EXPECT_EQ(nimbo::sevenZipProgram(folder), folder + "/Tools/7z");
}

TEST(OutsidePrograms, RealSevenZipUnpacksThePackageIntoInstall) {
    testsupport::TempDir dir;
    const QString folder = tempRoot(dir);
    const QString zip = nimbo::sevenZipProgram(folder);
    put(folder + "/content/Quillon5g", "new client");
    put(folder + "/content/Config/QuillonConfig.ini", "[Login]\n");
    // The package is a 7z archive whatever its name says.
    ASSERT_EQ(run(zip, {"a", "-t7z", folder + "/pkg.7z", "."}, folder + "/content"), 0);
    // The archive gets an .exe name, so the unpack must not judge the format by the extension.
    ASSERT_TRUE(QFile::rename(folder + "/pkg.7z", folder + "/Install.exe"));
    // A stale file in the target shows that the unpack overwrites files rather than skipping them.
    put(folder + "/Install/Quillon5g", "old unpack");

    EXPECT_EQ(run(zip, nimbo::sevenZipUnpackPackageArgs(folder + "/Install.exe", folder), folder), 0);
    QFile client(folder + "/Install/Quillon5g");
    ASSERT_TRUE(client.open(QIODevice::ReadOnly));
    EXPECT_EQ(client.readAll(), "new client") << "existing files are overwritten";
    EXPECT_TRUE(QFileInfo::exists(folder + "/Install/Config/QuillonConfig.ini"));
}

TEST(OutsidePrograms, RealSevenZipPacksAndUnpacksAComponent) {
    testsupport::TempDir dir;
    const QString folder = tempRoot(dir);
    const QString zip = nimbo::sevenZipProgram(folder);
    put(folder + "/log/a.log", "alpha");
    put(folder + "/log/b.log", "beta");
    put(folder + "/log/c.txt", "not packed");
    // The wildcard limits packing to the .log files, so c.txt must be absent after unpacking into
    // out.
    ASSERT_EQ(run(zip, nimbo::sevenZipPackArgs(folder + "/out/logs.7z", folder + "/log/*.log"), folder), 0);
    ASSERT_TRUE(QFileInfo::exists(folder + "/out/logs.7z"));

    EXPECT_EQ(run(zip, nimbo::sevenZipUnpackComponentArgs(folder + "/out/logs.7z", folder + "/out"), folder), 0);
    EXPECT_TRUE(QFileInfo::exists(folder + "/out/a.log"));
    EXPECT_TRUE(QFileInfo::exists(folder + "/out/b.log"));
    EXPECT_FALSE(QFileInfo::exists(folder + "/out/c.txt"));
}

TEST(OutsidePrograms, StartProgramReportsWhetherItStarted) {
    testsupport::TempDir dir;
    const QString folder = tempRoot(dir);
    // A program that notes its arguments, one per line, and its session.
    put(folder + "/note", "#!/bin/sh\nfor a in \"$@\"; do echo \"[$a]\"; done > \"$0.out.part\"\n"
                          "ps -o sid= -p $$ | tr -d ' ' >> \"$0.out.part\"\nmv \"$0.out.part\" \"$0.out\"\n");
    QFile::setPermissions(folder + "/note", QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    ASSERT_TRUE(nimbo::startProgram({folder + "/note", {"a b", "", "c"}}));
    QFile out(folder + "/note.out");
    // The script renames its .part file only when it is done, so once note.out exists its content
    // is complete.
    testsupport::waitUntil([&] { return out.exists(); });
    ASSERT_TRUE(out.open(QIODevice::ReadOnly));
    const QList<QByteArray> lines = out.readAll().split('\n');
    ASSERT_GE(lines.size(), 4);
    EXPECT_EQ(lines[0], "[a b]");
    EXPECT_EQ(lines[1], "[]") << "an empty argument stays one";
    EXPECT_EQ(lines[2], "[c]");
    // The last line is the script's session id, which must differ from this test's own.
    EXPECT_NE(lines[3].toLong(), static_cast<long>(getsid(0))) << "the program has a session of its own";

    EXPECT_FALSE(nimbo::startProgram({folder + "/missing", {}}));
    put(folder + "/not-executable", "x");
    // A file without execute permission reports false, just as a missing one does.
    EXPECT_FALSE(nimbo::startProgram({folder + "/not-executable", {}}));
}
