// The pacing figures the decoders keep per frame: the deviation of the decode interval
// from the PTS interval, fed with frames as the decode threads hand them over.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "decode_figures.h"
#include "stream_figures.h"

namespace {

using nimbo::media::DecodePacingFigures;
using nimbo::media::StreamFigures;

std::vector<uint8_t> frameWith(uint64_t pts, uint64_t pushed) {
    std::vector<uint8_t> frame(nimbo::media::kFrameHeaderSize + 4, 0);
    std::memcpy(frame.data() + nimbo::media::kFramePtsOffset, &pts, sizeof pts);
    std::memcpy(frame.data() + nimbo::media::kFramePushOffset, &pushed, sizeof pushed);
    return frame;
}

TEST(DecodePacingFigures, DeviationCountsOnlyWhereThePtsAdvances) {
    struct Decode {
        uint64_t pts, at;
    };
    struct Case {
        const char* what;
        std::vector<Decode> decodes;
        uint32_t count, deviationSum, largest, intervalSum;
    } cases[] = {
        {"steady 40 ms, one decode 10 ms late",
         {{1000, 5000}, {1040, 5040}, {1080, 5090}, {1120, 5120}},
         3,
         20,
         10,
         120},
        // A looping file or a restarted stream: the PTS goes back. That pair is no
        // interval; counting starts again from the new PTS.
        {"PTS goes back", {{8000, 5000}, {8040, 5040}, {120, 5080}, {160, 5125}}, 2, 5, 5, 85},
        {"PTS repeats", {{2000, 100}, {2000, 140}, {2040, 180}}, 1, 0, 0, 40},
        // A stream without PTS (all 0) gives no interval to hold the decodes against.
        {"no PTS", {{0, 100}, {0, 140}, {0, 180}}, 0, 0, 0, 0},
        // Where only some frames carry one, a frame without is no interval on either
        // side (its 0 is no time of the stream's); the frames with one on both sides
        // still are.
        {"some frames without PTS",
         {{900000, 100}, {0, 140}, {900080, 180}, {900120, 225}, {0, 260}, {0, 300}, {900240, 340}, {900280, 380}},
         2,
         5,
         5,
         85},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        StreamFigures figures;
        DecodePacingFigures pacing;
        for (const Decode& d : c.decodes) {
            const std::vector<uint8_t> frame = frameWith(d.pts, d.at);
            pacing.frameStarted(&figures, frame.data(), d.at);
        }
        EXPECT_EQ(figures.intervalCount.load(), c.count);
        EXPECT_EQ(figures.intervalDeviationSum.load(), c.deviationSum);
        EXPECT_EQ(figures.largestDeviation.load(), c.largest);
        EXPECT_EQ(figures.decodeIntervalMsSum.load(), c.intervalSum);
        // Every frame's queue wait counts, whether it gives an interval or not.
        EXPECT_EQ(figures.queueWaitCount.load(), c.decodes.size());
    }
}

} // namespace
