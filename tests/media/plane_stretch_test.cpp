// The growing stretch against bilinear worked in floating point: centre on centre,
// edges held. Its weights in 128ths may put a sample of noise (neighbours 255 apart)
// up to two off, and no more; they leave no lean one way beyond the rounding of exact
// halves upwards; and a plane kept at its size comes out as it went in.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "plane_stretch.h"

namespace {

using nimbo::media::PlaneRows;
using nimbo::media::PlaneStretch;

struct GrowCase {
    const char* name;
    int width, height, toWidth, toHeight;
    int step; // 2: the plane's samples are every other byte, as NV12's chroma
    int tolerance;
};

const GrowCase kGrows[] = {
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

class Grows : public testing::TestWithParam<GrowCase> {};

// One axis's two samples and the second one's weight, in floating point.
struct Between {
    int first, second;
    double weight;
};
Between between(int x, int from, int to) {
    double at = (x + 0.5) * from / to - 0.5;
    at = std::clamp(at, 0.0, double(from - 1));
    int first = std::min(static_cast<int>(std::floor(at)), from - 1);
    return {first, std::min(first + 1, from - 1), at - first};
}

TEST_P(Grows, TheStretchIsBilinearCentreOnCentreWithinRounding) {
    const GrowCase& c = GetParam();
    std::mt19937 noise(5);
    const int pitch = c.width * c.step + 40;
    std::vector<uint8_t> plane(size_t(pitch) * c.height);
    for (auto& b : plane)
        b = static_cast<uint8_t>(noise());
    auto sample = [&](int row, int x) { return plane[size_t(row) * pitch + size_t(x) * c.step]; };

    PlaneStretch stretch;
    ASSERT_TRUE(stretch.prepare(c.width, c.height, c.toWidth, c.toHeight));
    // Each row is written whole and no further.
    std::vector<uint8_t> out(size_t(c.toWidth) + 64, 0xA5);
    int worst = 0;
    double bias = 0;
    for (int row = 0; row < c.toHeight; ++row) {
        stretch.row({plane.data(), pitch, c.step}, row, out.data());
        for (size_t i = size_t(c.toWidth); i < out.size(); ++i)
            ASSERT_EQ(out[i], 0xA5) << "a byte written past the row, row " << row;
        Between down = between(row, c.height, c.toHeight);
        for (int x = 0; x < c.toWidth; ++x) {
            Between across = between(x, c.width, c.toWidth);
            auto line = [&](int r) {
                return sample(r, across.first) * (1 - across.weight) + sample(r, across.second) * across.weight;
            };
            double exact = line(down.first) * (1 - down.weight) + line(down.second) * down.weight;
            double difference = out[size_t(x)] - exact;
            bias += difference;
            worst = std::max(worst, static_cast<int>(std::ceil(std::abs(difference) - 0.5)));
        }
    }
    EXPECT_LE(worst, c.tolerance);
    EXPECT_LT(std::abs(bias / (double(c.toWidth) * c.toHeight)), 0.1) << "samples lean one way";
}

INSTANTIATE_TEST_SUITE_P(Planes, Grows, testing::ValuesIn(kGrows),
                         [](const auto& info) { return std::string(info.param.name); });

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

TEST(PlaneStretch, RefusesToShrinkAlongEitherAxis) {
    PlaneStretch stretch;
    EXPECT_FALSE(stretch.prepare(320, 240, 319, 480));
    EXPECT_FALSE(stretch.prepare(320, 240, 640, 239));
    EXPECT_FALSE(stretch.prepare(0, 240, 640, 480));
    EXPECT_TRUE(stretch.prepare(320, 240, 320, 240));
}

} // namespace
