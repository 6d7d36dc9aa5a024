// What the stream frames' SeqNos say about what reached the player, for the feedback
// channel's reports, by which the encoder steers. Every stream frame carries a SeqNo
// one above the frame before it; on the way frames are lost, come twice, or come after
// their successors. So a SeqNo missing behind a newer one counts as lost only once it
// has had time to come late, and then once in each kind of window: a window holds what
// happened between two readings of it, so nothing falls between two windows. A
// duplicate or a late frame is counted as received (the reports' packets and bytes are
// what arrived) but never cancels a loss of another frame.
#pragma once

#include <cstdint>

// A SeqNo missing behind a newer one may still come this long after the newer one
// showed the gap (a path that reorders); after that it counts as lost.
constexpr uint32_t STREAM_REORDER_HOLD_MS = 500;
// How far behind the highest SeqNo arrivals are remembered. A gap that reaches further
// back counts as lost at once; a frame that old comes too late to undo a loss.
constexpr uint32_t STREAM_SEQNO_HISTORY = 4096;
// Gaps that still wait for late frames; when one more opens, the oldest is judged early.
constexpr uint32_t STREAM_OPEN_GAPS = 256;

enum StreamWindowKind : uint32_t {
    STREAM_WINDOW_FEEDBACK = 0,   // the feedback channel's full and decoder reports
    STREAM_WINDOW_NET_STATUS = 1, // its net status
};
constexpr uint32_t STREAM_WINDOW_KINDS = 2;

// One window of the stream counters, as the feedback channel reads it.
struct AvplayWindowReading {
    uint32_t durationMs;
    uint32_t bytes;
    uint32_t frames;     // every stream frame that arrived, late ones and duplicates too
    uint32_t lostFrames; // SeqNos judged lost while the window ran
};

// All zero is an empty ledger: it lies in the instance, which is allocated zeroed. The
// caller serialises its use (the instance's statistics semaphore).
struct StreamLossLedger {
    struct Gap {
        uint32_t first;   // SeqNo
        uint32_t length;  // SeqNos
        uint32_t missing; // of them, still not arrived
        uint32_t shownMs; // when a newer frame showed the gap
    };
    struct Window {
        uint32_t startMs; // its first frame or loss
        uint32_t frames;
        uint32_t bytes;
        uint32_t lost;
    };

    void reset();
    // A stream frame of frameBytes with seqNo came at nowMs.
    void arrive(uint32_t seqNo, uint32_t frameBytes, uint32_t nowMs);
    // The window's figures at nowMs; it begins anew.
    AvplayWindowReading take(StreamWindowKind kind, uint32_t nowMs);

    uint32_t highest;                            // the highest SeqNo that came
    uint32_t seen;                               // highest holds one
    uint64_t arrived[STREAM_SEQNO_HISTORY / 64]; // by SeqNo modulo the history
    Gap gaps[STREAM_OPEN_GAPS];                  // a ring, oldest (and lowest SeqNos) first
    uint32_t oldestGap;
    uint32_t openGaps;
    Window windows[STREAM_WINDOW_KINDS];
};
