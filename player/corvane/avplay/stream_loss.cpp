#include "corvane/avplay/stream_loss.h"

namespace {

using Ledger = StreamLossLedger;

// SeqNos and the millisecond clock run modulo 2^32: what is compared is their distance.
int32_t distance(uint32_t from, uint32_t to) { return static_cast<int32_t>(to - from); }

uint64_t& word(Ledger& l, uint32_t seqNo) { return l.arrived[(seqNo % STREAM_SEQNO_HISTORY) / 64]; }
uint64_t bit(uint32_t seqNo) { return uint64_t{1} << (seqNo % 64); }
bool hasArrived(Ledger& l, uint32_t seqNo) { return (word(l, seqNo) & bit(seqNo)) != 0; }
void markArrived(Ledger& l, uint32_t seqNo) { word(l, seqNo) |= bit(seqNo); }
void markMissing(Ledger& l, uint32_t seqNo) { word(l, seqNo) &= ~bit(seqNo); }
void forgetAll(Ledger& l) {
    for (uint64_t& w : l.arrived)
        w = 0;
}

bool running(const Ledger::Window& w) { return w.frames != 0 || w.lost != 0; }

void countLost(Ledger& l, uint32_t count, uint32_t nowMs) {
    if (count == 0)
        return;
    for (Ledger::Window& w : l.windows) {
        if (!running(w))
            w.startMs = nowMs;
        w.lost += count;
    }
}

Ledger::Gap& gapAt(Ledger& l, uint32_t k) { return l.gaps[(l.oldestGap + k) % STREAM_OPEN_GAPS]; }

// What of the oldest gap has not come by now is lost.
void judgeOldest(Ledger& l, uint32_t nowMs) {
    countLost(l, gapAt(l, 0).missing, nowMs);
    l.oldestGap = (l.oldestGap + 1) % STREAM_OPEN_GAPS;
    --l.openGaps;
}

void judgeDue(Ledger& l, uint32_t nowMs) {
    while (l.openGaps && distance(gapAt(l, 0).shownMs, nowMs) >= static_cast<int32_t>(STREAM_REORDER_HOLD_MS))
        judgeOldest(l, nowMs);
}

void openGap(Ledger& l, uint32_t first, uint32_t length, uint32_t nowMs) {
    if (length >= STREAM_SEQNO_HISTORY) {
        countLost(l, length, nowMs);
        return;
    }
    if (l.openGaps == STREAM_OPEN_GAPS)
        judgeOldest(l, nowMs);
    gapAt(l, l.openGaps) = {first, length, length, nowMs};
    ++l.openGaps;
}

// A frame behind the highest: it fills its place in a gap that is still open. One that
// came before, or whose gap was judged, or that is older than the history, counts nothing.
void fillGap(Ledger& l, uint32_t seqNo) {
    if (hasArrived(l, seqNo))
        return;
    markArrived(l, seqNo);
    for (uint32_t k = l.openGaps; k-- > 0;) {
        Ledger::Gap& g = gapAt(l, k);
        if (seqNo - g.first < g.length) {
            --g.missing;
            return;
        }
    }
}

} // namespace

void StreamLossLedger::reset() { *this = StreamLossLedger{}; }

void StreamLossLedger::arrive(uint32_t seqNo, uint32_t frameBytes, uint32_t nowMs) {
    for (Window& w : windows) {
        if (!running(w))
            w.startMs = nowMs;
        ++w.frames;
        w.bytes += frameBytes;
    }
    if (!seen) {
        seen = 1;
        highest = seqNo;
        forgetAll(*this);
        markArrived(*this, seqNo);
        return;
    }
    const int32_t ahead = distance(highest, seqNo);
    if (ahead <= 0) {
        if (-static_cast<int64_t>(ahead) < STREAM_SEQNO_HISTORY)
            fillGap(*this, seqNo);
        return;
    }
    const uint32_t before = highest;
    highest = seqNo;
    // A gap that reaches back out of the history can no longer be followed: judged now,
    // before its places are taken by the new SeqNos.
    while (openGaps && distance(gapAt(*this, 0).first, seqNo) >= static_cast<int32_t>(STREAM_SEQNO_HISTORY))
        judgeOldest(*this, nowMs);
    if (static_cast<uint32_t>(ahead) >= STREAM_SEQNO_HISTORY) {
        forgetAll(*this);
    } else {
        for (uint32_t s = before + 1; s != seqNo; ++s)
            markMissing(*this, s);
    }
    markArrived(*this, seqNo);
    if (ahead > 1)
        openGap(*this, before + 1, static_cast<uint32_t>(ahead) - 1, nowMs);
}

AvplayWindowReading StreamLossLedger::take(StreamWindowKind kind, uint32_t nowMs) {
    judgeDue(*this, nowMs);
    Window& w = windows[kind];
    AvplayWindowReading out{};
    if (running(w)) {
        const int32_t lasted = distance(w.startMs, nowMs);
        out.durationMs = lasted > 0 ? static_cast<uint32_t>(lasted) : 0;
        out.bytes = w.bytes;
        out.frames = w.frames;
        out.lostFrames = w.lost;
    }
    w = {};
    return out;
}
