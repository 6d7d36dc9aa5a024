#pragma once
#include "worker_threads.h"

#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

// Runs a program to its end on a worker thread: an argument list, never a command
// text through a shell, with time limits for its start and its end and an early end
// when the worker is asked to stop.
namespace tollis {

struct ProgramRun {
    bool started = false;
    bool finished = false; // ended by itself within the limit
    bool crashed = false;
    int exitCode = -1;
};

ProgramRun runProgram(const QString& program, const QStringList& arguments, const QString& workingFolder,
                      int startLimitMs, int endLimitMs, const CancelFlag& cancel,
                      const QProcessEnvironment& environment = QProcessEnvironment::systemEnvironment());

} // namespace tollis
