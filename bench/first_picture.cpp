// Time to the first picture: whole sessions through the exported API, as a host runs
// them, against the stand-in cloud (access server, network test, edge gateway, the
// A/V stream over UDP, the HID link to the stand-in game machine and the cursor
// channel, as in scripts/demo), each with a stand-in of its own so that every session
// gets the stream from its start, as the demo's does. Each session is timed from
// "application running" (the streaming library's notice 0x0000FF03, which it gives
// when the edge's start-app answer has set its status 9 or 10) over the moment the
// player has the stream's first parameter sets (the picture size is known) to the
// host's first-picture callback. The first two come from the library's own log
// lines (millisecond times), the last from the callback; the log is read once all
// sessions are over. Run by scripts/bench; never part of the test suite.
//   nimbo_first_picture --stream FILE [--sessions N] [--timeout-ms M] [--log-level L] [--size WxH]
//                       [--fakes DIR] [--work DIR]
// Prints one "session_<n>=<stream ms>,<ours ms>,<total ms>" line per session that
// showed a picture (or "session_<n>=failed <why>"), then the p50/p95/max of each part
// as key=value lines.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "NimboPlayerSDK.h"
#include "session_options.h"
#include "stand_in.h"

namespace {

using bench::HostWindows;
using bench::percentile;
using bench::StandIn;

// The marker the driver writes into the library's log before each session
// (Nimbo_writelog logs it as "DEMOLOG =<text>").
constexpr int kWriteLogMagic = 23130;
constexpr const char* kMarker = "first-picture session ";
// "application running": the streaming library clears its dialogs with this notice
// right after the start-app answer set the status.
constexpr const char* kRunningNotice = "0x0000FF03";
// The player has read the picture size from the stream's first parameter sets.
constexpr const char* kParameterSets = "parameter sets read:";

struct Options : bench::SessionOptions {
    int sessions = 20;
    int logLevel = 2; // Info; lower lets trace and debug lines in, to see where the time goes
    int timeoutMs = 15000;
    int width = 1280;
    int height = 720;
};

Options parse(int argc, char** argv) {
    Options o;
    bench::readSessionOptions(
        argc, argv,
        {"nimbo_first_picture", "[--sessions N] [--timeout-ms M] [--log-level L] [--size WxH]", NIMBO_BENCH_FAKES_DIR},
        {{"--sessions", [&](const std::string& v) { o.sessions = std::stoi(v); }},
         {"--timeout-ms", [&](const std::string& v) { o.timeoutMs = std::stoi(v); }},
         {"--log-level", [&](const std::string& v) { o.logLevel = std::stoi(v); }},
         {"--size",
          [&](const std::string& v) {
              const size_t x = v.find('x');
              if (x == std::string::npos)
                  bench::refuseSessionOptions(("not a size: " + v).c_str());
              o.width = std::stoi(v.substr(0, x));
              o.height = std::stoi(v.substr(x + 1));
          }}},
        o);
    if (o.sessions < 1 || o.timeoutMs < 1 || o.width < 1 || o.height < 1)
        bench::refuseSessionOptions("--sessions, --timeout-ms and the size must be at least 1");
    return o;
}

// Wall-clock milliseconds since the epoch: the clock of the library's log lines.
double wallMs() {
    return std::chrono::duration<double, std::milli>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// The time of a log line "[YYYY-MM-DD hh:mm:ss.mmm] ...", local time, as wallMs().
std::optional<double> lineMs(const std::string& line) {
    std::tm t{};
    int ms = 0;
    if (std::sscanf(line.c_str(), "[%d-%d-%d %d:%d:%d.%d]", &t.tm_year, &t.tm_mon, &t.tm_mday, &t.tm_hour, &t.tm_min,
                    &t.tm_sec, &ms) != 7)
        return std::nullopt;
    t.tm_year -= 1900;
    t.tm_mon -= 1;
    t.tm_isdst = -1;
    const std::time_t seconds = std::mktime(&t);
    if (seconds == -1)
        return std::nullopt;
    return double(seconds) * 1000.0 + ms;
}

struct FirstPicture {
    std::mutex lock;
    std::condition_variable shown;
    std::optional<double> at;
} g_picture;

void onFirstPicture() {
    const double now = wallMs();
    std::lock_guard hold(g_picture.lock);
    if (!g_picture.at)
        g_picture.at = now;
    g_picture.shown.notify_all();
}

std::mutex g_errorLock;
std::string g_lastError;
void onError(const char*, int, const char* text) {
    std::lock_guard hold(g_errorLock);
    g_lastError = text ? text : "";
}
void onInfo(const char*, int, const char*) {}

struct Session {
    std::optional<double> running, parameterSets, picture;
    std::string failure;
};

// The two moments of each session from the library's log files (all of them, in
// the order they were begun), found between that session's marker and the next.
void readLog(const std::string& folder, std::vector<Session>& sessions) {
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder))
        if (entry.is_regular_file() && entry.path().extension() == ".log")
            files.push_back(entry.path());
    std::sort(files.begin(), files.end());
    Session* current = nullptr;
    for (const auto& file : files) {
        std::ifstream in(file);
        for (std::string line; std::getline(in, line);) {
            if (const size_t at = line.find(kMarker); at != std::string::npos) {
                const size_t n = std::strtoul(line.c_str() + at + std::strlen(kMarker), nullptr, 10);
                current = n >= 1 && n <= sessions.size() ? &sessions[n - 1] : nullptr;
                continue;
            }
            if (!current)
                continue;
            if (!current->running && line.find("Notify Message") != std::string::npos &&
                line.find(kRunningNotice) != std::string::npos)
                current->running = lineMs(line);
            else if (!current->parameterSets && line.find(kParameterSets) != std::string::npos)
                current->parameterSets = lineMs(line);
        }
    }
}

} // namespace

int main(int argc, char** argv) {
    const Options o = parse(argc, argv);
    std::filesystem::create_directories(o.work);
    std::filesystem::current_path(o.work);
    const HostWindows windows(o.width, o.height);
    if (!windows.ok()) {
        std::fprintf(stderr, "nimbo_first_picture: no X display (run it under xvfb-run)\n");
        return 1;
    }
    const std::string logFolder = o.work + "/library";
    std::filesystem::remove_all(logFolder);
    // Report level 2: the streaming library's notices are in the log.
    setLogLevel(o.logLevel, 2, logFolder.c_str());
    if (initNimboSDK("", "0x22011003", "tenant-1") != 0) {
        std::fprintf(stderr, "nimbo_first_picture: initNimboSDK failed\n");
        return 1;
    }
    std::fprintf(stderr, "first picture: %d sessions of the stream %s in a %dx%d window, work folder %s\n", o.sessions,
                 o.stream.c_str(), o.width, o.height, o.work.c_str());

    std::vector<Session> sessions(static_cast<size_t>(o.sessions));
    for (int n = 1; n <= o.sessions; ++n) {
        Session& s = sessions[static_cast<size_t>(n - 1)];
        // The demo's stand-in cloud, new for each session: its stream server sends the
        // file from its start once the first session applies, and only once.
        StandIn cloud(o.fakes + "/fake_cloud",
                      {"--interval", "1", "--av", "1", "--stream-file", o.stream, "--game-machine", "--cursor", "1"},
                      o.work + "/fake_cloud-" + std::to_string(n) + ".log");
        if (!cloud.port()) {
            std::fprintf(stderr, "nimbo_first_picture: fake_cloud did not start (%s)\n", o.fakes.c_str());
            return 1;
        }
        if (Nimbo_prepare(windows.render(), windows.top()) != 0) {
            std::fprintf(stderr, "nimbo_first_picture: Nimbo_prepare failed in session %d\n", n);
            return 1;
        }
        Nimbo_setMessageCallback(0, onError, onInfo, onFirstPicture);
        {
            std::lock_guard hold(g_picture.lock);
            g_picture.at.reset();
        }
        Nimbo_writelog((kMarker + std::to_string(n)).c_str(), kWriteLogMagic);
        const std::string access = "127.0.0.1:" + std::to_string(cloud.port());
        if (Nimbo_start(access.c_str(), "app-1", "user-1", nullptr, 0) != 0) {
            std::fprintf(stderr, "nimbo_first_picture: Nimbo_start failed in session %d\n", n);
            return 1;
        }
        {
            std::unique_lock hold(g_picture.lock);
            g_picture.shown.wait_for(hold, std::chrono::milliseconds(o.timeoutMs),
                                     [] { return g_picture.at.has_value(); });
            s.picture = g_picture.at;
        }
        Nimbo_stop();
        if (!s.picture) {
            std::lock_guard hold(g_errorLock);
            s.failure = "no picture within " + std::to_string(o.timeoutMs) + " ms" +
                        (g_lastError.empty() ? "" : " (the library said: " + g_lastError + ")");
        }
        std::fprintf(stderr, "first picture: session %d %s\n", n, s.picture ? "shown" : s.failure.c_str());
    }
    // Release ends the log's writer, which writes out what it holds.
    Nimbo_release();
    readLog(logFolder, sessions);

    std::vector<double> stream, ours, total;
    for (size_t i = 0; i < sessions.size(); ++i) {
        Session& s = sessions[i];
        if (s.failure.empty() && !s.running)
            s.failure = "no \"application running\" notice in the log";
        if (s.failure.empty() && !s.parameterSets)
            s.failure = "no parameter-set line in the log";
        if (!s.failure.empty()) {
            std::printf("session_%zu=failed %s\n", i + 1, s.failure.c_str());
            continue;
        }
        stream.push_back(*s.parameterSets - *s.running);
        ours.push_back(*s.picture - *s.parameterSets);
        total.push_back(*s.picture - *s.running);
        std::printf("session_%zu=%.1f,%.1f,%.1f\n", i + 1, stream.back(), ours.back(), total.back());
    }
    std::printf("sessions=%d\nshown=%zu\n", o.sessions, total.size());
    for (const auto& [name, values] : {std::pair{"stream", &stream}, {"ours", &ours}, {"total", &total}}) {
        if (values->empty())
            continue;
        std::printf("%s_p50_ms=%.1f\n%s_p95_ms=%.1f\n%s_max_ms=%.1f\n", name, percentile(*values, 50), name,
                    percentile(*values, 95), name, *std::max_element(values->begin(), values->end()));
    }
    return total.size() == sessions.size() ? 0 : 1;
}
