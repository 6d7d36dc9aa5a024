/*
 * Times each video frame's path from sink to screen in a ring of 1024 slots and turns each fully
 * timed presented frame into seven latency histograms. The feeder and the decoder claim slots by
 * PTS. From the hand-over on, slots are found by sequence number. A presented or dropped frame
 * frees its slot by setting its PTS to UINT64_MAX. One mutex guards all state, so the feeder,
 * video and window threads may call in at once.
 */
#include "frame_timeline.h"

#include <algorithm>
#include <thread>

namespace nimbo::bench {

Histogram::Histogram() : bins_(kBins, 0) {}

// Example: 250 ms is past the fine range (25,000 ≥ 10,000), so it goes to bin 10,000 + (250 − 100)
// = 10,150. Anything at 10 s or more goes to the last bin, 19,899.
size_t Histogram::binOf(int64_t ns) {
    size_t fine = static_cast<size_t>(ns / kFineNs);
    if (fine < kFineBins)
        return fine;
    return std::min(kFineBins + static_cast<size_t>((ns - kFineBins * kFineNs) / kCoarseNs), kBins - 1);
}

// Fine bin 3 ends at 40 µs; coarse bin 10,150 ends at 100 + 151 = 251 ms.
int64_t Histogram::upperEdgeNs(size_t bin) {
    if (bin < kFineBins)
        return static_cast<int64_t>(bin + 1) * kFineNs;
    return static_cast<int64_t>(kFineBins) * kFineNs + static_cast<int64_t>(bin - kFineBins + 1) * kCoarseNs;
}

void Histogram::add(int64_t ns) {
    // Negative spans count as zero, since binOf casts to size_t.
    if (ns < 0)
        ns = 0;
    ++bins_[binOf(ns)];
    ++count_;
    sum_ += ns;
    max_ = std::max(max_, ns);
}

double Histogram::percentileUs(double p) const {
    if (count_ == 0)
        return 0;
    // The smallest bin at or below which p percent of the samples lie; its upper edge.
    auto rank = static_cast<uint64_t>(p / 100.0 * static_cast<double>(count_) + 0.999999);
    rank = std::clamp<uint64_t>(rank, 1, count_);
    uint64_t seen = 0;
    for (size_t i = 0; i < kBins; ++i) {
        seen += bins_[i];
        // The upper edge is capped at the largest sample, so no percentile exceeds maxUs().
        if (seen >= rank)
            return std::min(static_cast<double>(upperEdgeNs(i)), static_cast<double>(max_)) / 1000.0;
    }
    return maxUs();
}

FrameTimeline::Slot* FrameTimeline::find(uint64_t ptsMs) {
    // Searches newest first, from the slot claimed last backwards.
    for (size_t i = 0; i < kSlots; ++i) {
        Slot& s = slots_[(nextSlot_ + kSlots - 1 - i) % kSlots];
        if (s.pts == ptsMs)
            return &s;
    }
    return nullptr;
}

FrameTimeline::Slot* FrameTimeline::findSequence(uint64_t sequence) {
    for (size_t i = 0; i < kSlots; ++i) {
        Slot& s = slots_[(nextSlot_ + kSlots - 1 - i) % kSlots];
        // Freed slots keep their sequence, so the PTS check stops a finished frame from matching
        // again.
        if (s.sequence == sequence && s.pts != UINT64_MAX)
            return &s;
    }
    return nullptr;
}

FrameTimeline::Slot& FrameTimeline::claim(uint64_t ptsMs) {
    if (Slot* s = find(ptsMs))
        return *s;
    // With no slot for this PTS, the oldest slot is overwritten. A frame outlived by 1024 newer
    // claims loses its times and later counts as unmatched.
    Slot& s = slots_[nextSlot_];
    nextSlot_ = (nextSlot_ + 1) % kSlots;
    s = Slot{};
    s.pts = ptsMs;
    return s;
}

void FrameTimeline::lastPacketIn(uint64_t ptsMs, int64_t ns) {
    std::lock_guard guard(lock_);
    claim(ptsMs).sinkNs = ns;
}

// Before the first decodeStarted, videoThread_ matches no thread, so no sleep is counted.
void FrameTimeline::paced(int64_t ns) {
    std::lock_guard guard(lock_);
    // The audio thread sleeps on the same clock after each of its steps; only the
    // video thread's sleeps hold a picture back.
    if (std::this_thread::get_id() == videoThread_)
        pendingPacing_ += ns;
}

void FrameTimeline::decodeStarted(uint64_t ptsMs, uint64_t sequence, int64_t ns) {
    std::lock_guard guard(lock_);
    videoThread_ = std::this_thread::get_id();
    Slot& s = claim(ptsMs);
    s.sequence = sequence;
    s.decodeNs = ns;
    // The pacing slept since the previous decode start is charged to this frame. If lastPacketIn
    // never named this PTS, sinkNs stays 0 and the frame ends unmatched.
    s.pacingNs = pendingPacing_;
    pendingPacing_ = 0;
}

void FrameTimeline::pictureHanded(uint64_t sequence, int64_t ns) {
    std::lock_guard guard(lock_);
    if (Slot* s = findSequence(sequence))
        s->handedNs = ns;
    onTheWay_.push_back(sequence);
    ++handed_;
}

bool FrameTimeline::takeOnTheWay(uint64_t sequence) {
    for (auto it = onTheWay_.begin(); it != onTheWay_.end(); ++it)
        if (*it == sequence) {
            // Pictures handed before this one and still on the way were passed over.
            if (it != onTheWay_.begin())
                ++outOfOrder_;
            onTheWay_.erase(it);
            return true;
        }
    return false;
}

void FrameTimeline::dropped(uint64_t sequence) {
    std::lock_guard guard(lock_);
    ++dropped_;
    takeOnTheWay(sequence);
    if (Slot* s = findSequence(sequence))
        s->pts = UINT64_MAX;
}

void FrameTimeline::presented(uint64_t sequence, int64_t ns) {
    std::lock_guard guard(lock_);
    bool handed = takeOnTheWay(sequence);
    lastPresented_ = ns;
    if (!firstPresented_)
        firstPresented_ = ns;
    // The first warmup_ presentations still set the first and last times, but they feed no
    // figures.
    if (presented_++ < warmup_)
        return;
    Slot* s = findSequence(sequence);
    if (!handed || !s || !s->sinkNs || !s->decodeNs || !s->handedNs) {
        ++unmatched_;
        return;
    }
    // Pictures are matched to their frames by sequence number; after a drop the pairs stay right,
    // and are counted so that the figures say drops happened among them.
    if (dropped_)
        ++afterDrop_;
    // Example: sink 0, decode start 5 ms, paced 3 ms, handed 9 ms, shown 20 ms. That gives decode
    // 4, toDecode 5, less hold 2, toScreen 11, added 16 and beyondHold 13.
    int64_t decode = s->handedNs - s->decodeNs;
    figures_.decode.add(decode);
    figures_.toDecode.add(s->decodeNs - s->sinkNs);
    figures_.toDecodeLessHold.add(s->decodeNs - s->sinkNs - s->pacingNs);
    figures_.pacing.add(s->pacingNs);
    figures_.toScreen.add(ns - s->handedNs);
    figures_.added.add(ns - s->sinkNs - decode);
    figures_.beyondHold.add(ns - s->sinkNs - decode - s->pacingNs);
    s->pts = UINT64_MAX;
}

uint64_t FrameTimeline::droppedCount() const {
    std::lock_guard guard(lock_);
    return dropped_;
}

uint64_t FrameTimeline::matchedAfterDrop() const {
    std::lock_guard guard(lock_);
    return afterDrop_;
}

uint64_t FrameTimeline::outOfOrder() const {
    std::lock_guard guard(lock_);
    return outOfOrder_;
}

uint64_t FrameTimeline::handedCount() const {
    std::lock_guard guard(lock_);
    return handed_;
}

uint64_t FrameTimeline::presentedCount() const {
    std::lock_guard guard(lock_);
    return presented_;
}

uint64_t FrameTimeline::unmatched() const {
    std::lock_guard guard(lock_);
    return unmatched_;
}

int64_t FrameTimeline::firstPresentedNs() const {
    std::lock_guard guard(lock_);
    return firstPresented_;
}

int64_t FrameTimeline::lastPresentedNs() const {
    std::lock_guard guard(lock_);
    return lastPresented_;
}

// A copy is taken under the lock, so the threads can keep adding while the caller reads it.
FrameTimeline::Figures FrameTimeline::figures() const {
    std::lock_guard guard(lock_);
    return figures_;
}

} // namespace nimbo::bench
