#include "outside_programs.h"

#include "platform/processes.h"

#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>

namespace nimbo {

QString programInFolder(const QString &folder, const QString &imageName) {
    return folder + QLatin1Char('/') +
           QString::fromStdString(platform::programNameForImage(imageName.toStdString()));
}

ProgramStart mainClientFromLauncher(const QString &programFolder, int areaId,
                                    const QString &upgradeAlert, const QString &gameId) {
    return {programInFolder(programFolder, QStringLiteral("Quillon5g.exe")),
            {QStringLiteral("launcher"), QString::number(areaId),
             QStringLiteral("updateInfo=") + upgradeAlert,
             QStringLiteral("gameidFromLauncher=") + gameId}};
}

ProgramStart mainClientRestart(const QString &programFolder) {
    return {programInFolder(programFolder, QStringLiteral("Quillon5g.exe")), {QString()}};
}

ProgramStart mainClientFromTray(const QString &programFolder) {
    return {programInFolder(programFolder, QStringLiteral("Quillon5g.exe")), {}};
}

ProgramStart trayDaemonStart(const QString &programFolder) {
    return {programInFolder(programFolder, QStringLiteral("Brevik.exe")), {QString()}};
}

bool startProgram(const ProgramStart &start) {
    // Detached: the started program must outlive this process, which often ends
    // right after starting it.
    return QProcess::startDetached(start.program, start.arguments);
}

bool startProgramElevated(const ProgramStart &start) {
    qInfo().noquote() << "start without elevation (runas has no counterpart here):" << start.program;
    return startProgram(start);
}

QString sevenZipProgram(const QString &programFolder) {
    const QString bundled = programFolder + QStringLiteral("/Tools/7z");
    const QFileInfo info(bundled);
    if (info.isFile() && info.isExecutable()) return bundled;
    for (const QString &name : {QStringLiteral("7zz"), QStringLiteral("7z")}) {
        const QString found = QStandardPaths::findExecutable(name);
        if (!found.isEmpty()) return found;
    }
    return QString();
}

QStringList sevenZipUnpackPackageArgs(const QString &package, const QString &targetFolder) {
    // "*" in the output folder stands for the archive's name without extension.
    return {QStringLiteral("x"), package, QStringLiteral("-o") + targetFolder + QStringLiteral("/*"),
            QStringLiteral("-aoa")};
}

QStringList sevenZipUnpackComponentArgs(const QString &archive, const QString &folder) {
    return {QStringLiteral("x"), archive, QStringLiteral("-o") + folder + QStringLiteral("/"),
            QStringLiteral("-aoa")};
}

QStringList sevenZipPackArgs(const QString &archive, const QString &sourcePattern) {
    return {QStringLiteral("a"), QStringLiteral("-t7z"), QStringLiteral("-r"), archive, sourcePattern};
}

} // namespace nimbo
