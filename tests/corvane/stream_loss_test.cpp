// The A/V channel's ledger of what the stream frames' SeqNos say, fed as its thread
// feeds it (frames with their arrival times) and read as the feedback channel reads it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "corvane/avplay/stream_loss.h"

namespace {

constexpr uint32_t kHold = STREAM_REORDER_HOLD_MS;

// A frame that came, or a reading of a window with what it must say.
struct Step {
    enum Kind { Frame, Take } kind;
    uint32_t seqNo; // a frame's
    uint32_t atMs;
    StreamWindowKind window = STREAM_WINDOW_FEEDBACK;
    uint32_t frames = 0, lost = 0;
};
Step frame(uint32_t seqNo, uint32_t atMs) { return {Step::Frame, seqNo, atMs}; }
Step take(uint32_t atMs, uint32_t frames, uint32_t lost, StreamWindowKind window = STREAM_WINDOW_FEEDBACK) {
    return {Step::Take, 0, atMs, window, frames, lost};
}
std::vector<Step> frames(uint32_t first, uint32_t count, uint32_t atMs, uint32_t stride = 1) {
    std::vector<Step> out;
    for (uint32_t k = 0; k < count; ++k)
        out.push_back(frame(first + k * stride, atMs));
    return out;
}
std::vector<Step> operator+(std::vector<Step> a, const std::vector<Step>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

struct Case {
    const char* name;
    std::vector<Step> steps;
};
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

const Case kCases[] = {
    {"in_order_nothing_lost", frames(0, 10, 0) + std::vector<Step>{take(kHold * 2, 10, 0)}},
    // A missing SeqNo may still come until the hold has passed since a newer one showed it.
    {"a_gap_counts_only_after_the_hold",
     frames(0, 3, 0) + std::vector<Step>{frame(5, 10), take(kHold + 9, 4, 0), take(kHold + 10, 0, 2)}},
    {"a_late_frame_within_the_hold_is_no_loss",
     frames(0, 2, 0) + std::vector<Step>{frame(3, 0), frame(2, kHold - 1), take(kHold * 3, 4, 0)}},
    // The window that was read before the late frame came says no loss either.
    {"late_across_a_windows_end_is_no_loss",
     frames(0, 5, 0) + std::vector<Step>{frame(7, 100), take(150, 6, 0), frame(5, 200), take(kHold * 3, 1, 1)}},
    // Too late: the frame counts as received but cancels nothing, and nothing twice.
    {"a_frame_after_the_hold_stays_lost",
     frames(0, 2, 0) + std::vector<Step>{frame(3, 0), take(kHold, 3, 1), frame(2, kHold + 50), take(kHold * 4, 1, 0)}},
    {"duplicates_hide_no_loss", std::vector<Step>{frame(0, 0), frame(1, 0), frame(1, 0), frame(1, 0), frame(4, 0),
                                                  frame(4, 0), frame(2, 5), frame(2, 5), take(kHold * 2, 8, 1)}},
    // A burst lost between two readings is in the next one: nothing falls between windows.
    {"a_burst_between_two_readings",
     frames(0, 10, 0) +
         std::vector<Step>{take(10, 10, 0), frame(31, 20), take(kHold + 20, 1, 21), take(kHold * 3, 0, 0)}},
    // Each kind of window counts each loss once, read whenever it is read.
    {"both_windows_count_each_loss_once",
     frames(0, 4, 0) + std::vector<Step>{frame(6, 0), take(kHold, 5, 2, STREAM_WINDOW_NET_STATUS), frame(9, kHold),
                                         take(kHold + 1, 1, 0, STREAM_WINDOW_NET_STATUS), take(kHold * 3, 6, 4),
                                         take(kHold * 3, 0, 2, STREAM_WINDOW_NET_STATUS)}},
    {"seqnos_wrap_round_32_bits",
     std::vector<Step>{frame(0xFFFFFFFE, 0), frame(0xFFFFFFFF, 0), frame(2, 0), frame(0, 1), take(kHold * 2, 4, 1)}},
    // A gap longer than the history is lost at once; a frame from inside it undoes nothing.
    {"a_jump_past_the_history",
     std::vector<Step>{frame(10, 0), frame(10 + STREAM_SEQNO_HISTORY + 1, 0), take(1, 2, STREAM_SEQNO_HISTORY),
                       frame(12, 2), take(kHold * 2, 1, 0)}},
    // A gap whose SeqNos leave the history before its hold is judged then.
    {"a_gap_leaving_the_history",
     std::vector<Step>{frame(0, 0), frame(2, 0), frame(STREAM_SEQNO_HISTORY + 1, 1), take(2, 3, 1),
                       frame(STREAM_SEQNO_HISTORY - 1, 3), take(kHold * 2, 1, STREAM_SEQNO_HISTORY - 3)}},
    // More open gaps than the ledger follows: the oldest is judged when one more opens.
    {"too_many_open_gaps",
     frames(0, STREAM_OPEN_GAPS + 2, 0, 2) +
         std::vector<Step>{take(1, STREAM_OPEN_GAPS + 2, 1), take(kHold * 2, 0, STREAM_OPEN_GAPS)}},
    // A frame from before the first one seen belongs to no gap.
    {"frames_before_the_first_are_no_loss",
     std::vector<Step>{frame(50, 0), frame(51, 0), frame(48, 0), take(kHold * 2, 3, 0)}},
};

class StreamLoss : public testing::TestWithParam<Case> {};

TEST_P(StreamLoss, WindowsCountWhatDidNotArrive) {
    StreamLossLedger ledger{};
    int reading = 0;
    for (const Step& s : GetParam().steps) {
        if (s.kind == Step::Frame) {
            ledger.arrive(s.seqNo, 1400, s.atMs);
            continue;
        }
        ++reading;
        const AvplayWindowReading r = ledger.take(s.window, s.atMs);
        EXPECT_EQ(r.frames, s.frames) << "reading " << reading;
        EXPECT_EQ(r.bytes, s.frames * 1400) << "reading " << reading;
        EXPECT_EQ(r.lostFrames, s.lost) << "reading " << reading;
    }
}

INSTANTIATE_TEST_SUITE_P(Table, StreamLoss, testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(StreamLossReset, AResetForgetsTheGapsAndTheWindows) {
    StreamLossLedger ledger{};
    ledger.arrive(0, 1400, 0);
    ledger.arrive(5, 1400, 0);
    ledger.reset();
    ledger.arrive(100, 1400, 10);
    const AvplayWindowReading r = ledger.take(STREAM_WINDOW_FEEDBACK, kHold * 2);
    EXPECT_EQ(r.frames, 1u);
    EXPECT_EQ(r.lostFrames, 0u);
    EXPECT_EQ(r.durationMs, kHold * 2 - 10);
}

} // namespace
