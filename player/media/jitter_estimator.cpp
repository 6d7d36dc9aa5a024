#include "jitter_estimator.h"

#include <algorithm>
#include <cmath>

namespace nimbo::media {

void JitterEstimator::update(double pts, double arrival) {
    std::lock_guard guard(lock_);
    double dArr = lastArrival_ > 0.01 ? arrival - lastArrival_ : 0;
    double dPts = lastPts_ != 0 ? pts - lastPts_ : 0;
    lastArrival_ = arrival;
    lastPts_ = pts;
    double diff = dArr - dPts;
    // A repeated or missing PTS (dPts 0) drops every sample that is not exactly on time.
    if (std::fabs(diff) > 2 * dPts)
        return;
    double t = diff > 0 ? std::min(diff, kMaxWaitMs) : std::max(diff, -kMaxWaitMs);
    double spread = 1.5 * std::sqrt(f_.variance) + f_.mean;
    bool drifted = std::fabs((pts - f_.referencePts) - (arrival - f_.referenceArrival)) > spread;
    if ((!f_.hasReference() || drifted || resync_) && dArr > 0.5 * dPts &&
        std::sqrt(f_.variance) + f_.mean > std::fabs(diff)) {
        f_.referencePts = pts;
        f_.referenceArrival = arrival;
        resync_ = false;
    }
    ++f_.samples;
    double n = static_cast<double>(f_.samples);
    f_.alpha = f_.samples < kSettledSamples ? (n - 1) / n : kSettledAlpha;
    // Outliers count as a late frame of the spread's size, whichever way they went.
    if (std::fabs(t) > spread)
        t = spread;
    double v = (1 - f_.alpha) * (t - f_.mean) * (t - f_.mean) + f_.alpha * f_.variance;
    if (v > f_.variance) {
        f_.variance = v;
        f_.mean = (1 - f_.alpha) * t + f_.alpha * f_.mean;
    }
}

JitterEstimator::Figures JitterEstimator::figures() const {
    std::lock_guard guard(lock_);
    return f_;
}

} // namespace nimbo::media
