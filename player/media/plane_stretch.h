#pragma once
// A window of another size than the picture: each 8-bit plane stretched by a filter of
// our own, a row at a time, so that the converter takes the rows while they are in the
// cache. swscale's scale into a whole plane and back out again cost the window thread
// about half of its time at 4K, more than the direct converter itself; shrinking, its
// fast bilinear also put the picture half an input sample off at 2:1 and aliased.
//
// Growing, samples are centre on centre: output sample x of `to` lies at
// (x + 0.5) * from / to - 0.5 in the input, and weighs the two input samples around it
// by how near each is, in 128ths; past the first or last sample the edge sample alone.
// Along the row first, kept in 128ths, then down, in 16-bit steps; a sample may come
// out one off the exact bilinear, two on noise. The same arithmetic, exactly, with or
// without AVX2.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "rgb_rows.h"

namespace nimbo::media {

// Where one plane's rows are: `step` 2 for every other byte (one of NV12's
// interleaved chroma planes), else 1.
struct PlaneRows {
    const uint8_t* samples = nullptr;
    int pitch = 0;
    int step = 1;
};

// A plane's size and the size it is stretched to: a stretch works its taps out anew
// only when they change.
struct StretchSizes {
    int fromWidth = 0, fromHeight = 0, toWidth = 0, toHeight = 0;
    bool operator==(const StretchSizes&) const = default;
    bool empty() const { return fromWidth <= 0 || fromHeight <= 0 || toWidth <= 0 || toHeight <= 0; }
};

// Shrinking along either axis: bilinear widened to the output's spacing (a triangle
// reaching as far as the output samples lie apart in the input, never less than one
// input sample), so that every input sample counts, as FFmpeg's bilinear scale weighs
// them when it shrinks. Centre on centre too; past the first or last sample the edge
// sample stands in; an axis that keeps or grows its size takes plain bilinear. Down
// first, into a row of bytes, then along it; weights in 128ths, so that a sample may
// come out two off the exact filter on noise. The same arithmetic, exactly, with or
// without AVX2.
class PlaneShrink {
public:
    // `vectored`: the AVX2 form, where the CPU has it; false keeps to the scalar form,
    // which gives the same bytes (the tests hold the two to that).
    explicit PlaneShrink(bool vectored = rgbRowsVectored()) : vectored_(vectored && rgbRowsVectored()) {}
    // For each picture, before its rows. False for an empty plane.
    bool prepare(int fromWidth, int fromHeight, int toWidth, int toHeight);
    // Row `row` of the shrunk plane: toWidth bytes into `out`.
    void row(const PlaneRows& in, int row, uint8_t* out);

private:
    // One axis: for each output sample `count` input samples (clamped to the axis)
    // and their weights in 128ths, which add up to 128; none above 127 (a sample that
    // weighs 128 is listed twice at 64), places past an output's own weigh 0. `count`
    // is even, and at least `least`.
    struct Footprint {
        int count = 0;
        std::vector<int> at;
        std::vector<uint8_t> weight;
    };
    static Footprint footprint(int from, int to, int least = 2);

    // The input rows of output row `row` weighed into one row of bytes; the input row
    // itself where it stands alone.
    const uint8_t* down(const PlaneRows& in, int row);

    bool vectored_;
    StretchSizes sizes_;
    Footprint down_, across_;
    // The vector form along a row: 32 outputs a step, in groups of 16 / count outputs
    // whose samples lie within 16 bytes; for each group the place of its first byte,
    // the places of its samples from there and their weights, in the order a step
    // takes them.
    std::vector<int> groupBase_;
    std::vector<uint8_t> groupPlaces_;
    std::vector<int8_t> groupWeights_;
    int vectorSteps_ = 0;
    // The input rows of the output row at hand that weigh anything, and their weights.
    std::vector<const uint8_t*> rows_;
    std::vector<uint8_t> rowWeights_;
    std::vector<uint8_t> column_; // a row weighed down from the input rows
    std::vector<uint8_t> spread_; // an interleaved row's samples, one after another
};

class PlaneStretch {
public:
    // As PlaneShrink's: the AVX2 form where the CPU has it, unless kept to the scalar one.
    explicit PlaneStretch(bool vectored = rgbRowsVectored())
        : vectored_(vectored && rgbRowsVectored()), shrink_(vectored) {}
    // For each picture, before its rows. False for an empty plane.
    bool prepare(int fromWidth, int fromHeight, int toWidth, int toHeight);
    // Row `row` of the stretched plane: toWidth bytes into `out`.
    void row(const PlaneRows& in, int row, uint8_t* out);

    int toWidth() const { return sizes_.toWidth; }
    int toHeight() const { return sizes_.toHeight; }

    // One growing axis: for each output sample, the first input sample and the second
    // one's share in 128ths (0 where the output takes the first alone).
    struct Taps {
        std::vector<int> first;
        std::vector<uint8_t> share;
    };
    static Taps taps(int from, int to);

private:
    bool vectored_;
    bool shrinking_ = false;
    PlaneShrink shrink_;

    // An input row stretched along its length, in 128ths (kept for the next output
    // rows, which mostly lie between the same two input rows).
    const int16_t* across(const PlaneRows& in, int row, int keep);

    StretchSizes sizes_;
    Taps across_, down_;
    // The vector form takes eight outputs a block: the first input sample's place and,
    // for each output, the places of its two input samples from there and their weights.
    std::vector<int> blockBase_;
    std::vector<uint8_t> blockPlaces_;
    std::vector<int8_t> blockWeights_;
    int vectorBlocks_ = 0;        // the leading blocks whose 16 bytes of input lie in the row
    std::vector<uint8_t> spread_; // an interleaved row's samples, one after another
    int cachedRow_[2] = {-1, -1};
    std::vector<int16_t> cached_[2];
};

} // namespace nimbo::media
