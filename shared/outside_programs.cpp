#include "outside_programs.h"

#include "platform/processes.h"

#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>
#include <vector>

namespace nimbo {

QString programInFolder(const QString& folder, const QString& imageName) {
    return folder + QLatin1Char('/') + QString::fromStdString(platform::programNameForImage(imageName.toStdString()));
}

ProgramStart mainClientFromLauncher(const QString& programFolder, int areaId, const QString& upgradeAlert,
                                    const QString& gameId) {
    return {programInFolder(programFolder, QStringLiteral("Quillon5g.exe")),
            {QStringLiteral("launcher"), QString::number(areaId), QStringLiteral("updateInfo=") + upgradeAlert,
             QStringLiteral("gameidFromLauncher=") + gameId}};
}

ProgramStart mainClientRestart(const QString& programFolder) {
    return {programInFolder(programFolder, QStringLiteral("Quillon5g.exe")), {QString()}};
}

ProgramStart mainClientFromTray(const QString& programFolder) {
    return {programInFolder(programFolder, QStringLiteral("Quillon5g.exe")), {}};
}

ProgramStart trayDaemonStart(const QString& programFolder) {
    return {programInFolder(programFolder, QStringLiteral("Brevik.exe")), {QString()}};
}

bool startProgram(const ProgramStart& start) {
    // posix_spawn, not a fork that runs code before exec: the callers start programs
    // from worker threads while other threads allocate, and a forked copy of such a
    // process can hang on a lock that another thread held at the fork. The started
    // program gets a session of its own, so it outlives this process.
    std::vector<QByteArray> storage;
    storage.push_back(QFile::encodeName(start.program));
    for (const QString& arg : start.arguments)
        storage.push_back(arg.toLocal8Bit());
    std::vector<char*> argv;
    for (QByteArray& item : storage)
        argv.push_back(item.data());
    argv.push_back(nullptr);

    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
    pid_t pid = -1;
    const int error = posix_spawn(&pid, argv[0], nullptr, &attr, argv.data(), environ);
    posix_spawnattr_destroy(&attr);
    if (error != 0)
        return false;
    // Nobody waits for the program; this reaps it when it ends so it leaves no zombie.
    std::thread([pid] { waitpid(pid, nullptr, 0); }).detach();
    return true;
}

bool startProgramElevated(const ProgramStart& start) {
    qInfo().noquote() << "start without elevation (runas has no counterpart here):" << start.program;
    return startProgram(start);
}

QString sevenZipProgram(const QString& programFolder) {
    const QString bundled = programFolder + QStringLiteral("/Tools/7z");
    const QFileInfo info(bundled);
    if (info.isFile() && info.isExecutable())
        return bundled;
    for (const QString& name : {QStringLiteral("7zz"), QStringLiteral("7z")}) {
        const QString found = QStandardPaths::findExecutable(name);
        if (!found.isEmpty())
            return found;
    }
    return QString();
}

QStringList sevenZipUnpackPackageArgs(const QString& package, const QString& targetFolder) {
    // "*" in the output folder stands for the archive's name without extension.
    return {QStringLiteral("x"), package, QStringLiteral("-o") + targetFolder + QStringLiteral("/*"),
            QStringLiteral("-aoa")};
}

QStringList sevenZipUnpackComponentArgs(const QString& archive, const QString& folder) {
    return {QStringLiteral("x"), archive, QStringLiteral("-o") + folder + QStringLiteral("/"), QStringLiteral("-aoa")};
}

QStringList sevenZipPackArgs(const QString& archive, const QString& sourcePattern) {
    return {QStringLiteral("a"), QStringLiteral("-t7z"), QStringLiteral("-r"), archive, sourcePattern};
}

} // namespace nimbo
