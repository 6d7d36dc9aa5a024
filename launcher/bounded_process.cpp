/*
 * Runs an outside program under a time limit, kills it on overrun, and reports whether it ended by
 * itself, its exit code and its output.
 */
#include "bounded_process.h"

#include <QProcess>

namespace nimbo {

BoundedRun runBounded(const QString& program, const QStringList& arguments, const QString& workingFolder,
                      const QProcessEnvironment& environment, int waitMs, bool mergeErrors) {
    BoundedRun run;
    QProcess process;
    process.setProgram(program);
    process.setArguments(arguments);
    process.setWorkingDirectory(workingFolder);
    process.setProcessEnvironment(environment);
    process.setProcessChannelMode(mergeErrors ? QProcess::MergedChannels : QProcess::SeparateChannels);
    process.start(QIODevice::ReadOnly);
    if (!process.waitForStarted(waitMs))
        return run;
    // The limit counts afresh after the start, so a run may take twice waitMs; an overrun is
    // killed and waited for without limit, and its output is dropped.
    if (!process.waitForFinished(waitMs)) {
        process.kill();
        process.waitForFinished(-1);
        return run;
    }
    run.ended = true;
    run.output = process.readAllStandardOutput();
    run.errors = process.readAllStandardError();
    // A crash reports -1, like a run that never ended.
    run.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    return run;
}

} // namespace nimbo
