/*
 * Ends the main client for a restart. A quit message goes first over its local socket. Then any
 * processes whose resolved program file is the one in the program folder, matched through /proc,
 * are killed.
 */
#include "process_ender.h"

#include "outside_programs.h"
#include "program_names.h"

#include "platform/processes.h"

#include <QDebug>
#include <QFileInfo>
#include <QLocalSocket>

#include <csignal>

namespace tollis {

bool askMainClientToQuit() {
    QLocalSocket socket;
    socket.connectToServer(nimbo::kMainClientServerName, QIODevice::WriteOnly);
    if (!socket.waitForConnected(500))
        return false;
    socket.write(nimbo::kQuitMessage.toUtf8());
    // The result of the write wait is not checked: a server that accepted the connection counts as
    // asked.
    socket.waitForBytesWritten(1000);
    socket.disconnectFromServer();
    return true;
}

std::vector<pid_t> programFolderProcesses(const QString& programFolder, const QString& imageName) {
    std::vector<pid_t> found;
    const QString wanted = QFileInfo(nimbo::programInFolder(programFolder, imageName)).canonicalFilePath();
    // A program path that cannot be resolved yields an empty list, so nothing is matched or
    // killed. Likewise, a /proc link that cannot be read resolves to empty and never equals this
    // non-empty path.
    if (wanted.isEmpty())
        return found;
    for (pid_t pid : platform::findProcessesByImageName(imageName.toStdString())) {
        const QFileInfo exe(QStringLiteral("/proc/%1/exe").arg(pid));
        if (exe.canonicalFilePath() == wanted)
            found.push_back(pid);
    }
    return found;
}

void killProcessByName(const QString& programFolder, const QString& imageName) {
    for (pid_t pid : programFolderProcesses(programFolder, imageName)) {
        qDebug().noquote() << pid;
        if (::kill(pid, SIGKILL) != 0)
            qDebug().noquote() << "taskkill launcher.exe failed. processId:" << pid;
    }
}

} // namespace tollis
