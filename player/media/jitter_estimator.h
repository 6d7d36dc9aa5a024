#pragma once
// Frame pacing: how late each video frame arrives against its presentation time,
// smoothed into a mean and a variance, and a reference pair (pts, arrival) from which
// the decode thread works out how long to hold a frame back.
#include <atomic>
#include <cstdint>
#include <mutex>

namespace nimbo::media {

class JitterEstimator {
public:
    static constexpr double kInitialVariance = 4.0;
    static constexpr double kMaxWaitMs = 30.0;
    // Samples after which the smoothing factor stops growing.
    static constexpr uint64_t kSettledSamples = 400;
    static constexpr double kSettledAlpha = 0.9975;

    // The figures the decode thread reads, taken together.
    struct Figures {
        uint64_t samples = 0;
        double variance = kInitialVariance;
        double mean = 0;
        double alpha = 0;
        double referencePts = 0;
        double referenceArrival = 0;
        bool hasReference() const { return referencePts >= 0.01; }
    };

    // One pushed video frame: its PTS and the time it was pushed, both in ms.
    void update(double pts, double arrival);
    Figures figures() const;

    // Set when a frame would have to wait longer than the limit: the next update that
    // meets the spacing conditions moves the reference.
    void requestResync() { resync_ = true; }
    bool resyncRequested() const { return resync_; }

private:
    mutable std::mutex lock_; // written on the producer thread, read on the decode thread
    Figures f_;
    double lastArrival_ = 0;
    double lastPts_ = 0;
    std::atomic<bool> resync_{false};
};

} // namespace nimbo::media
