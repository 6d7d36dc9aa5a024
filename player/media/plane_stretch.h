#pragma once
// A window larger than the picture: each 8-bit plane grown by a bilinear of our own,
// a row at a time, so that the converter takes the rows while they are in the cache.
// swscale's scale into a whole plane and back out again cost the window thread about
// half of its time at 4K, more than the direct converter itself.
//
// Samples are centre on centre: output sample x of `to` lies at (x + 0.5) * from / to
// - 0.5 in the input, and weighs the two input samples around it by how near each is,
// in 128ths; past the first or last sample the edge sample alone. Along the row first,
// kept in 128ths, then down, in 16-bit steps; a sample may come out one off the exact
// bilinear, two on noise. The same arithmetic, exactly, with or without AVX2.
#include <cstddef>
#include <cstdint>
#include <vector>

namespace nimbo::media {

// Where one plane's rows are: `step` 2 for every other byte (one of NV12's
// interleaved chroma planes), else 1.
struct PlaneRows {
    const uint8_t* samples = nullptr;
    int pitch = 0;
    int step = 1;
};

class PlaneStretch {
public:
    // For each picture, before its rows. False unless the plane keeps or grows its
    // size along both axes.
    bool prepare(int fromWidth, int fromHeight, int toWidth, int toHeight);
    // Row `row` of the stretched plane: toWidth bytes into `out`.
    void row(const PlaneRows& in, int row, uint8_t* out);

    int toWidth() const { return toWidth_; }
    int toHeight() const { return toHeight_; }

    // One axis: for each output sample, the first input sample and the second one's
    // share in 128ths (0 where the output takes the first alone).
    struct Taps {
        std::vector<int> first;
        std::vector<uint8_t> share;
    };
    static Taps taps(int from, int to);

private:
    // An input row stretched along its length, in 128ths (kept for the next output
    // rows, which mostly lie between the same two input rows).
    const int16_t* across(const PlaneRows& in, int row, int keep);

    int fromWidth_ = 0, fromHeight_ = 0, toWidth_ = 0, toHeight_ = 0;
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
