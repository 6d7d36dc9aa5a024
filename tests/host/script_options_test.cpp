// The demo and install scripts refuse what they cannot do before they build anything:
// a session too short for the demo's tour, unknown options, a display that does not
// open.
#include <gtest/gtest.h>

#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <vector>

#include "support/time_bounds.h"

namespace {

struct ScriptCase {
    QString script;
    QStringList args;
    int exitCode;
    QString inError;
    QString display = {}; // DISPLAY for the script; unset when empty
};

TEST(ScriptOptions, RefusedBeforeAnyStep) {
    const std::vector<ScriptCase> cases = {
        {"demo", {"--demo-seconds", "5"}, 2, "--demo-seconds must be at least 12"},
        {"demo", {"--demo-seconds=11"}, 2, "--demo-seconds must be at least 12"},
        {"demo", {"--demo-seconds", "0"}, 2, "must be a positive whole number, not '0'"},
        {"demo", {"--demo-seconds", "000"}, 2, "must be a positive whole number, not '000'"},
        // Read in tens, as given: the shell's arithmetic would take "011" for 9.
        {"demo", {"--demo-seconds", "011"}, 2, "does not fit in 11 s"},
        {"demo", {"--demo-seconds=09"}, 2, "does not fit in 9 s"},
        {"demo", {"--demo-seconds", "1e3"}, 2, "must be a positive whole number, not '1e3'"},
        {"demo", {"--demo-seconds", "12345678901"}, 2, "--demo-seconds must be below 1000000"},
        {"demo", {"--demo-seconds"}, 2, "--demo-seconds needs a number of seconds"},
        {"demo", {"--bogus"}, 2, "unknown option '--bogus'"},
        {"install", {"--bogus"}, 2, "unknown option '--bogus'"},
        // No X server answers there: said before the build, not by Qt in the host.
        {"demo", {}, 2, "the display DISPLAY=:4711 cannot be opened", ":4711"},
        {"install", {"--prefix", ""}, 2, "--prefix needs a folder"},
    };
    const QString scripts = qEnvironmentVariable("NIMBO_SOURCE_DIR") + "/scripts/";
    for (const ScriptCase& c : cases) {
        SCOPED_TRACE((c.script + " " + c.args.join(' ')).toStdString());
        QProcess script;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.remove("DISPLAY");
        if (!c.display.isEmpty())
            env.insert("DISPLAY", c.display);
        script.setProcessEnvironment(env);
        script.start(scripts + c.script, c.args);
        ASSERT_TRUE(script.waitForFinished(int(testsupport::waitBound().count())));
        const QString out = QString::fromUtf8(script.readAllStandardOutput());
        const QString err = QString::fromUtf8(script.readAllStandardError());
        EXPECT_EQ(script.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(script.exitCode(), c.exitCode) << err.toStdString();
        EXPECT_TRUE(err.contains(c.inError)) << err.toStdString();
        EXPECT_TRUE(out.isEmpty()) << "nothing was started: " << out.toStdString();
    }
}

} // namespace
