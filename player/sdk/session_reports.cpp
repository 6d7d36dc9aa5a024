// The session's delay and statistics reports: which it makes at each of its steps,
// and the figures they carry. The texts themselves are the queue service's.
#include "session_user.h"

#include <srt/srt.h>

#include <algorithm>

#include "platform/clock.h"
#include "vesp_network_state.h"

namespace nimbo::sdk {

namespace {

bool passed(uint32_t now, uint32_t base, uint32_t ms) { return static_cast<int32_t>(now - (base + ms)) > 0; }

// The stream's SRT statistics over the connection's life, its interval counters
// cleared; false without an SRT stream.
bool streamSrtTotals(SRT_TRACEBSTATS& stats) {
    int32_t handle = vesp::streamSrtHandle();
    return handle != 0 && srt_bistats(handle, &stats, 1, 0) == 0;
}

// Loss on the stream's SRT connection over its whole life, in percent, packets
// dropped on receipt included.
double streamLossPercent() {
    SRT_TRACEBSTATS stats{};
    if (!streamSrtTotals(stats) || stats.pktRecvTotal <= 0)
        return 0;
    double lost = static_cast<double>(stats.pktRcvLossTotal) + static_cast<double>(stats.pktRcvDropTotal);
    return lost * 100.0 / (static_cast<double>(stats.pktRecvTotal) + lost);
}

} // namespace

double streamReceiveLossPercent() {
    SRT_TRACEBSTATS stats{};
    if (!streamSrtTotals(stats))
        return 0;
    double lost = static_cast<double>(stats.pktRcvLossTotal);
    double all = static_cast<double>(stats.pktRecvTotal) + lost;
    return all > 0 ? lost * 100.0 / all : 0;
}

SessionStatisFacts CUser::statisFacts() {
    SessionStatisFacts f;
    f.userId = process_.userId;
    f.appId = appId();
    f.edgeId = edgeId_.load();
    f.endCode = static_cast<uint32_t>(endCode_.load());
    std::lock_guard lock(textLock_);
    f.startStateText = startStateText_;
    f.zoneCode = url_.zoneCode;
    f.retryCount = url_.retryCount;
    f.lastRetryText = lastRetryText_;
    f.deskText = deskText_;
    f.sessionIdText = sessionIdText_;
    // The start URL goes out once a session, and only with its secrets masked.
    if (firstAttempt_)
        f.startUrl = MaskStartUrl(url_.startUrl);
    firstAttempt_ = false;
    return f;
}

SessionDelayFacts CUser::delayFacts() {
    SessionDelayFacts f;
    uint32_t t = now();
    f.userId = process_.userId;
    f.appId = appId();
    f.edgeId = edgeId_.load();
    f.elapsedMs = t - lastDelayTick_.exchange(t);
    auto& delay = figures_.delay;
    f.receivedFrames = delay.receivedFrames.exchange(0);
    f.receiveSum = delay.receiveSum.exchange(0);
    f.receiveCount = delay.receiveCount.exchange(0);
    f.decodeSum = delay.decodeSum.exchange(0);
    f.decodeCount = delay.decodeCount.exchange(0);
    f.bufferSum = delay.bufferSum.exchange(0);
    f.bufferCount = delay.bufferCount.exchange(0);
    f.videoWidth = figures_.videoWidth.load();
    f.videoHeight = figures_.videoHeight.load();
    f.band = band_;
    f.stalled = stallFlag_.exchange(false);
    f.encodeMs = encodeMs_;
    f.netMs = netMs_;
    f.sendMs = sendMs_;
    f.frames = frames_;
    f.lossPercent = streamLossPercent();
    std::lock_guard lock(textLock_);
    f.phaseText = phaseText_;
    f.zoneCode = url_.zoneCode;
    f.sessionIdText = sessionIdText_;
    return f;
}

void CUser::makeStatis() {
    if (env_.reports && env_.reports->statisReportsOn())
        env_.reports->MakeStatisInfo(statisFacts());
}

void CUser::makeDelay(const char* phase) {
    if (!env_.reports)
        return;
    if (phase) {
        std::lock_guard lock(textLock_);
        phaseText_ = phase;
    }
    env_.reports->MakeDelayInfo(delayFacts());
}

void CUser::reportStatistics() {
    // Only once the first picture is up: before it, the start's own texts speak.
    if (reportsActive_ && !firstPicturePending_ && env_.reports && env_.reports->delayReportsOn())
        makeDelay(nullptr);
}

void CUser::reportsBegin() {
    {
        std::lock_guard lock(textLock_);
        phaseText_ = "start";
        startStateText_ = "start";
        firstAttempt_ = true;
    }
    reportsActive_ = false;
    lastReportTick_ = now();
    lastDelayTick_ = lastReportTick_;
    makeStatis();
}

void CUser::reportFirstPictureStatis() {
    makeStatis();
    std::lock_guard lock(textLock_);
    startStateText_ = "end";
}

void CUser::reportsGaming() {
    lastReportTick_ = now();
    reportsActive_ = true;
    makeDelay(nullptr);
    std::lock_guard lock(textLock_);
    phaseText_ = "gaming";
}

void CUser::reportPauseOrResume(bool paused) {
    if (firstPictureReportPending_)
        return;
    if (paused && reportsActive_) {
        makeDelay("pause");
        reportsActive_ = false;
        lastReportTick_ = now();
    } else if (!paused && !reportsActive_) {
        makeDelay("resume");
        {
            std::lock_guard lock(textLock_);
            phaseText_ = "gaming";
        }
        reportsActive_ = true;
        lastReportTick_ = now();
    }
}

void CUser::reportEndOfPlay() {
    if (!firstPictureReportPending_)
        makeDelay("end");
}

void CUser::reportFinishing() {
    if (!env_.reports)
        return;
    if (env_.reports->delayReportsOn())
        env_.reports->PostDelayInfo();
    // Texts not sent by now belong to this attempt and go with it.
    env_.reports->ClearDelayQueue();
    makeStatis();
}

void CUser::reportDelayChecks() {
    if (!reportsActive_ || !env_.reports)
        return;
    uint32_t t = now();
    bool delayOn = env_.reports->delayReportsOn();
    if (passed(t, lastDataTick_, 1000)) {
        stallFlag_ = true;
        lastDataTick_ = t;
        if (delayOn)
            makeDelay(nullptr);
    }
    // An interval of 0 would post on every pass of the loop while texts wait: a
    // second is the shortest the log service is asked at (and a day the longest,
    // so the milliseconds fit the tick).
    uint32_t intervalMs = std::clamp<uint32_t>(env_.reports->delayIntervalSec(), 1, 86400) * 1000u;
    if (passed(t, lastReportTick_, intervalMs)) {
        if (delayOn)
            env_.reports->PostDelayInfo();
        std::lock_guard lock(textLock_);
        if (phaseText_ == "end")
            reportsActive_ = false;
        lastReportTick_ = t;
    }
}

void CUser::reportsEnd() {
    if (env_.reports && env_.reports->delayReportsOn())
        env_.reports->PostDelayInfo();
}

} // namespace nimbo::sdk
