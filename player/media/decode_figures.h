#pragma once
// The session figures both decoding roads keep per frame: how long the frame waited
// in the queue, and how far the interval between two decodes strayed from the
// interval between their PTS.
#include <cstdint>

#include "stream_figures.h"

namespace nimbo::media {

class DecodePacingFigures {
public:
    // `frame` is a queued frame with its header; `now` the decode's start.
    void frameStarted(StreamFigures* figures, const uint8_t* frame, uint64_t now) {
        Frame header(frame, frame + kFrameHeaderSize);
        uint64_t pts = frameField(header, kFramePtsOffset);
        lastSequence_ = frameField(header, kFrameSequenceOffset);
        if (figures)
            figures->frameWaited(static_cast<uint32_t>(now - frameField(header, kFramePushOffset)));
        if (pts == 0) {
            // A frame without a PTS has no interval to hold its decode against, on
            // either side: read as 0, the next one's would be the stream's running
            // time. The figures start again from the next frame with one.
            havePrevious_ = false;
            return;
        }
        if (figures) {
            // A PTS that does not advance (a looping file, a restarted stream) gives
            // no interval either: the figures start again from this frame.
            if (havePrevious_ && pts > previousPts_) {
                uint64_t interval = now - previousDecodeMs_;
                uint64_t expected = pts - previousPts_;
                auto deviation = static_cast<uint32_t>(interval > expected ? interval - expected : expected - interval);
                figures->decodeIntervalMsSum += static_cast<uint32_t>(interval);
                figures->intervalDeviationSum += deviation;
                if (deviation > figures->largestDeviation)
                    figures->largestDeviation = deviation;
                ++figures->intervalCount;
            }
        }
        previousPts_ = pts;
        previousDecodeMs_ = now;
        havePrevious_ = true;
    }
    void reset() { havePrevious_ = false; }
    // The player's sequence number of the last frame started: the stamp its picture
    // carries to the screen.
    uint64_t lastSequence() const { return lastSequence_; }

private:
    uint64_t previousPts_ = 0;
    uint64_t previousDecodeMs_ = 0;
    uint64_t lastSequence_ = 0;
    bool havePrevious_ = false;
};

} // namespace nimbo::media
