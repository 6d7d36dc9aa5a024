#include "folder_processes.h"

#include "platform/processes.h"

#include <QDebug>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QThread>

#include <csignal>
#include <filesystem>

namespace nimbo {

namespace {

// The folder that holds the process's program file, resolved through links; empty
// when it cannot be read.
QString programFolderOf(pid_t pid) {
    std::error_code ec;
    std::filesystem::path exe = std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec);
    if (ec)
        return QString();
    return QFileInfo(QString::fromStdString(exe.parent_path().string())).canonicalFilePath();
}

// A process counts as gone once it has ended, even while its parent has not yet
// collected it (a zombie holds no files open).
bool alive(pid_t pid) {
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return false;
    const QByteArray text = stat.readAll();
    const int close = text.lastIndexOf(')');
    return close >= 0 && close + 2 < text.size() && text.at(close + 2) != 'Z';
}

} // namespace

std::vector<pid_t> findProgramsInFolder(const QString& imageName, const QString& programFolder) {
    std::vector<pid_t> found;
    const QString folder = QFileInfo(programFolder).canonicalFilePath();
    if (folder.isEmpty())
        return found;
    for (pid_t pid : platform::findProcessesByImageName(imageName.toStdString()))
        if (programFolderOf(pid) == folder)
            found.push_back(pid);
    return found;
}

int endProgramsInFolder(const QString& imageName, const QString& programFolder, int waitMs) {
    const std::vector<pid_t> pids = findProgramsInFolder(imageName, programFolder);
    int ended = 0;
    for (pid_t pid : pids)
        if (::kill(pid, SIGKILL) == 0)
            ++ended;
    QElapsedTimer timer;
    timer.start();
    for (pid_t pid : pids) {
        while (alive(pid) && timer.elapsed() < waitMs)
            QThread::msleep(10);
        if (alive(pid))
            qWarning().noquote() << "[endPrograms]: still running after the wait:" << imageName << pid;
    }
    return ended;
}

} // namespace nimbo
