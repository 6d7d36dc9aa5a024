// Stop soak: rounds of Nimbo_prepare, Nimbo_start and Nimbo_stop through the exported
// API, as a host calls them, against the stand-in cloud (access server, network test,
// edge gateway, the A/V stream over UDP, the HID link to the stand-in game machine, the
// cursor channel) and the stand-in feedback server. Each round stops the session at a
// random moment of its life (connecting, logging in, starting the application,
// playing), times Nimbo_stop, and every 100 rounds prints the process's threads, open
// descriptors and resident memory, so that growth shows. At the end it prints
// Nimbo_stop's p50/p95/p99/max. Run by scripts/stop-soak; never part of the test suite.
// With --silent-log-share P the library also has the stand-in operator web service,
// with delay reports on (sent every 2 s), whose log service takes each request and
// never answers in P per cent of the rounds (chosen at random) and answers at once in
// the others; the end then gives the figures of the silent rounds as well.
//   nimbo_stop_soak --stream FILE [--rounds N] [--max-point-ms M] [--seed S] [--silent-log-share P]
//                   [--fakes DIR] [--work DIR]
#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "NimboPlayerSDK.h"
#include "reports_scenario.h"
#include "session_options.h"
#include "stand_in.h"

namespace {

using bench::HostWindows;
using bench::percentile;
using bench::StandIn;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

struct Options : bench::SessionOptions {
    int rounds = 2000;
    int maxPointMs = 3000;
    unsigned seed = 0;
    int silentLogShare = -1; // per cent; below 0: no operator web service
};

Options parse(int argc, char** argv) {
    Options o;
    o.seed = static_cast<unsigned>(std::random_device{}());
    bench::readSessionOptions(
        argc, argv,
        {"nimbo_stop_soak", "[--rounds N] [--max-point-ms M] [--seed S] [--silent-log-share P]", NIMBO_SOAK_FAKES_DIR},
        {{"--rounds", [&](const std::string& v) { o.rounds = std::stoi(v); }},
         {"--max-point-ms", [&](const std::string& v) { o.maxPointMs = std::stoi(v); }},
         {"--seed", [&](const std::string& v) { o.seed = static_cast<unsigned>(std::stoul(v)); }},
         {"--silent-log-share", [&](const std::string& v) { o.silentLogShare = std::stoi(v); }}},
        o);
    if (o.rounds < 1 || o.maxPointMs < 0)
        bench::refuseSessionOptions("--rounds must be at least 1 and --max-point-ms not negative");
    if (o.silentLogShare > 100)
        bench::refuseSessionOptions("--silent-log-share is a per cent, 0 to 100");
    return o;
}

int entries(const char* folder) {
    int n = 0;
    if (DIR* d = opendir(folder)) {
        while (dirent* e = readdir(d))
            n += e->d_name[0] != '.';
        closedir(d);
    }
    return n;
}

long residentKiB() {
    std::ifstream in("/proc/self/status");
    for (std::string line; std::getline(in, line);)
        if (line.rfind("VmRSS:", 0) == 0)
            return std::atol(line.c_str() + 6);
    return -1;
}

std::atomic<int> g_firstPictures{0};
void onFirstPicture() { ++g_firstPictures; }
void onMessage(const char*, int, const char*) {}

} // namespace

int main(int argc, char** argv) {
    const Options o = parse(argc, argv);
    std::filesystem::create_directories(o.work);
    std::filesystem::current_path(o.work);

    const HostWindows windows(1280, 720);
    if (!windows.ok()) {
        std::fprintf(stderr, "nimbo_stop_soak: no X display (run it under xvfb-run)\n");
        return 1;
    }
    const Window top = windows.top();
    const Window render = windows.render();

    // Every channel of a session: the A/V stream, the HID link to the game machine, the
    // cursor channel (the edge's own assignments) and the feedback channel (its address
    // and start control given here).
    StandIn feedback(o.fakes + "/fake_feedback", {}, o.work + "/fake_feedback.log");
    if (!feedback.port()) {
        std::fprintf(stderr, "nimbo_stop_soak: fake_feedback did not start (%s)\n", o.fakes.c_str());
        return 1;
    }
    // The stand-in plays its stream file once, on one clock from its first apply, so a
    // long soak would stop playing once the file is through: a fresh stand-in takes
    // over before that (the soak's stream lasts 20 s), between two rounds, so that
    // every round's session can reach its pictures.
    constexpr auto kCloudLife = std::chrono::seconds(12);
    int clouds = 0;
    int avApplies = 0;
    auto startCloud = [&] {
        return std::make_unique<StandIn>(
            o.fakes + "/fake_cloud",
            std::vector<std::string>{"--interval", "1", "--av", "1", "--stream-file", o.stream, "--game-machine",
                                     "--cursor", "1", "--address", "3,1,127.0.0.1:" + std::to_string(feedback.port()),
                                     "--resources", "5a00020301"},
            o.work + "/fake_cloud." + std::to_string(++clouds) + ".log");
    };
    std::unique_ptr<StandIn> cloud = startCloud();
    auto cloudSince = Clock::now();
    if (!cloud->port()) {
        std::fprintf(stderr, "nimbo_stop_soak: fake_cloud did not start (%s)\n", o.fakes.c_str());
        return 1;
    }

    // The operator web service, when asked for: its log path answers as the round's
    // scenario file says, replaced (renamed into place) before each round.
    std::unique_ptr<StandIn> web;
    const std::string scenario = o.work + "/operator_web.json";
    auto setLogService = [&](bool silent) {
        const std::string next = scenario + ".next";
        std::ofstream(next) << operatorweb::reportsScenario(silent ? "silence" : "ok");
        std::filesystem::rename(next, scenario);
    };
    std::string serviceUrl;
    if (o.silentLogShare >= 0) {
        setLogService(false);
        web =
            std::make_unique<StandIn>(o.fakes + "/fake_operator_web", std::vector<std::string>{"--scenario", scenario},
                                      o.work + "/fake_operator_web.log");
        if (!web->port()) {
            std::fprintf(stderr, "nimbo_stop_soak: fake_operator_web did not start (%s)\n", o.fakes.c_str());
            return 1;
        }
        serviceUrl = "http://127.0.0.1:" + std::to_string(web->port());
    }

    // The library's log goes into files under the work folder (as a host sets it),
    // where each stop's steps can be read afterwards.
    setLogLevel(2, 2, o.work.c_str());
    if (initNimboSDK(serviceUrl.c_str(), "0x22011003", "tenant-1") != 0) {
        std::fprintf(stderr, "nimbo_stop_soak: initNimboSDK failed\n");
        return 1;
    }
    std::string access = "127.0.0.1:" + std::to_string(cloud->port());
    PlayURLParam params[1] = {};
    std::snprintf(params[0].key, sizeof params[0].key, "Resolution");
    std::snprintf(params[0].value, sizeof params[0].value, "1280x720");

    std::printf("stop soak: %d rounds, stop points 0..%d ms after Nimbo_start, seed %u, work folder %s\n", o.rounds,
                o.maxPointMs, o.seed, o.work.c_str());
    std::printf("%7s %8s %8s %8s %8s %10s %10s %12s\n", "round", "threads", "fds", "rss_kib", "played", "p50_ms",
                "max_ms", "(last 100)");
    std::mt19937 random(o.seed);
    std::uniform_int_distribution<int> point(0, o.maxPointMs);
    std::uniform_int_distribution<int> share(0, 99);
    std::vector<double> stops;
    std::vector<double> silentStops;
    std::vector<double> window;
    int played = 0;
    for (int round = 1; round <= o.rounds; ++round) {
        if (Clock::now() - cloudSince > kCloudLife) {
            avApplies += cloud->count("av-apply");
            cloud.reset();
            cloud = startCloud();
            cloudSince = Clock::now();
            if (!cloud->port()) {
                std::fprintf(stderr, "nimbo_stop_soak: fake_cloud did not start again in round %d\n", round);
                return 1;
            }
            access = "127.0.0.1:" + std::to_string(cloud->port());
        }
        if (Nimbo_prepare(render, top) != 0) {
            std::fprintf(stderr, "nimbo_stop_soak: Nimbo_prepare failed in round %d\n", round);
            return 1;
        }
        const bool silent = web && share(random) < o.silentLogShare;
        if (web)
            setLogService(silent);
        Nimbo_setMessageCallback(0, onMessage, onMessage, onFirstPicture);
        const int picturesBefore = g_firstPictures.load();
        if (Nimbo_start(access.c_str(), "app-1", "user-1", params, 1) != 0) {
            std::fprintf(stderr, "nimbo_stop_soak: Nimbo_start failed in round %d\n", round);
            return 1;
        }
        std::this_thread::sleep_for(milliseconds(point(random)));
        const auto before = Clock::now();
        Nimbo_stop();
        const double ms = std::chrono::duration<double, std::milli>(Clock::now() - before).count();
        stops.push_back(ms);
        if (silent)
            silentStops.push_back(ms);
        window.push_back(ms);
        played += g_firstPictures.load() > picturesBefore;
        if (round % 100 == 0 || round == o.rounds) {
            std::printf("%7d %8d %8d %8ld %8d %10.1f %10.1f\n", round, entries("/proc/self/task"),
                        entries("/proc/self/fd"), residentKiB(), played, percentile(window, 50),
                        *std::max_element(window.begin(), window.end()));
            std::fflush(stdout);
            window.clear();
        }
    }
    Nimbo_release();

    const long over = std::count_if(stops.begin(), stops.end(), [](double ms) { return ms > 2000; });
    std::printf("Nimbo_stop over %zu rounds: p50 %.1f ms, p95 %.1f ms, p99 %.1f ms, max %.1f ms; %ld over 2 s; "
                "%d rounds reached the first picture\n",
                stops.size(), percentile(stops, 50), percentile(stops, 95), percentile(stops, 99),
                *std::max_element(stops.begin(), stops.end()), over, played);
    if (web) {
        const long silentOver =
            std::count_if(silentStops.begin(), silentStops.end(), [](double ms) { return ms > 2000; });
        std::printf("with the log service silent (%zu rounds, --silent-log-share %d): p50 %.1f ms, p95 %.1f ms, "
                    "p99 %.1f ms, max %.1f ms; %ld over 2 s; %d delay report requests reached it\n",
                    silentStops.size(), o.silentLogShare, percentile(silentStops, 50), percentile(silentStops, 95),
                    percentile(silentStops, 99),
                    silentStops.empty() ? 0.0 : *std::max_element(silentStops.begin(), silentStops.end()), silentOver,
                    web->countContaining("\"path\": \"/logService/v1/log\""));
    }
    std::printf("stand-ins: %d stand-in clouds, %d A/V applies, %d feedback applies\n", clouds,
                avApplies + cloud->count("av-apply"), feedback.count("recv apply"));
    return 0;
}
