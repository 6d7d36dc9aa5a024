// The demo and install scripts refuse what they cannot do before they install or
// build anything: a session too short for the demo's tour, unknown options.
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
};

TEST(ScriptOptions, RefusedBeforeAnyStep) {
    const std::vector<ScriptCase> cases = {
        {"demo", {"--demo-seconds", "5"}, 2, "--demo-seconds must be at least 12"},
        {"demo", {"--demo-seconds=11"}, 2, "--demo-seconds must be at least 12"},
        {"demo", {"--demo-seconds", "0"}, 2, "must be a positive whole number, not '0'"},
        {"demo", {"--demo-seconds", "1e3"}, 2, "must be a positive whole number, not '1e3'"},
        {"demo", {"--demo-seconds", "12345678901"}, 2, "--demo-seconds must be below 1000000"},
        {"demo", {"--demo-seconds"}, 2, "--demo-seconds needs a number of seconds"},
        {"demo", {"--bogus"}, 2, "unknown option '--bogus'"},
        {"install", {"--bogus"}, 2, "unknown option '--bogus'"},
        {"install", {"--prefix", ""}, 2, "--prefix needs a folder"},
    };
    const QString scripts = qEnvironmentVariable("NIMBO_SOURCE_DIR") + "/scripts/";
    for (const ScriptCase& c : cases) {
        SCOPED_TRACE((c.script + " " + c.args.join(' ')).toStdString());
        QProcess script;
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
