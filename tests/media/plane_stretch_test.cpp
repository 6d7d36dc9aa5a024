// The plane stretch against its filters worked in floating point: growing, bilinear;
// shrinking, bilinear widened to the output's spacing; centre on centre, edges held.
// Its weights in 128ths may put a sample of noise (neighbours 255 apart) up to two
// off, and no more; they leave no lean one way beyond the rounding of exact
// halves upwards; and a plane kept at its size comes out as it went in.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "plane_stretch.h"
#include "rgb_rows.h"

namespace {

using nimbo::media::PlaneRows;
using nimbo::media::PlaneStretch;

struct StretchCase {
    const char* name;
    int width, height, toWidth, toHeight;
    int step; // 2: the plane's samples are every other byte, as NV12's chroma
    int tolerance;
};

const StretchCase kGrows[] = {
    // A 1080p picture's chroma full screen at 4K: exactly twice.
    {"twice_960x540", 960, 540, 1920, 1080, 1, 2},
    {"odd_ratio_320x240_to_402x302", 320, 240, 402, 302, 1, 2},
    {"a_little_320x240_to_330x244", 320, 240, 330, 244, 1, 2},
    {"six_times", 160, 120, 960, 720, 1, 2},
    // Rows shorter than the vector form's reach, and widths past the last whole block.
    {"narrow_13x9_to_100x51", 13, 9, 100, 51, 1, 2},
    {"one_axis_320x240_to_320x481", 320, 240, 320, 481, 1, 2},
    {"interleaved_160x120_to_401x300", 160, 120, 401, 300, 2, 2},
    // Kept at its size: the same samples.
    {"same_size_203x77", 203, 77, 203, 77, 1, 0},
};

// Shrinking, weights in 128ths and a row of bytes between the two axes.
const StretchCase kShrinks[] = {
    // A 1080p picture in a 1280x720 window, and its chroma in a 960x540 one: four
    // samples an output along a row.
    {"two_thirds_1920x1080_to_1280x720", 1920, 1080, 1280, 720, 1, 2},
    {"half_960x540_to_480x270", 960, 540, 480, 270, 1, 2},
    // Eight samples an output, and past the vector form's reach.
    {"third_640x480_to_213x160", 640, 480, 213, 160, 1, 2},
    {"fifth_800x600_to_160x120", 800, 600, 160, 120, 1, 2},
    {"odd_ratio_321x241_to_200x150", 321, 241, 200, 150, 1, 2},
    // Rows shorter than a vector group, and a plane shrunk to one sample.
    {"narrow_13x9_to_7x5", 13, 9, 7, 5, 1, 2},
    {"to_one_40x30_to_1x1", 40, 30, 1, 1, 1, 2},
    // One axis shrinks while the other keeps or grows its size.
    {"narrower_taller_320x240_to_160x480", 320, 240, 160, 480, 1, 2},
    {"wider_shorter_320x240_to_500x100", 320, 240, 500, 100, 1, 2},
    {"same_width_320x240_to_320x100", 320, 240, 320, 100, 1, 2},
    {"same_height_320x240_to_100x240", 320, 240, 100, 240, 1, 2},
    {"interleaved_320x240_to_150x100", 320, 240, 150, 100, 2, 2},
};

// One axis's input samples and their weights, in floating point: a triangle centred
// on the output's place, reaching as far as the outputs lie apart in the input and at
// least one input sample (growing, that is bilinear), the edge sample standing in
// past the edges.
std::vector<std::pair<int, double>> footprintOf(int x, int from, int to) {
    double ratio = double(from) / to, reach = std::max(1.0, ratio), centre = (x + 0.5) * ratio - 0.5;
    std::vector<std::pair<int, double>> taps;
    double total = 0;
    for (int i = static_cast<int>(centre - reach) - 1; i <= static_cast<int>(centre + reach) + 1; ++i) {
        double w = std::max(0.0, 1 - std::abs(i - centre) / reach);
        if (w > 0) {
            taps.emplace_back(std::clamp(i, 0, from - 1), w);
            total += w;
        }
    }
    for (auto& t : taps)
        t.second /= total;
    return taps;
}

// The stretch of a plane of noise, each sample against the filter worked in floating
// point; each row written whole and no further.
void expectTheFilterWithinRounding(const StretchCase& c, unsigned seed) {
    std::mt19937 noise(seed);
    const int pitch = c.width * c.step + 40;
    std::vector<uint8_t> plane(size_t(pitch) * c.height);
    for (auto& b : plane)
        b = static_cast<uint8_t>(noise());
    auto sample = [&](int row, int x) { return plane[size_t(row) * pitch + size_t(x) * c.step]; };

    PlaneStretch stretch;
    ASSERT_TRUE(stretch.prepare(c.width, c.height, c.toWidth, c.toHeight));
    std::vector<std::vector<std::pair<int, double>>> across(size_t(c.toWidth));
    for (int x = 0; x < c.toWidth; ++x)
        across[size_t(x)] = footprintOf(x, c.width, c.toWidth);
    std::vector<uint8_t> out(size_t(c.toWidth) + 64, 0xA5);
    int worst = 0;
    double bias = 0;
    for (int row = 0; row < c.toHeight; ++row) {
        stretch.row({plane.data(), pitch, c.step}, row, out.data());
        for (size_t i = size_t(c.toWidth); i < out.size(); ++i)
            ASSERT_EQ(out[i], 0xA5) << "a byte written past the row, row " << row;
        auto down = footprintOf(row, c.height, c.toHeight);
        for (int x = 0; x < c.toWidth; ++x) {
            double exact = 0;
            for (const auto& [r, wr] : down)
                for (const auto& [i, wi] : across[size_t(x)])
                    exact += wr * wi * sample(r, i);
            double difference = out[size_t(x)] - exact;
            bias += difference;
            worst = std::max(worst, static_cast<int>(std::ceil(std::abs(difference) - 0.5)));
        }
    }
    EXPECT_LE(worst, c.tolerance);
    // A lean shows only over enough samples.
    if (c.toWidth * c.toHeight >= 1000) {
        EXPECT_LT(std::abs(bias / (double(c.toWidth) * c.toHeight)), 0.1) << "samples lean one way";
    }
}

class Grows : public testing::TestWithParam<StretchCase> {};
class Shrinks : public testing::TestWithParam<StretchCase> {};

TEST_P(Grows, TheStretchIsBilinearCentreOnCentreWithinRounding) { expectTheFilterWithinRounding(GetParam(), 5); }

TEST_P(Shrinks, TheShrinkWeighsTheFootprintCentreOnCentreWithinRounding) {
    expectTheFilterWithinRounding(GetParam(), 9);
}

auto caseName = [](const auto& info) { return std::string(info.param.name); };
INSTANTIATE_TEST_SUITE_P(Planes, Grows, testing::ValuesIn(kGrows), caseName);
INSTANTIATE_TEST_SUITE_P(Planes, Shrinks, testing::ValuesIn(kShrinks), caseName);

// A stretch kept from picture to picture, as the converter keeps it, on planes of one
// and two rows (a small picture's chroma): each picture comes out as a fresh stretch
// gives it, never with rows of the picture before.
TEST(PlaneStretch, EachPictureIsGrownFromItsOwnRows) {
    for (int height : {1, 2}) {
        SCOPED_TRACE(testing::Message() << height << " rows");
        constexpr int kWidth = 40, kToWidth = 100, kToHeight = 5;
        PlaneStretch kept;
        for (uint8_t value : {uint8_t{30}, uint8_t{200}}) {
            std::vector<uint8_t> plane(size_t(kWidth) * height, value);
            std::vector<uint8_t> out(kToWidth);
            ASSERT_TRUE(kept.prepare(kWidth, height, kToWidth, kToHeight));
            for (int row = 0; row < kToHeight; ++row) {
                kept.row({plane.data(), kWidth, 1}, row, out.data());
                EXPECT_EQ(std::count(out.begin(), out.end(), value), kToWidth) << "row " << row;
            }
        }
    }
}

// A stretch kept from picture to picture, as the converter keeps it, going from
// growing to shrinking and back: each picture comes out as a fresh stretch gives it.
TEST(PlaneStretch, AKeptStretchTurnsBetweenGrowingAndShrinking) {
    std::mt19937 noise(3);
    constexpr int kWidth = 96, kHeight = 64;
    std::vector<uint8_t> plane(size_t(kWidth) * kHeight);
    for (auto& b : plane)
        b = static_cast<uint8_t>(noise());
    PlaneStretch kept;
    const int sizes[][2] = {{200, 150}, {50, 40}, {96, 64}, {40, 100}, {200, 150}};
    for (const auto& size : sizes) {
        SCOPED_TRACE(testing::Message() << size[0] << "x" << size[1]);
        PlaneStretch fresh;
        ASSERT_TRUE(kept.prepare(kWidth, kHeight, size[0], size[1]));
        ASSERT_TRUE(fresh.prepare(kWidth, kHeight, size[0], size[1]));
        std::vector<uint8_t> a(static_cast<size_t>(size[0])), b(a.size());
        for (int row = 0; row < size[1]; ++row) {
            kept.row({plane.data(), kWidth, 1}, row, a.data());
            fresh.row({plane.data(), kWidth, 1}, row, b.data());
            ASSERT_EQ(a, b) << "row " << row;
        }
    }
}

// The AVX2 forms claim the scalar forms' bytes, exactly: sizes around the vector forms'
// reaches (blocks of 8 outputs over 16 input bytes growing; groups of 16 input bytes
// and steps of 32 outputs shrinking), shrinks along a row that the vector takes (4 or
// 8 samples an output) and past them, every number of row pairs down, interleaved
// planes; filled with noise, with extremes side by side and with every sample value.
struct FormCase {
    const char* name;
    int width, height, toWidth, toHeight;
    int step;
};

const FormCase kForms[] = {
    {"grow_twice_960x540", 960, 540, 1920, 1080, 1},
    {"grow_to_4k_640x360", 640, 360, 3840, 2160, 1},
    {"grow_odd_320x240_to_402x302", 320, 240, 402, 302, 1},
    {"grow_a_sample_16x16_to_17x17", 16, 16, 17, 17, 1},
    {"grow_17x10_to_33x20", 17, 10, 33, 20, 1},
    {"grow_31x8_to_64x16", 31, 8, 64, 16, 1},
    {"grow_100x50_to_257x129", 100, 50, 257, 129, 1},
    {"grow_narrow_13x9_to_100x51", 13, 9, 100, 51, 1},
    {"grow_one_sample_1x1_to_40x30", 1, 1, 40, 30, 1},
    {"grow_one_axis_320x240_to_320x481", 320, 240, 320, 481, 1},
    {"grow_interleaved_160x120_to_401x300", 160, 120, 401, 300, 2},
    {"same_size_203x77", 203, 77, 203, 77, 1},
    {"shrink_two_thirds_1920x1080", 1920, 1080, 1280, 720, 1},
    {"shrink_half_960x540", 960, 540, 480, 270, 1},
    {"shrink_third_640x480_to_213x160", 640, 480, 213, 160, 1},
    {"shrink_quarter_800x600_to_200x150", 800, 600, 200, 150, 1},
    {"shrink_fifth_800x600_to_160x120", 800, 600, 160, 120, 1},
    {"shrink_odd_321x241_to_200x150", 321, 241, 200, 150, 1},
    {"shrink_15x20_to_14x10", 15, 20, 14, 10, 1},
    {"shrink_16x20_to_15x10", 16, 20, 15, 10, 1},
    {"shrink_17x20_to_16x10", 17, 20, 16, 10, 1},
    {"shrink_33x20_to_32x10", 33, 20, 32, 10, 1},
    {"shrink_65x40_to_64x20", 65, 40, 64, 20, 1},
    {"shrink_130x40_to_97x30", 130, 40, 97, 30, 1},
    {"shrink_narrow_13x9_to_7x5", 13, 9, 7, 5, 1},
    {"shrink_to_one_40x30_to_1x1", 40, 30, 1, 1, 1},
    {"shrink_down_8_to_1_64x400", 64, 400, 64, 50, 1},
    {"shrink_down_20_to_1_64x1000", 64, 1000, 64, 50, 1},
    {"narrower_taller_320x240_to_160x480", 320, 240, 160, 480, 1},
    {"wider_shorter_320x240_to_500x100", 320, 240, 500, 100, 1},
    {"same_height_320x240_to_100x240", 320, 240, 100, 240, 1},
    {"shrink_interleaved_960x540_to_640x360", 960, 540, 640, 360, 2},
    {"shrink_interleaved_320x240_to_150x100", 320, 240, 150, 100, 2},
};

enum class Fill { Noise, Extremes, EveryValue };

std::vector<uint8_t> filledPlane(const FormCase& c, int pitch, Fill fill) {
    std::vector<uint8_t> plane(size_t(pitch) * size_t(c.height));
    std::mt19937 noise(11);
    for (int row = 0; row < c.height; ++row)
        for (int i = 0; i < pitch; ++i) {
            uint8_t& b = plane[size_t(row) * size_t(pitch) + size_t(i)];
            switch (fill) {
            case Fill::Noise: b = static_cast<uint8_t>(noise()); break;
            // The largest sums and differences the weights can meet.
            case Fill::Extremes: b = (i / c.step + row) % 2 ? 255 : 0; break;
            case Fill::EveryValue: b = static_cast<uint8_t>(i / c.step + 37 * row); break;
            }
        }
    return plane;
}

class VectorForm : public testing::TestWithParam<FormCase> {};

TEST_P(VectorForm, GivesTheScalarFormsBytes) {
    if (!nimbo::media::rgbRowsVectored())
        GTEST_SKIP() << "this CPU has no AVX2: only the scalar form runs here";
    const FormCase& c = GetParam();
    const int pitch = c.width * c.step + 24;
    for (Fill fill : {Fill::Noise, Fill::Extremes, Fill::EveryValue}) {
        SCOPED_TRACE(testing::Message() << "fill " << static_cast<int>(fill));
        const std::vector<uint8_t> plane = filledPlane(c, pitch, fill);
        PlaneStretch vector(true), scalar(false);
        ASSERT_TRUE(vector.prepare(c.width, c.height, c.toWidth, c.toHeight));
        ASSERT_TRUE(scalar.prepare(c.width, c.height, c.toWidth, c.toHeight));
        std::vector<uint8_t> fast(size_t(c.toWidth)), exact(fast.size());
        for (int row = 0; row < c.toHeight; ++row) {
            vector.row({plane.data(), pitch, c.step}, row, fast.data());
            scalar.row({plane.data(), pitch, c.step}, row, exact.data());
            auto differs = std::mismatch(fast.begin(), fast.end(), exact.begin());
            ASSERT_TRUE(differs.first == fast.end())
                << "row " << row << " sample " << (differs.first - fast.begin()) << ": " << int(*differs.first)
                << " against " << int(*differs.second);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Planes, VectorForm, testing::ValuesIn(kForms), caseName);

TEST(PlaneStretch, RefusesEmptyPlanes) {
    PlaneStretch stretch;
    EXPECT_FALSE(stretch.prepare(0, 240, 640, 480));
    EXPECT_FALSE(stretch.prepare(320, 240, 0, 480));
    EXPECT_FALSE(stretch.prepare(320, 240, 160, 0));
    EXPECT_TRUE(stretch.prepare(320, 240, 319, 480));
    EXPECT_TRUE(stretch.prepare(320, 240, 320, 240));
}

} // namespace
