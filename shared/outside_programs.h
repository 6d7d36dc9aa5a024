#pragma once
#include <QString>
#include <QStringList>

// What the Qt programs need of the two programs that lie outside this system: the
// main client and the 7-Zip command-line program. Every call site takes its
// program path and arguments from here, so the two contracts live in one place.
namespace nimbo {

struct ProgramStart {
    QString program;
    QStringList arguments;
};

// The program file for an image name ("Quillon5g.exe") in a program folder; the
// ".exe" of the image name is dropped, as programs carry no extension here.
QString programInFolder(const QString& folder, const QString& imageName);

// The main client started at the end of the launcher's road: "launcher", the area
// id in decimal, "updateInfo=" + upgrade text, "gameidFromLauncher=" + game id.
ProgramStart mainClientFromLauncher(const QString& programFolder, int areaId, const QString& upgradeAlert,
                                    const QString& gameId);
// The main client started again by the repair tool: one empty argument.
ProgramStart mainClientRestart(const QString& programFolder);
// The main client started from the tray daemon: no arguments.
ProgramStart mainClientFromTray(const QString& programFolder);
// The tray daemon as the launcher starts it: one empty argument, which it ignores.
ProgramStart trayDaemonStart(const QString& programFolder);

// Starts a program without waiting for it; it outlives the caller. False when it
// could not be started.
bool startProgram(const ProgramStart& start);
// An elevated start elsewhere; here there is no elevation, so it is an ordinary
// start, and the log says so.
bool startProgramElevated(const ProgramStart& start);

// The 7-Zip program: "Tools/7z" in the program folder when present, else "7zz" or
// "7z" found on the PATH; empty when there is none.
QString sevenZipProgram(const QString& programFolder);

// How long a caller waits for 7-Zip to start and to finish.
inline constexpr int kSevenZipWaitMs = 30000;

// Unpacks the update package into a folder named after the archive ("Install")
// inside the target folder, overwriting what is there.
QStringList sevenZipUnpackPackageArgs(const QString& package, const QString& targetFolder);
// Unpacks a downloaded component archive into its own folder.
QStringList sevenZipUnpackComponentArgs(const QString& archive, const QString& folder);
// Packs the files that match a pattern, recursively, into a 7z archive.
QStringList sevenZipPackArgs(const QString& archive, const QString& sourcePattern);

} // namespace nimbo
