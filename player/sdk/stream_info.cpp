/*
 * Turns the shared media counters into the text fields of two stream-information exports. Each
 * export first drains the statistics block's counters with atomic exchanges, so calling either
 * export starts the next interval for both. It then formats rates, averages and the caller's
 * inputs in a fixed field order. A separate lookup maps a picture size and quality level to an
 * encoder bit rate.
 */
#include "stream_info.h"

#include <cstdio>

namespace nimbo::sdk {

namespace {

std::string number(uint64_t v) { return std::to_string(v); }

// Integer division truncates, so 7 over 2 samples reads 3; no samples reads 0 instead of dividing
// by zero.
uint32_t averageOf(uint32_t sum, uint32_t count) { return count ? sum / count : 0; }

std::string average(uint32_t sum, uint32_t count) { return number(averageOf(sum, count)); }

// Every counter of the statistics block since the previous query, which resets them.
struct Taken {
    uint32_t elapsedMs;
    uint32_t received;
    uint32_t assemblySum, assemblyCount;
    uint32_t decodeSum, decodeCount;
    uint32_t queueWaitSum, queueWaitCount, intervalSum, deviationSum, largestDeviation, intervalCount;
    uint32_t renderSum, renderCount;
    uint32_t delayTotal;
};

Taken take(media::StreamFigures& f, uint32_t nowTick) {
    Taken t{};
    // The exchange stores this tick and returns the previous one. Unsigned subtraction still
    // yields the true span if the tick counter wrapped in between.
    t.elapsedMs = nowTick - f.lastQueryTick.exchange(nowTick);
    t.received = f.receivedFrames.exchange(0);
    t.assemblySum = f.assemblyMsSum.exchange(0);
    t.assemblyCount = f.assemblyCount.exchange(0);
    t.decodeSum = f.decodeMsSum.exchange(0);
    t.decodeCount = f.decodeCount.exchange(0);
    t.queueWaitSum = f.queueWaitMsSum.exchange(0);
    t.queueWaitCount = f.queueWaitCount.exchange(0);
    t.intervalSum = f.decodeIntervalMsSum.exchange(0);
    t.deviationSum = f.intervalDeviationSum.exchange(0);
    t.largestDeviation = f.largestDeviation.exchange(0);
    t.intervalCount = f.intervalCount.exchange(0);
    t.renderSum = f.renderMsSum.exchange(0);
    t.renderCount = f.renderCount.exchange(0);
    t.delayTotal = f.delayTotal.exchange(0);
    return t;
}

std::string rate(uint32_t count, uint32_t elapsedMs) {
    // Widened to 64 bits so count times 1000 cannot overflow; 150 frames over 2500 ms gives 150000
    // / 2500 = 60.
    return elapsedMs ? number(uint64_t{count} * 1000 / elapsedMs) : "0";
}

std::string codecText(const media::StreamFigures& f, const StreamInfoInputs& in) {
    // Only transport kind 3 reads UDP, and any other value reads TCP; any codec other than H265
    // reads H264.
    return std::string(f.videoCodec == media::kCodecH265 ? "H265" : "H264") + " / " +
           (in.transportKind == 3 ? "UDP" : "TCP");
}

} // namespace

std::array<std::string, 12> takeStreamInfo(media::StreamFigures& f, const StreamInfoInputs& in, uint32_t nowTick) {
    // A second export right after this one sees only what arrived in between.
    Taken t = take(f, nowTick);
    return {codecText(f, in),
            rate(t.received, t.elapsedMs),
            number(in.band),
            number(static_cast<uint64_t>(f.videoWidth.load())),
            number(static_cast<uint64_t>(f.videoHeight.load())),
            number(in.encodeMs),
            number(in.netMs),
            average(t.assemblySum, t.assemblyCount),
            number(in.sendMs),
            number(t.delayTotal),
            average(t.decodeSum, t.decodeCount),
            in.extension};
}

std::array<std::string, 19> takeStreamPrivateInfo(media::StreamFigures& f, const StreamInfoInputs& in,
                                                  uint32_t nowTick) {
    Taken t = take(f, nowTick);
    // These averages are computed once because they are both separate fields and summed into the
    // delay total: a delay total of 40 plus averages 5, 8, 2 and 3 reads 58.
    uint32_t assembly = averageOf(t.assemblySum, t.assemblyCount);
    uint32_t decode = averageOf(t.decodeSum, t.decodeCount);
    uint32_t queueWait = averageOf(t.queueWaitSum, t.queueWaitCount);
    uint32_t render = averageOf(t.renderSum, t.renderCount);
    char deviation[48];
    // With 10 intervals whose deviations sum to 25 and a largest of 7, this reads "2.500/7".
    std::snprintf(deviation, sizeof deviation, "%.03f/%d",
                  t.intervalCount ? static_cast<double>(t.deviationSum) / t.intervalCount : 0.0,
                  static_cast<int>(t.largestDeviation));
    char loss[32];
    std::snprintf(loss, sizeof loss, "%.2f", in.lossPercent);
    return {codecText(f, in),
            rate(t.received, t.elapsedMs),
            rate(t.decodeCount, t.elapsedMs),
            number(in.frames),
            number(in.band),
            number(static_cast<uint64_t>(f.videoWidth.load())),
            number(static_cast<uint64_t>(f.videoHeight.load())),
            number(in.encodeMs),
            number(in.netMs),
            number(assembly),
            number(in.sendMs),
            number(uint64_t{t.delayTotal} + assembly + decode + queueWait + render),
            number(decode),
            number(queueWait),
            average(t.intervalSum, t.intervalCount),
            deviation,
            number(render),
            loss,
            in.extension};
}

unsigned ClearityBitRate(int width, int height, int level) {
    struct Row {
        int width, height;
        unsigned rates[4];
    };
    static constexpr Row kRows[] = {
        {1280, 720, {3000, 4000, 6000, 9000}},
        {1920, 1080, {5000, 7000, 10000, 15000}},
        {3840, 2160, {15000, 20000, 30000, 45000}},
    };
    // Checked before the table is read, so rates[level] stays within its four entries.
    if (level < 0 || level > 3)
        return 0;
    // Sizes must match exactly, so a rotated 720x1280 finds no row and returns 0.
    for (const Row& r : kRows)
        if (r.width == width && r.height == height)
            return r.rates[level];
    return 0;
}

} // namespace nimbo::sdk
