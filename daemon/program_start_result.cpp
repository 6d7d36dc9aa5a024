/*
 * Turns the start of one of the client's programs into a number and a log line. startElevated
 * starts the program and, when that fails, picks a number by looking at what lies at the program's
 * path. logShellExecuteResult then logs that number as success or as a warning, with the text
 * startFailureText gives for it; numbers above 32 count as success.
 */
#include "program_start_result.h"

#include <QDebug>
#include <QFileInfo>

namespace brevik {

QString startFailureText(int result) {
    switch (result) {
    case 0: return QStringLiteral("内存不足");
    case 2: return QStringLiteral("文件名错误");
    case 3: return QStringLiteral("路径名错误");
    case 11: return QStringLiteral("exe文件无效");
    case 26: return QStringLiteral("发生共享错误");
    case 27: return QStringLiteral("文件名不完全或无效");
    case 28: return QStringLiteral("超时");
    case 29: return QStringLiteral("DDE事务失败");
    case 30: return QStringLiteral("正在处理其它DDE而不能完成该DDE");
    case 31: return QStringLiteral("没有相关联的应用程序");
    default: return QStringLiteral("未知");
    }
}

void logShellExecuteResult(const QString& fileName, int result) {
    // One QString through the debug stream, so the log shows it in double quotes.
    if (result > 32)
        qInfo() << QString(fileName + QStringLiteral(" ShellExecute success!"));
    else
        qWarning() << QString(fileName + QStringLiteral(" ShellExecute failed:") + startFailureText(result));
}

int startElevated(const nimbo::ProgramStart& start) {
    if (nimbo::startProgramElevated(start))
        return kStartSucceeded;
    // The checks run folder first, then file: a missing folder gives kStartPathNotFound although
    // the file is then missing too, and a file that exists but did not start gives
    // kStartBadProgram.
    const QFileInfo program(start.program);
    if (!QFileInfo(program.absolutePath()).isDir())
        return kStartPathNotFound;
    if (!program.exists())
        return kStartFileNotFound;
    return kStartBadProgram;
}

} // namespace brevik
