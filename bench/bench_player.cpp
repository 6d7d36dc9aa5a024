// Benchmark driver for the player's software road.
//   nimbo_bench_player mark IN OUT             copy IN with an end marker after each video frame
//   nimbo_bench_player throughput FILE [opts]  the whole file as fast as it goes, pacing off
//   nimbo_bench_player pace FILE [opts]        the file at its own pace, pacing on
// Options: --size WxH (window, default 1920x1080), --seconds N (pace: stream seconds
// to play, default the whole file), --warmup-frames N (pace: frames left out of the
// figures, default 60), --video-pid N, --audio-pid N.
// Figures are printed as key=value lines.
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

extern "C" {
#include <libavutil/log.h>
}

#include "player_rig.h"
#include "stream_feed.h"

using namespace nimbo::bench;

namespace {

// Runs of seven packets, as the A/V channel hands them to the sink.
constexpr size_t kRun = 7 * kPacket;

struct Args {
    std::string mode, file, out;
    RigOptions rig;
    double seconds = 0;
    bool ok = true;
};

Args parse(int argc, char** argv) {
    Args a;
    if (argc < 3) {
        a.ok = false;
        return a;
    }
    a.mode = argv[1];
    a.file = argv[2];
    int at = 3;
    if (a.mode == "mark") {
        if (argc < 4)
            a.ok = false;
        else
            a.out = argv[at++];
    }
    a.rig.warmupFrames = 60;
    for (; at < argc; ++at) {
        std::string k = argv[at];
        const char* v = at + 1 < argc ? argv[at + 1] : nullptr;
        if (!v) {
            a.ok = false;
            break;
        }
        ++at;
        if (k == "--size")
            a.ok = std::sscanf(v, "%dx%d", &a.rig.width, &a.rig.height) == 2 && a.rig.width > 0 && a.rig.height > 0;
        else if (k == "--seconds")
            a.seconds = std::atof(v);
        else if (k == "--warmup-frames")
            a.rig.warmupFrames = std::strtoull(v, nullptr, 10);
        else if (k == "--video-pid")
            a.rig.videoPid = static_cast<uint16_t>(std::strtoul(v, nullptr, 0));
        else if (k == "--audio-pid")
            a.rig.audioPid = static_cast<uint16_t>(std::strtoul(v, nullptr, 0));
        else
            a.ok = false;
    }
    return a;
}

void printHistogram(const char* name, const Histogram& h) {
    std::printf("%s_count=%" PRIu64 "\n%s_p50_us=%.0f\n%s_p99_us=%.0f\n%s_max_us=%.0f\n%s_mean_us=%.0f\n", name,
                h.count(), name, h.percentileUs(50), name, h.percentileUs(99), name, h.maxUs(), name, h.meanUs());
}

// The player's own sums: decode time per picture and render time per presented
// picture, in ms.
void printRoadFigures(PlayerRig& rig) {
    const auto& f = rig.figures();
    auto avg = [](uint32_t sum, uint32_t count) { return count ? static_cast<double>(sum) / count : 0.0; };
    std::printf("player_decode_ms=%.2f\nplayer_render_ms=%.2f\n", avg(f.decodeMsSum, f.decodeCount),
                avg(f.renderMsSum, f.renderCount));
}

// The window thread's CPU per picture shown since `start`: the conversion, the stretch
// and the hand-over to the X server.
void printWindowThreadCpu(PlayerRig& rig, double start) {
    double now = rig.windowThreadCpuSeconds();
    uint64_t shown = rig.timeline().presentedCount();
    if (start >= 0 && now >= start && shown)
        std::printf("window_cpu_ms=%.3f\n", 1000.0 * (now - start) / static_cast<double>(shown));
}

// What became of the frames fed: decoded into pictures, shown, dropped by the
// renderer, and how the latency matcher paired them.
void printCounts(PlayerRig& rig, uint64_t fed) {
    FrameTimeline& t = rig.timeline();
    std::printf("fed=%" PRIu64 "\ndecoded=%" PRIu64 "\npresented=%" PRIu64 "\ndropped=%" PRIu64 "\nunmatched=%" PRIu64
                "\nmatched_after_drop=%" PRIu64 "\nout_of_order=%" PRIu64 "\n",
                fed, t.handedCount(), t.presentedCount(), t.droppedCount(), t.unmatched(), t.matchedAfterDrop(),
                t.outOfOrder());
}

// Waits until `count` pictures are on the screen or dropped, or until none came for 5 s.
void drain(PlayerRig& rig, uint64_t count) {
    auto done = [&] { return rig.timeline().presentedCount() + rig.timeline().droppedCount(); };
    uint64_t last = done();
    int idle = 0;
    while (!rig.waitPresented(count, 1000)) {
        uint64_t now = done();
        idle = now == last ? idle + 1 : 0;
        last = now;
        if (idle >= 5)
            break;
    }
}

// Starts the player and opens the stream; false (told) when either fails.
bool begin(PlayerRig& rig, TsFile& file, const Args& a) {
    if (!rig.start()) {
        std::fprintf(stderr, "%s: no display or window\n", a.mode.c_str());
        return false;
    }
    if (!file.open(a.file)) {
        std::fprintf(stderr, "%s: cannot read %s\n", a.mode.c_str(), a.file.c_str());
        return false;
    }
    return true;
}

int throughput(const Args& a) {
    RigOptions options = a.rig;
    options.pacing = false;
    // The decoder waits while three pictures are on their way to the screen, so the
    // queue to the window thread stays short and the figure is the rate the whole
    // road keeps up.
    options.maxOnTheWay = 3;
    PlayerRig rig(options);
    TsFile file;
    if (!begin(rig, file, a))
        return 1;
    std::vector<uint8_t> run(kRun);
    uint64_t frames = 0;
    double windowCpuStart = rig.windowThreadCpuSeconds();
    int64_t begin = nowNs();
    size_t filled = 0;
    while (file.next(run.data() + filled)) {
        const uint8_t* p = run.data() + filled;
        if (packetPid(p) == options.videoPid && unitStart(p))
            ++frames;
        filled += kPacket;
        if (filled == kRun) {
            rig.push(run.data(), filled);
            filled = 0;
        }
    }
    if (filled)
        rig.push(run.data(), filled);
    int64_t fed = nowNs();
    drain(rig, frames);
    uint64_t presented = rig.timeline().presentedCount();
    double seconds = static_cast<double>(rig.timeline().lastPresentedNs() - begin) / 1e9;
    printWindowThreadCpu(rig, windowCpuStart);
    printRoadFigures(rig);
    std::printf("room_wait_seconds=%.3f\n", rig.roomWaitSeconds());
    rig.stop();
    printCounts(rig, frames);
    std::printf("frames=%" PRIu64 "\nseconds=%.3f\nfps=%.1f\nfeed_seconds=%.3f\n", frames, seconds,
                seconds > 0 ? static_cast<double>(presented) / seconds : 0.0, static_cast<double>(fed - begin) / 1e9);
    return presented == frames ? 0 : 3;
}

int pace(const Args& a) {
    PlayerRig rig(a.rig);
    TsFile file;
    int64_t startNs = nowNs();
    if (!begin(rig, file, a))
        return 1;
    // Time to the first picture: from the stream's start at the sink (as right after
    // the application started and the A/V channel opened), in two parts: the wait
    // for the stream's first whole frame with its parameter sets, which is the
    // stream's, and from there to the screen, which is the player's.
    int64_t streamStartNs = 0, firstFrameInNs = 0;
    FrameGroups groups(file, a.rig.videoPid);
    FrameGroup group;
    bool started = false;
    uint64_t firstPts = 0, frames = 0, lastPts = 0;
    double windowCpuStart = rig.windowThreadCpuSeconds();
    Clock::time_point t0;
    while (groups.next(group)) {
        if (group.video) {
            if (!started) {
                started = true;
                firstPts = group.ptsMs;
                t0 = Clock::now();
            }
            uint64_t offset = group.ptsMs - firstPts;
            if (a.seconds > 0 && static_cast<double>(offset) >= a.seconds * 1000.0)
                break;
            std::this_thread::sleep_until(t0 + std::chrono::milliseconds(offset));
            ++frames;
            lastPts = group.ptsMs;
        }
        for (size_t at = 0; at < group.bytes.size(); at += kRun) {
            size_t length = std::min(kRun, group.bytes.size() - at);
            if (group.video && at < group.lastVideoEnd && group.lastVideoEnd <= at + length) {
                rig.timeline().lastPacketIn(group.ptsMs, nowNs());
                if (!firstFrameInNs)
                    firstFrameInNs = nowNs();
            }
            if (!streamStartNs)
                streamStartNs = nowNs();
            rig.push(group.bytes.data() + at, length);
        }
    }
    double streamSeconds = static_cast<double>(lastPts - firstPts) / 1000.0 + 1.0 / 60.0;
    // Every frame fed reaches the screen before the figures are read (without end
    // markers the last one cannot: the wait then ends after 5 s without progress).
    drain(rig, frames);
    FrameTimeline::Figures f = rig.timeline().figures();
    printWindowThreadCpu(rig, windowCpuStart);
    printRoadFigures(rig);
    rig.stop();
    printCounts(rig, frames);
    std::printf("frames=%" PRIu64 "\nstream_seconds=%.3f\n", frames, streamSeconds);
    int64_t firstShownNs = rig.timeline().firstPresentedNs();
    auto ms = [](int64_t from, int64_t to) { return from && to ? static_cast<double>(to - from) / 1e6 : -1.0; };
    std::printf("player_start_ms=%.2f\nfirst_frame_in_ms=%.2f\nfirst_picture_ms=%.2f\nfirst_picture_ours_ms=%.2f\n",
                ms(startNs, streamStartNs), ms(streamStartNs, firstFrameInNs), ms(streamStartNs, firstShownNs),
                ms(firstFrameInNs, firstShownNs));
    printHistogram("added", f.added);
    printHistogram("beyond_hold", f.beyondHold);
    printHistogram("to_decode", f.toDecode);
    printHistogram("to_decode_less_hold", f.toDecodeLessHold);
    printHistogram("pacing", f.pacing);
    printHistogram("decode", f.decode);
    printHistogram("to_screen", f.toScreen);
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    Args a = parse(argc, argv);
    if (!a.ok) {
        std::fprintf(stderr,
                     "usage: %s mark IN OUT | throughput FILE | pace FILE [--size WxH] [--seconds N] "
                     "[--warmup-frames N] [--video-pid N] [--audio-pid N]\n",
                     argv[0]);
        return 2;
    }
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    av_log_set_level(AV_LOG_ERROR); // as the player library sets it
    if (a.mode == "mark") {
        long marked = markFrames(a.file, a.out, a.rig.videoPid);
        if (marked < 0) {
            std::fprintf(stderr, "mark: cannot copy %s to %s\n", a.file.c_str(), a.out.c_str());
            return 1;
        }
        std::printf("marked=%ld\n", marked);
        return 0;
    }
    if (a.mode == "throughput")
        return throughput(a);
    if (a.mode == "pace")
        return pace(a);
    std::fprintf(stderr, "unknown mode %s\n", a.mode.c_str());
    return 2;
}
