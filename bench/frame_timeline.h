#pragma once
// Where each video frame is on its way from the stream sink to the screen:
// the moment its last packet entered the sink, the decode step's start, the hand-over
// of its picture to the renderer and its presentation. Figures go into fixed
// histograms, so a long run keeps the same memory.
#include <chrono>
#include <cstdint>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

namespace nimbo::bench {

using Clock = std::chrono::steady_clock;

inline int64_t nowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
}

// Durations in bins of 10 microseconds up to 100 ms, then of 1 ms up to 10 s;
// longer ones count at the top.
class Histogram {
public:
    Histogram();
    void add(int64_t ns);
    uint64_t count() const { return count_; }
    // The p-th percentile (0..100) in microseconds, to the bin.
    double percentileUs(double p) const;
    double maxUs() const { return static_cast<double>(max_) / 1000.0; }
    double meanUs() const { return count_ ? static_cast<double>(sum_) / static_cast<double>(count_) / 1000.0 : 0; }

private:
    static constexpr int64_t kFineNs = 10'000;
    static constexpr int64_t kCoarseNs = 1'000'000;
    static constexpr size_t kFineBins = 10'000;
    static constexpr size_t kBins = kFineBins + 9'900;
    static size_t binOf(int64_t ns);
    static int64_t upperEdgeNs(size_t bin);
    std::vector<uint32_t> bins_;
    uint64_t count_ = 0;
    int64_t sum_ = 0;
    int64_t max_ = 0;
};

class FrameTimeline {
public:
    explicit FrameTimeline(uint64_t warmupFrames) : warmup_(warmupFrames) {}

    // The feeder: the run holding the frame's last packet is about to enter the sink.
    void lastPacketIn(uint64_t ptsMs, int64_t ns);
    // The video thread: the pacing step slept this long before the next decode.
    void paced(int64_t ns);
    // The frame's PTS pairs it with its packets; its sequence number is the stamp its
    // picture carries to the screen, which the calls below name it by.
    void decodeStarted(uint64_t ptsMs, uint64_t sequence, int64_t ns);
    // The decoder: the frame's picture came out of FFmpeg and is handed to the
    // renderer (so handed - decode started is decoding alone).
    void pictureHanded(uint64_t sequence, int64_t ns);
    // The window thread: this frame's picture reached the screen.
    void presented(uint64_t sequence, int64_t ns);
    // The renderer dropped this frame's picture.
    void dropped(uint64_t sequence);

    uint64_t handedCount() const;
    uint64_t presentedCount() const;
    uint64_t droppedCount() const;
    uint64_t unmatched() const;
    // Presented pictures measured after the first drop (still paired by frame).
    uint64_t matchedAfterDrop() const;
    // Presented pictures that overtook one handed before them.
    uint64_t outOfOrder() const;
    int64_t lastPresentedNs() const;
    int64_t firstPresentedNs() const;

    // Added latency (sink to screen, less decode), the same less the pacer's hold
    // (which is the estimator's own choice, not a cost of the road), and its parts.
    struct Figures {
        Histogram added, beyondHold, toDecode, toDecodeLessHold, pacing, decode, toScreen;
    };
    Figures figures() const;

private:
    struct Slot {
        uint64_t pts = UINT64_MAX, sequence = UINT64_MAX;
        int64_t sinkNs = 0, pacingNs = 0, decodeNs = 0, handedNs = 0;
    };
    Slot* find(uint64_t ptsMs);
    Slot* findSequence(uint64_t sequence);
    Slot& claim(uint64_t ptsMs);
    bool takeOnTheWay(uint64_t sequence);

    static constexpr size_t kSlots = 1024;
    mutable std::mutex lock_;
    std::vector<Slot> slots_ = std::vector<Slot>(kSlots);
    size_t nextSlot_ = 0;
    int64_t pendingPacing_ = 0;
    std::thread::id videoThread_;   // known from the first decode on
    std::deque<uint64_t> onTheWay_; // handed, not yet presented
    uint64_t warmup_;
    uint64_t handed_ = 0, presented_ = 0, unmatched_ = 0, dropped_ = 0, afterDrop_ = 0, outOfOrder_ = 0;
    int64_t lastPresented_ = 0, firstPresented_ = 0;
    Figures figures_;
};

} // namespace nimbo::bench
