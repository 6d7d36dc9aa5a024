// The Qt programs as a person starts them where no display opens: a request for help
// is answered, and anything else ends with the program's own word on what is wrong,
// not with Qt's advice to reinstall.
#include <gtest/gtest.h>

#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <vector>

#include "support/time_bounds.h"

namespace {

struct Ran {
    bool ended = false;
    int exitCode = -1;
    QString out, err;
};

Ran run(const QString& program, const QStringList& args, const QProcessEnvironment& env) {
    QProcess process;
    process.setProcessEnvironment(env);
    process.start(program, args);
    Ran r;
    r.ended = process.waitForFinished(testsupport::waitBoundMs());
    if (!r.ended) {
        process.kill();
        process.waitForFinished(-1);
    }
    r.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    r.out = QString::fromLocal8Bit(process.readAllStandardOutput());
    r.err = QString::fromLocal8Bit(process.readAllStandardError());
    return r;
}

struct Program {
    const char* name;
    QString path;
    QStringList ordinaryArgs; // how it is started to do its work
    QString usage;            // begins its --help
};

const std::vector<Program>& programs() {
    static const std::vector<Program> all = {
        {"launcher", LAUNCHER_PROGRAM, {"game-7"}, "usage: launcher"},
        {"Tollis", TOLLIS_PROGRAM, {"Tollis", "repair"}, "usage: Tollis"},
        {"Brevik", BREVIK_PROGRAM, {""}, "usage: Brevik"},
        {"nimbo_host", HOST_PROGRAM, {"--demo-seconds", "12"}, "usage: nimbo_host"},
    };
    return all;
}

// Where no display opens: none set, or one named where no X server listens.
std::vector<std::pair<const char*, QProcessEnvironment>> displaysThatDoNotOpen() {
    QProcessEnvironment none = QProcessEnvironment::systemEnvironment();
    none.remove("DISPLAY");
    none.remove("WAYLAND_DISPLAY");
    none.remove("QT_QPA_PLATFORM");
    QProcessEnvironment absent = none;
    // Display 999's socket is not there (the suite's own server takes a low number).
    absent.insert("DISPLAY", ":999");
    QProcessEnvironment named = none;
    named.insert("QT_QPA_PLATFORM", "xcb");
    return {{"no DISPLAY", none}, {"DISPLAY of no server", absent}, {"xcb named, no DISPLAY", named}};
}

TEST(ProgramStart, HelpIsAnsweredWithoutADisplay) {
    for (const auto& [how, env] : displaysThatDoNotOpen()) {
        for (const Program& p : programs()) {
            for (const char* flag : {"--help", "-h"}) {
                SCOPED_TRACE(std::string(p.name) + " " + flag + ", " + how);
                const Ran r = run(p.path, {flag}, env);
                ASSERT_TRUE(r.ended);
                EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
                EXPECT_TRUE(r.out.startsWith(p.usage)) << r.out.toStdString();
                EXPECT_FALSE(r.err.contains("Reinstalling")) << r.err.toStdString();
            }
        }
    }
}

TEST(ProgramStart, NoDisplayIsSaidAndEndsWithAFailure) {
    for (const auto& [how, env] : displaysThatDoNotOpen()) {
        for (const Program& p : programs()) {
            SCOPED_TRACE(std::string(p.name) + ", " + how);
            const Ran r = run(p.path, p.ordinaryArgs, env);
            ASSERT_TRUE(r.ended);
            EXPECT_EQ(r.exitCode, 1) << r.err.toStdString();
            EXPECT_TRUE(r.err.contains(QString(p.name) + ": no display could be opened")) << r.err.toStdString();
            EXPECT_FALSE(r.err.contains("Reinstalling")) << r.err.toStdString();
            if (env.contains("DISPLAY")) {
                EXPECT_TRUE(r.err.contains("DISPLAY=\"" + env.value("DISPLAY") + "\"")) << r.err.toStdString();
            }
        }
    }
}

// A platform that needs no display is Qt's own affair: the check lets it through.
TEST(ProgramStart, APlatformWithoutADisplayIsLeftToQt) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove("DISPLAY");
    env.insert("QT_QPA_PLATFORM", "offscreen");
    // Qt's offscreen platform keeps its screen objects to the end; that is Qt's, not
    // what this test looks at.
    env.insert("ASAN_OPTIONS", env.value("ASAN_OPTIONS") + ":detect_leaks=0");
    // Tollis's quit mode ends at once once the application object exists.
    const Ran r = run(TOLLIS_PROGRAM, {"Tollis", "quit"}, env);
    ASSERT_TRUE(r.ended);
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_FALSE(r.err.contains("no display could be opened")) << r.err.toStdString();
}

} // namespace
