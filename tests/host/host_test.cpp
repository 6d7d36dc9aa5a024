// The sample host as a person runs it: its command line, and a whole session from the
// stand-in operator web service and cloud into its window, whose render area must
// keep the stream's shape however long the host's log lines grow.
#include <gtest/gtest.h>

#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QStringList>

#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "cloud_fake.h"
#include "support/fake_peer.h"
#include "support/temp_dir.h"
#include "support/time_bounds.h"
#include "ts_test_file.h"
#include "x_window_size.h"

namespace {

using namespace std::chrono_literals;

// The host program with its output read line by line.
class HostRun {
public:
    HostRun(const QStringList& args, const QProcessEnvironment& env = QProcessEnvironment::systemEnvironment()) {
        process_.setProcessEnvironment(env);
        process_.start(NIMBO_HOST_PROGRAM, args);
    }
    ~HostRun() {
        if (process_.state() != QProcess::NotRunning) {
            process_.kill();
            process_.waitForFinished(-1);
        }
    }

    // Waits for a line of standard output that contains text; its whole line.
    std::optional<QString> waitForLine(const QString& text,
                                       std::chrono::milliseconds bound = testsupport::waitBound()) {
        std::optional<QString> found;
        testsupport::waitUntil(
            [&] {
                read();
                for (const QString& line : out_.split('\n'))
                    if (line.contains(text)) {
                        found = line;
                        return true;
                    }
                process_.waitForReadyRead(50);
                return false;
            },
            bound);
        return found;
    }
    // Ends it as Ctrl+C or SIGTERM would; its exit code, or -1 when it did not end well.
    int terminate() {
        process_.terminate();
        return finish();
    }
    void signal(int number) { ::kill(pid_t(process_.processId()), number); }
    int finish() {
        if (!process_.waitForFinished(int(testsupport::waitBound().count())))
            return -1;
        read();
        return process_.exitStatus() == QProcess::NormalExit ? process_.exitCode() : -1;
    }
    const QString& out() const { return out_; }
    const QString& err() const { return err_; }

private:
    void read() {
        out_ += QString::fromUtf8(process_.readAllStandardOutput());
        err_ += QString::fromUtf8(process_.readAllStandardError());
    }
    QProcess process_;
    QString out_, err_;
};

struct CommandLineCase {
    QStringList args;
    int exitCode;
    QStringList inOut; // each appears on standard output
    QString inError;   // appears on standard error
};

// None of these opens a window: without a display, a host that made its window would
// not end with these codes.
TEST(HostCommandLine, HelpAndRefusalsEndBeforeAnyWindow) {
    const QStringList optionLines = {"--service BASE_URL",
                                     "--access HOST:PORT",
                                     "--param KEY=VALUE",
                                     "--demo-seconds N",
                                     "--stay",
                                     "--lock-cursor-on-first-picture",
                                     "--virtual-pad",
                                     "--library PATH",
                                     "--log-dir DIR",
                                     "--report-level N",
                                     "--app-id ID",
                                     "--user-id ID",
                                     "--help"};
    const std::vector<CommandLineCase> cases = {
        {{"--help"}, 0, optionLines + QStringList{"F11 leaves it"}, ""},
        {{"-h"}, 0, optionLines, ""},
        {{"--service", "http://127.0.0.1:1", "--help"}, 0, {"usage: nimbo_host"}, ""},
        {{"--bogus"}, 2, {}, "nimbo_host: unknown option '--bogus' (nimbo_host --help lists the options)"},
        {{"--access", "127.0.0.1:1", "extra"}, 2, {}, "unknown option 'extra'"},
        {{"--access"}, 2, {}, "nimbo_host: --access needs HOST:PORT"},
        {{"--demo-seconds", "ten"}, 2, {}, "--demo-seconds needs a whole number, not 'ten'"},
        {{"--demo-seconds=-3"}, 2, {}, "--demo-seconds needs a whole number, not '-3'"},
        {{"--report-level", ""}, 2, {}, "--report-level needs a whole number"},
        {{"--param", "Resolution"}, 2, {}, "--param needs KEY=VALUE"},
        {{"--param", "=1280x720"}, 2, {}, "--param needs KEY=VALUE"},
        {{"--param", QString(128, 'k') + "=v"}, 2, {}, "--param needs KEY=VALUE"},
        {{"--param", "k=" + QString(4096, 'v')}, 2, {}, "--param needs KEY=VALUE"},
        {{"--stay=yes"}, 2, {}, "--stay takes no value"},
        {{"--help=1"}, 2, {}, "--help takes no value"},
        // Neither a session nor a tour: nothing would happen but a window to close.
        {{}, 2, {}, "nimbo_host: nothing to do: give --service BASE_URL"},
        {{"--log-dir", "/nonexistent", "--stay"}, 2, {}, "or --demo-seconds N for a tour of the window without one"},
    };
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove("DISPLAY");
    env.remove("WAYLAND_DISPLAY");
    env.insert("QT_QPA_PLATFORM", "xcb");
    for (const CommandLineCase& c : cases) {
        SCOPED_TRACE(c.args.join(' ').left(80).toStdString());
        HostRun host(c.args, env);
        EXPECT_EQ(host.finish(), c.exitCode) << host.err().toStdString();
        for (const QString& text : c.inOut)
            EXPECT_TRUE(host.out().contains(text)) << text.toStdString() << " in\n" << host.out().toStdString();
        if (c.inError.isEmpty()) {
            EXPECT_TRUE(host.err().isEmpty()) << host.err().toStdString();
        } else {
            EXPECT_TRUE(host.err().contains(c.inError)) << host.err().toStdString();
        }
        if (c.exitCode != 0) {
            EXPECT_TRUE(host.out().isEmpty()) << host.out().toStdString();
        }
    }
}

using hosttest::WindowSize;

// Within a pixel of the shape aspectWidth:aspectHeight.
bool hasAspect(const WindowSize& s, int aspectWidth, int aspectHeight) {
    return s.height > 0 &&
           std::abs(s.width * aspectHeight - s.height * aspectWidth) <= std::max(aspectWidth, aspectHeight);
}

// The operator's web service of a session: it names the stand-in cloud as the access
// server, gives two edges and a queue place whose reply is far wider than the window.
std::string writeScenario(const std::filesystem::path& folder, uint16_t accessPort, const std::string& longText) {
    const std::string ok = R"("ResultCode": 0, "Description": "ok", "Code": 0)";
    auto service = [](const std::string& name, const std::string& url) {
        return R"({"ServiceName": ")" + name + R"(", "BaseUrl": ")" + url +
               R"(", "Prototal": "http", "NetType": "CT"})";
    };
    auto edge = [](int id) {
        return R"({"EdgeName": "edge-)" + std::to_string(id) + R"(", "EdgeID": )" + std::to_string(id) +
               R"(, "NimboZoneCode": "zone-1", "MultiNetPingAddr": "127.0.0.1"})";
    };
    const std::string scenario =
        "{\n"
        R"("/configservice/v1/openapi/serviceAddrs": [{"json": {)" +
        ok + R"(, "Data": [)" + service("SMAGENT", "$SELF") + "," + service("queueservice", "$SELF") + "," +
        service("LogService", "$SELF") + "," +
        service("GDS", "http://127.0.0.1:" + std::to_string(accessPort) + "/gds") + "]}}],\n" +
        R"("/configservice/v1/openapi/loadSDKConfig": [{"json": {)" + ok + R"(, "Data": []}}],)" + "\n" +
        R"("/NimboOpenPlatform/RunTimeAPI/GetEdgeList": [{"json": {)" + ok + R"(, "Data": {"EdgeList": [)" + edge(41) +
        "," + edge(42) + "]}}}],\n" + R"("/queueservice/v1/openapi/setTermNetAbility": [{"json": {)" + ok + "}}],\n" +
        R"("/logService/v1/log": [{"json": {)" + ok + "}}],\n" +
        R"("/queueservice/v1/queue/apply": [{"json": {"ResultCode": 0, "Description": ")" + longText +
        R"(", "Code": 0, "Data": {"QueueFlag": "OnQueue", "QueueCode": "q-1", "Rank": 1}}}],)" + "\n" +
        R"("/queueservice/v1/queue/query": [{"json": {)" + ok +
        R"(, "Data": {"QueueFlag": "Dispatched", "QueueCode": "q-1", "NimboZoneCode": "zone-1", "NimboEdgeCode": 41}}}])" +
        "\n}\n";
    const std::filesystem::path path = folder / "operator_web.json";
    std::ofstream(path) << scenario;
    return path.string();
}

// A 4:3 stream through the whole service: the render area starts at 16:9, keeps it
// while a queue reply wider than the screen lands in the log, and takes the stream's
// 4:3 at the first picture, with the window as wide as it began. The cursor is locked
// once, after the first picture, although the pad alone would have locked it earlier.
TEST(HostSession, RenderAreaKeepsTheStreamsAspectWhateverTheLogHolds) {
    testsupport::TempDir folder;
    const corvanetest::TsTestFile file = corvanetest::makeTsTestFile(folder.path(), 30.0, "320x240");
    ASSERT_FALSE(file.bytes.empty()) << "ffmpeg made no stream";
    corvanetest::CloudFake cloud({"--interval", "1", "--av", "1", "--stream-file", file.path.string()});
    const std::string longText(900, 'w');
    testsupport::FakePeer web("fake_operator_web",
                              {"--scenario", writeScenario(folder.path(), cloud.accessPort(), longText)});

    HostRun host({"--service", QString("http://127.0.0.1:%1").arg(web.port()), "--log-dir",
                  QString::fromStdString(folder.path().string()), "--lock-cursor-on-first-picture", "--virtual-pad",
                  "--param", "Resolution=1280x720"});
    const std::optional<QString> prepared = host.waitForLine("Nimbo_prepare(");
    ASSERT_TRUE(prepared) << host.out().toStdString() << host.err().toStdString();
    const QRegularExpressionMatch ids =
        QRegularExpression(R"(Nimbo_prepare\(0x([0-9a-f]+), 0x([0-9a-f]+)\) -> 0)").match(*prepared);
    ASSERT_TRUE(ids.hasMatch()) << prepared->toStdString();
    const unsigned long render = ids.captured(1).toULong(nullptr, 16), top = ids.captured(2).toULong(nullptr, 16);

    const hosttest::XSizes sizes;
    ASSERT_TRUE(sizes.connected());
    const std::optional<WindowSize> topAtStart = sizes.of(top);
    ASSERT_TRUE(topAtStart);
    std::optional<WindowSize> renderSize = sizes.of(render);
    ASSERT_TRUE(renderSize);
    EXPECT_TRUE(hasAspect(*renderSize, 16, 9)) << renderSize->width << "x" << renderSize->height;

    // The reply is in the log; by the edge list the event loop has laid the window out
    // again (the host waits for the edges' pings on its timers).
    const std::optional<QString> applied = host.waitForLine("queue callback 2 (applied)");
    ASSERT_TRUE(applied) << host.out().toStdString();
    EXPECT_TRUE(applied->contains(QString::fromStdString(longText)));
    ASSERT_TRUE(host.waitForLine("getEdgeList:")) << host.out().toStdString();
    renderSize = sizes.of(render);
    ASSERT_TRUE(renderSize);
    EXPECT_TRUE(hasAspect(*renderSize, 16, 9)) << renderSize->width << "x" << renderSize->height;
    EXPECT_EQ(sizes.of(top)->width, topAtStart->width) << "the log line widened the window";

    // The stream reached the player and the picture is on the screen.
    ASSERT_TRUE(host.waitForLine("picture 320x240:")) << host.out().toStdString();
    EXPECT_NE(cloud.line("av-apply ").find("session ok"), std::string::npos);
    ASSERT_TRUE(host.waitForLine("play status 7 (first picture shown)")) << host.out().toStdString();
    EXPECT_TRUE(testsupport::waitUntil([&] {
        renderSize = sizes.of(render);
        return renderSize && hasAspect(*renderSize, 4, 3);
    })) << renderSize->width
        << "x" << renderSize->height;
    EXPECT_EQ(sizes.of(top)->width, topAtStart->width);

    ASSERT_TRUE(host.waitForLine("cursor locked")) << host.out().toStdString();
    EXPECT_EQ(host.terminate(), 0) << host.err().toStdString();
    const QString out = host.out();
    EXPECT_EQ(out.count("cursor locked"), 1) << out.toStdString();
    EXPECT_LT(out.indexOf("host: first picture\n"), out.indexOf("cursor locked")) << out.toStdString();
    EXPECT_LT(out.indexOf("host: virtual pad attached\n"), out.indexOf("host: first picture\n")) << out.toStdString();
    EXPECT_TRUE(out.contains("host: cursor unlocked\n")) << "given back before the session stops";
    EXPECT_TRUE(out.contains("host: Nimbo_release -> 0\nhost: unloaded\n")) << out.toStdString();
}

// Full screen covers the host's buttons: F11 brings the render window back into the
// host's window, and the key is the host's only while the player is full screen. The
// tour goes full screen at 30% of its length and back at 60%; the length follows the
// suite's time rule, so that on a slow build or a loaded machine the key still comes
// before the tour's own way back. Only the key's handler says "F11:".
TEST(HostFullScreen, F11LeavesFullScreen) {
    testsupport::TempDir folder;
    const auto tour = std::chrono::duration_cast<std::chrono::seconds>(testsupport::scaledBound(30s));
    HostRun host({"--demo-seconds", QString::number(tour.count()), "--stay", "--log-dir",
                  QString::fromStdString(folder.path().string())});
    const std::optional<QString> prepared = host.waitForLine("Nimbo_prepare(");
    ASSERT_TRUE(prepared) << host.out().toStdString() << host.err().toStdString();
    const QRegularExpressionMatch ids = QRegularExpression(R"(Nimbo_prepare\(0x([0-9a-f]+), )").match(*prepared);
    ASSERT_TRUE(ids.hasMatch()) << prepared->toStdString();
    const unsigned long render = ids.captured(1).toULong(nullptr, 16);
    ASSERT_TRUE(host.waitForLine("the window stays until you end it")) << host.out().toStdString();
    EXPECT_TRUE(host.out().contains("no session (neither --service nor --access was given)"));
    EXPECT_TRUE(host.out().contains("F11 leaves full screen"));

    const hosttest::XSizes sizes;
    ASSERT_TRUE(sizes.connected());
    const std::optional<WindowSize> before = sizes.of(render);
    ASSERT_TRUE(before);
    ASSERT_TRUE(host.waitForLine("Nimbo_fullScreen -> 0", tour)) << host.out().toStdString();
    const std::optional<WindowSize> full = sizes.of(render);
    ASSERT_TRUE(full);
    EXPECT_GT(full->width, before->width) << "the render window lies over the screen";

    ASSERT_EQ(QProcess::execute("xdotool", {"key", "F11"}), 0);
    ASSERT_TRUE(host.waitForLine("F11: leaving full screen")) << host.out().toStdString();
    ASSERT_TRUE(host.waitForLine("Nimbo_resumeScreen -> 0")) << host.out().toStdString();
    std::optional<WindowSize> after;
    EXPECT_TRUE(testsupport::waitUntil([&] {
        after = sizes.of(render);
        return after && after->width == before->width && after->height == before->height;
    })) << "back in the host's window at its size";
    EXPECT_EQ(host.terminate(), 0) << host.err().toStdString();
}

} // namespace

// Ctrl+C and SIGTERM end the host as its "Quit" button does, the session stopped and
// released, also when they come while it still sets up: its handlers are in from the
// window's showing on, before the library is loaded, and the host processes events
// while it sets up, before its loop runs.
TEST(HostSignals, ASignalWhileSettingUpEndsItAsQuitDoes) {
    for (int number : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(number == SIGTERM ? "SIGTERM" : "SIGINT");
        testsupport::TempDir folder;
        // Port 1: nothing listens, so the session cannot start; the host stays all
        // the same until it is ended.
        HostRun host({"--access", "127.0.0.1:1", "--stay", "--log-dir", QString::fromStdString(folder.path().string())});
        ASSERT_TRUE(host.waitForLine("host: loaded ")) << host.out().toStdString() << host.err().toStdString();
        host.signal(number);
        EXPECT_EQ(host.finish(), 0) << host.out().toStdString() << host.err().toStdString();
        EXPECT_TRUE(host.out().contains("host: Nimbo_release -> 0\nhost: unloaded\n")) << host.out().toStdString();
    }
}
