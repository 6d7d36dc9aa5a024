// The converter every present path shares, on targets whose buffer ends with the last
// pixel, as an SDL texture's or window surface's does: it writes the target's own
// pixels and nothing past them (swscale writes whole blocks past a line's end), and
// they are the pixels it writes where the lines leave room, so colours stay the same.
#include <gtest/gtest.h>

#include <SDL.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "surface_writer.h"
#include "test_planes.h"

namespace {

using namespace nimbo::media;
using testplanes::TestPlanes;

struct TargetCase {
    const char* name;
    bool interleavedChroma;
    int width, height;             // the picture
    int targetWidth, targetHeight; // the target, stretched when they differ
    uint32_t format;
};

const TargetCase kTargets[] = {
    // At the same size, through the direct converter.
    {"planar_300x240", false, 300, 240, 300, 240, SDL_PIXELFORMAT_RGB888},
    // Stretched: planes scaled first, then the direct converter at the target's size.
    {"planar_320x240_to_402x302", false, 320, 240, 402, 302, SDL_PIXELFORMAT_RGB888},
    {"planar_320x240_to_200x150_rgb24", false, 320, 240, 200, 150, SDL_PIXELFORMAT_RGB24},
    // Lines of whole blocks, as at the usual window widths: the rows above the last
    // ones straight into the target.
    {"planar_320x240_to_640x360", false, 320, 240, 640, 360, SDL_PIXELFORMAT_RGB888},
    // Lines shorter than the block written past them.
    {"planar_4x4", false, 4, 4, 4, 4, SDL_PIXELFORMAT_RGB888},
    // Interleaved chroma and an odd number of rows go through swscale's filters.
    {"nv12_300x240", true, 300, 240, 300, 240, SDL_PIXELFORMAT_RGB888},
    {"nv12_402x302_rgb565", true, 402, 302, 402, 302, SDL_PIXELFORMAT_RGB565},
    {"planar_301x241_rgb565", false, 301, 241, 301, 241, SDL_PIXELFORMAT_RGB565},
};

class TargetCases : public testing::TestWithParam<TargetCase> {};

TEST_P(TargetCases, OnlyTheTargetsOwnPixelsAreWrittenAndAsWithRoomyLines) {
    const TargetCase& c = GetParam();
    // Planes of noise, the lines' spare bytes too.
    std::mt19937 noise(7);
    TestPlanes planes(c.width, c.height, c.interleavedChroma, 64,
                      [&](int, int, int) { return static_cast<uint8_t>(noise()); });
    PlanarPicture& picture = planes.picture;
    picture.bt709 = true;

    // A buffer whose lines end with the last pixel (to SDL's four-byte pitch), with
    // marked bytes before and after it.
    const size_t line = static_cast<size_t>(c.targetWidth) * SDL_BYTESPERPIXEL(c.format);
    const size_t pitch = (line + 3) / 4 * 4;
    const size_t margin = 4096, size = pitch * static_cast<size_t>(c.targetHeight);
    constexpr uint8_t kMark = 0xA5;
    std::vector<uint8_t> tight(margin + size + margin, kMark);
    PictureConverter converter;
    ASSERT_TRUE(converter.convert(picture, {tight.data() + margin, static_cast<int>(pitch), c.targetWidth,
                                            c.targetHeight, c.format}));
    size_t before = 0, after = 0;
    for (size_t i = 0; i < margin; ++i) {
        before += tight[i] != kMark;
        after += tight[margin + size + i] != kMark;
    }
    EXPECT_EQ(before, 0u);
    EXPECT_EQ(after, 0u) << "bytes written past the target's last pixel";

    // The same picture where every line leaves room for a block.
    const size_t roomyPitch = line + 256;
    std::vector<uint8_t> roomy(roomyPitch * static_cast<size_t>(c.targetHeight) + 256);
    ASSERT_TRUE(converter.convert(picture,
                                  {roomy.data(), static_cast<int>(roomyPitch), c.targetWidth, c.targetHeight, c.format}));
    int differing = 0;
    for (int row = 0; row < c.targetHeight; ++row)
        differing += std::memcmp(tight.data() + margin + row * pitch, roomy.data() + row * roomyPitch, line) != 0;
    EXPECT_EQ(differing, 0) << "rows differing from the conversion with roomy lines";
}

INSTANTIATE_TEST_SUITE_P(Targets, TargetCases, testing::ValuesIn(kTargets),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
