#pragma once
#include <QByteArray>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

// Outside programs the install step runs (7-Zip, the system's loader) run to their
// end or are killed: the step never goes on while one may still be writing.
namespace nimbo {

struct BoundedRun {
    bool ended = false; // started and ended by itself within the time allowed
    int exitCode = -1;  // its exit code when it ended normally, else -1
    QByteArray output;  // standard output, with the error output when merged
    QByteArray errors;  // standard error output when not merged
};

BoundedRun runBounded(const QString& program, const QStringList& arguments, const QString& workingFolder,
                      const QProcessEnvironment& environment, int waitMs, bool mergeErrors);

} // namespace nimbo
