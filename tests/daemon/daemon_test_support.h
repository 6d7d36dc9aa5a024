#pragma once
#include "support/files.h"
#include "support/temp_dir.h"
#include "support/time_bounds.h"

#include <QDate>
#include <QSignalSpy>
#include <QString>

// The day's log file of a program in a log folder ("<folder>/log/<program>_<date>.log")
// and its text; empty when there is none.
inline QString daemonLogPath(const QString& folder, const QString& program = QStringLiteral("Brevik")) {
    return folder + QStringLiteral("/log/%1_%2.log").arg(program, QDate::currentDate().toString("yyyy-MM-dd"));
}

inline QString daemonLogText(const QString& folder, const QString& program = QStringLiteral("Brevik")) {
    return QString::fromStdString(testsupport::readFile(daemonLogPath(folder, program).toStdString()));
}

inline QString pathOf(const testsupport::TempDir& dir) { return QString::fromStdString(dir.path().string()); }

// Waits, with the event loop running, until a spy has seen count signals.
inline bool waitForCount(QSignalSpy& spy, int count) {
    return testsupport::waitUntil([&] {
        if (spy.size() < count)
            spy.wait(50);
        return spy.size() >= count;
    });
}
