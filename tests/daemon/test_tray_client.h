#pragma once
// Drives the test tray (test_tray.cpp) from a test: a system tray on the test's own
// X screen that docks icons, clicks on them and presses keys as a user would.
#include <QElapsedTimer>
#include <QProcess>
#include <QStringList>
#include <QTest>

#include <chrono>

#include "support/time_bounds.h"

// The test's build names the tray program as TEST_TRAY_PROGRAM.
class TestTray {
public:
    ~TestTray() { stop(); }
    // Ends the tray (it ends when its input does); the screen then has none.
    void stop() {
        if (process_.state() == QProcess::NotRunning)
            return;
        process_.closeWriteChannel();
        if (!process_.waitForFinished(5000))
            process_.kill();
        process_.waitForFinished();
    }
    bool start() {
        process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process_.start(TEST_TRAY_PROGRAM, QStringList{});
        return waitFor("ready");
    }
    // Runs one command and waits until the tray has carried it out.
    bool run(const QString& command) {
        process_.write((command + "\n").toUtf8());
        return waitFor("done " + command);
    }
    // Waits for a line the tray has not reported before, keeping this process's
    // event loop running meanwhile.
    // The tray's own waits take the suite's bound; this one takes the same.
    bool waitFor(const QString& line, std::chrono::milliseconds bound = testsupport::waitBound()) {
        QElapsedTimer timer;
        timer.start();
        for (;;) {
            while (process_.canReadLine())
                lines_ << QString::fromUtf8(process_.readLine()).trimmed();
            for (int i = next_; i < lines_.size(); ++i) {
                if (lines_[i] == line) {
                    next_ = i + 1;
                    return true;
                }
            }
            if (timer.elapsed() > bound.count() || process_.state() == QProcess::NotRunning)
                return false;
            QTest::qWait(10);
        }
    }
    bool reported(const QString& line) {
        while (process_.canReadLine())
            lines_ << QString::fromUtf8(process_.readLine()).trimmed();
        return lines_.contains(line);
    }

private:
    QProcess process_;
    QStringList lines_;
    int next_ = 0;
};
