#pragma once
#include "support/files.h"

#include <QDate>
#include <QString>

// The day's log file of a program in a log folder ("<folder>/log/<program>_<date>.log")
// and its text; empty when there is none.
inline QString daemonLogPath(const QString &folder, const QString &program = QStringLiteral("Brevik")) {
    return folder + QStringLiteral("/log/%1_%2.log").arg(program, QDate::currentDate().toString("yyyy-MM-dd"));
}

inline QString daemonLogText(const QString &folder, const QString &program = QStringLiteral("Brevik")) {
    return QString::fromStdString(testsupport::readFile(daemonLogPath(folder, program).toStdString()));
}
