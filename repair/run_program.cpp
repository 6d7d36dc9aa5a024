/*
 * Runs a program from an argument list through QProcess, with stdout and stderr merged and thrown
 * away. After the start limit, it polls every 100 ms for the end, so the cancel flag and the end
 * limit are checked between waits. The result tells whether the program started and whether it
 * ended by itself, and with which exit code.
 */
#include "run_program.h"

#include <QDebug>
#include <QElapsedTimer>
#include <QProcess>

namespace tollis {

ProgramRun runProgram(const QString& program, const QStringList& arguments, const QString& workingFolder,
                      int startLimitMs, int endLimitMs, const CancelFlag& cancel,
                      const QProcessEnvironment& environment) {
    ProgramRun run;
    // An empty program name returns a run with every flag false, without trying to start anything.
    if (program.isEmpty())
        return run;
    QProcess process;
    process.setProgram(program);
    process.setArguments(arguments);
    process.setWorkingDirectory(workingFolder);
    process.setProcessEnvironment(environment);
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(QIODevice::ReadOnly);
    if (!process.waitForStarted(startLimitMs)) {
        qWarning().noquote() << "program did not start:" << program << process.errorString();
        return run;
    }
    run.started = true;
    QElapsedTimer clock;
    clock.start();
    // Each pass waits up to 100 ms, then drains the output. With endLimitMs 3000, a program that
    // never ends is killed after about 30 passes.
    while (!process.waitForFinished(100)) {
        process.readAll(); // keep the pipe from filling up
        // The process may stop without waitForFinished reporting success; the loop then ends and
        // the run is treated as finished.
        if (process.state() == QProcess::NotRunning)
            break;
        if (cancel || clock.elapsed() >= endLimitMs) {
            qWarning().noquote() << (cancel ? "program stopped:" : "program timed out:") << program;
            // After a kill, it waits up to 5 s for the process to go. The run returns with started
            // true and finished false.
            process.kill();
            process.waitForFinished(5000);
            return run;
        }
    }
    run.finished = true;
    run.crashed = process.exitStatus() != QProcess::NormalExit;
    // A crashed run reports -1, the same as the default, rather than the exit code of an abnormal
    // exit.
    run.exitCode = run.crashed ? -1 : process.exitCode();
    return run;
}

} // namespace tollis
