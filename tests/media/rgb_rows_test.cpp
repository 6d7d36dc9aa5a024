// The row converter and the stretch against swscale itself: the colours of every luma
// value with every chroma pair, and a stretch that equals swscale converting the whole
// picture stretched by the plane stretch of our own, on its own, byte for byte.
#include <gtest/gtest.h>

#include <SDL.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

extern "C" {
#include <libswscale/swscale.h>
}

#include "plane_stretch.h"
#include "rgb_rows.h"
#include "surface_writer.h"
#include "test_planes.h"

namespace {

using namespace nimbo::media;
using testplanes::TestPlanes;

// swscale into roomy, aligned lines; into RGB with a picture's colours set as the
// product sets them. Returns false when swscale refuses.
bool swscaleInto(const uint8_t* const in[4], const int inPitch[4], int width, int height, AVPixelFormat from,
                 int targetWidth, int targetHeight, AVPixelFormat to, int flags, bool bt709, bool fullRange,
                 uint8_t* const out[4], const int outPitch[4]) {
    SwsContext* sws =
        sws_getContext(width, height, from, targetWidth, targetHeight, to, flags, nullptr, nullptr, nullptr);
    if (!sws)
        return false;
    if (to != AV_PIX_FMT_YUV420P) {
        const int* coefficients = sws_getCoefficients(bt709 ? SWS_CS_ITU709 : SWS_CS_ITU601);
        sws_setColorspaceDetails(sws, coefficients, fullRange ? 1 : 0, coefficients, 1, 0, 1 << 16, 1 << 16);
    }
    int rows = sws_scale(sws, in, inPitch, 0, height, out, outPitch);
    sws_freeContext(sws);
    return rows == targetHeight;
}

TEST(RgbRows, EveryYuvTripleGivesSwscalesDirectConverterPixels) {
    // Each 2x2 block holds four luma values under one chroma pair: 64 blocks per pair
    // cover all 256 luma values, so a 4096x4096 picture holds every triple.
    constexpr int kSide = 4096, kChroma = kSide / 2;
    std::vector<uint8_t> y(size_t{kSide} * kSide), u(size_t{kChroma} * kChroma), v(u.size());
    for (int c = 0; c < kChroma * kChroma; ++c) {
        int pair = c / 64, block = c % 64, cx = c % kChroma, cy = c / kChroma;
        u[size_t(c)] = static_cast<uint8_t>(pair >> 8);
        v[size_t(c)] = static_cast<uint8_t>(pair);
        for (int d = 0; d < 4; ++d)
            y[size_t(2 * cy + d / 2) * kSide + size_t(2 * cx + d % 2)] = static_cast<uint8_t>(4 * block + d);
    }
    const size_t line = size_t{kSide} * 4;
    std::vector<uint8_t> theirs(line * kSide + 64), ours(line * kSide);
    struct Order {
        RgbOrder order;
        AVPixelFormat format;
    };
    for (Order o : {Order{RgbOrder::Bgrx, AV_PIX_FMT_BGR0}, Order{RgbOrder::Rgbx, AV_PIX_FMT_RGBA}})
        for (int colours = 0; colours < 4; ++colours) {
            bool bt709 = colours & 1, fullRange = colours & 2;
            SCOPED_TRACE(testing::Message() << "format " << o.format << " bt709 " << bt709 << " full " << fullRange);
            const uint8_t* in[4] = {y.data(), u.data(), v.data(), nullptr};
            int inPitch[4] = {kSide, kChroma, kChroma, 0};
            uint8_t* out[4] = {theirs.data(), nullptr, nullptr, nullptr};
            int outPitch[4] = {static_cast<int>(line), 0, 0, 0};
            ASSERT_TRUE(swscaleInto(in, inPitch, kSide, kSide, AV_PIX_FMT_YUV420P, kSide, kSide, o.format, SWS_BICUBIC,
                                    bt709, fullRange, out, outPitch));
            RgbFactors factors = RgbFactors::of(bt709, fullRange);
            for (int r = 0; r < kSide; r += 2)
                rgbRowPair(&y[size_t(r) * kSide], &y[size_t(r + 1) * kSide], &u[size_t(r / 2) * kChroma],
                           &v[size_t(r / 2) * kChroma], &ours[size_t(r) * line], &ours[size_t(r + 1) * line], kSide,
                           factors, o.order);
            rgbRowsDone();
            size_t differing = 0;
            for (size_t i = 0; i < ours.size(); i += 4)
                differing += std::memcmp(&ours[i], &theirs[i], 4) != 0;
            EXPECT_EQ(differing, 0u) << "pixels differing from swscale's";
        }
}

struct StretchCase {
    const char* name;
    bool interleavedChroma;
    int width, height;
    int targetWidth, targetHeight;
    uint32_t format;
    bool bt709, fullRange;
};

const StretchCase kStretches[] = {
    // The bench's own: a 1080p stream full screen on a 4K display.
    {"hd_to_4k", false, 1920, 1080, 3840, 2160, SDL_PIXELFORMAT_RGB888, true, false},
    // Ratios whose slices give odd row counts, and a width with pixels past the last
    // whole vector.
    {"grow_to_402x302", false, 320, 240, 402, 302, SDL_PIXELFORMAT_RGB888, false, false},
    {"grow_a_little_330x244", false, 320, 240, 330, 244, SDL_PIXELFORMAT_ARGB8888, true, true},
    {"grow_3x_962x722", false, 320, 240, 962, 722, SDL_PIXELFORMAT_BGR888, false, true},
    // An odd picture height, and interleaved chroma, both scaled to planes first.
    {"odd_rows_to_640x480", false, 320, 241, 640, 480, SDL_PIXELFORMAT_ABGR8888, true, false},
    {"nv12_to_800x600", true, 320, 240, 800, 600, SDL_PIXELFORMAT_RGB888, true, false},
    // A layout the row converter does not write, and an odd number of rows: the grown
    // planes whole, then swscale's converter.
    {"grow_rgb24_to_403x301", false, 320, 240, 403, 301, SDL_PIXELFORMAT_RGB24, true, false},
    {"nv12_grow_rgb24_to_640x481", true, 320, 240, 640, 481, SDL_PIXELFORMAT_RGB24, false, true},
    // Shrinks, the bench's own among them, and interleaved chroma, an odd number of
    // rows and a layout the row converter does not write.
    {"shrink_to_200x150", false, 320, 240, 200, 150, SDL_PIXELFORMAT_RGB888, true, false},
    {"hd_to_720p", false, 1920, 1080, 1280, 720, SDL_PIXELFORMAT_RGB888, true, false},
    {"hd_to_540p", false, 1920, 1080, 960, 540, SDL_PIXELFORMAT_ARGB8888, true, false},
    {"nv12_shrink_to_213x160", true, 640, 480, 213, 160, SDL_PIXELFORMAT_BGR888, false, false},
    {"shrink_rgb24_to_201x151", false, 320, 240, 201, 151, SDL_PIXELFORMAT_RGB24, false, true},
    // Narrower but taller.
    {"narrow_tall_160x480", false, 320, 240, 160, 480, SDL_PIXELFORMAT_RGB888, false, false},
    // The same size, straight from the picture's planes.
    {"same_size_636x360", false, 636, 360, 636, 360, SDL_PIXELFORMAT_RGB888, true, false},
};

class StretchCases : public testing::TestWithParam<StretchCase> {};

AVPixelFormat avFormat(uint32_t format) {
    switch (format) {
    case SDL_PIXELFORMAT_RGB888: return AV_PIX_FMT_BGR0;
    case SDL_PIXELFORMAT_ARGB8888: return AV_PIX_FMT_BGRA;
    case SDL_PIXELFORMAT_BGR888: return AV_PIX_FMT_RGB0;
    case SDL_PIXELFORMAT_RGB24: return AV_PIX_FMT_RGB24;
    default: return AV_PIX_FMT_RGBA;
    }
}

TEST_P(StretchCases, EqualsSwscaleConvertingTheWholeScaledPicture) {
    const StretchCase& c = GetParam();
    // Smooth gradients with noise, so that a row or chroma sample out of place shows.
    std::mt19937 noise(11);
    TestPlanes planes(c.width, c.height, c.interleavedChroma, 48, [&](int plane, int row, int x) {
        int base = plane == 0 ? x / 3 + row / 2 : plane == 1 ? 64 + x / 2 : 200 - row / 2;
        return static_cast<uint8_t>(base + noise() % (plane == 0 ? 24 : 32));
    });
    PlanarPicture& picture = planes.picture;
    picture.bt709 = c.bt709;
    picture.fullRange = c.fullRange;

    // swscale's two steps over the whole picture, into roomy lines.
    const AVPixelFormat from = c.interleavedChroma ? AV_PIX_FMT_NV12 : AV_PIX_FMT_YUV420P;
    const uint8_t* in[4] = {picture.planes[0], picture.planes[1], picture.planes[2], nullptr};
    int inPitch[4] = {picture.pitches[0], picture.pitches[1], picture.pitches[2], 0};
    const size_t line = size_t(c.targetWidth) * SDL_BYTESPERPIXEL(c.format), roomy = alignedLine(line) + kSwscaleBlock;
    std::vector<uint8_t> referenceBuffer;
    uint8_t* reference = alignedBuffer(referenceBuffer, roomy * size_t(c.targetHeight));
    uint8_t* out[4] = {reference, nullptr, nullptr, nullptr};
    int outPitch[4] = {static_cast<int>(roomy), 0, 0, 0};
    const bool stretched = c.width != c.targetWidth || c.height != c.targetHeight;
    if (stretched) {
        const int midPitch = static_cast<int>(alignedLine(size_t(c.targetWidth)));
        const int midChroma = static_cast<int>(alignedLine(size_t(c.targetWidth + 1) / 2));
        const int chromaHeight = (c.targetHeight + 1) / 2;
        std::vector<uint8_t> midBuffer;
        uint8_t* base =
            alignedBuffer(midBuffer, size_t(midPitch) * c.targetHeight + 2 * size_t(midChroma) * chromaHeight);
        uint8_t* mid[4] = {base, base + size_t(midPitch) * c.targetHeight,
                           base + size_t(midPitch) * c.targetHeight + size_t(midChroma) * chromaHeight, nullptr};
        int midPitches[4] = {midPitch, midChroma, midChroma, 0};
        // The planes through the stretch of our own, on their own.
        const int fromChromaWidth = (c.width + 1) / 2, fromChromaHeight = (c.height + 1) / 2;
        const int step = c.interleavedChroma ? 2 : 1;
        const PlaneRows rows[3] = {{in[0], inPitch[0], 1},
                                   {in[1], inPitch[1], step},
                                   {c.interleavedChroma ? in[1] + 1 : in[2], inPitch[1], step}};
        for (int i = 0; i < 3; ++i) {
            PlaneStretch stretch;
            ASSERT_TRUE(
                i == 0 ? stretch.prepare(c.width, c.height, c.targetWidth, c.targetHeight)
                       : stretch.prepare(fromChromaWidth, fromChromaHeight, (c.targetWidth + 1) / 2, chromaHeight));
            for (int r = 0; r < stretch.toHeight(); ++r)
                stretch.row(rows[i], r, mid[i] + size_t(r) * midPitches[i]);
        }
        const uint8_t* scaled[4] = {mid[0], mid[1], mid[2], nullptr};
        ASSERT_TRUE(swscaleInto(scaled, midPitches, c.targetWidth, c.targetHeight, AV_PIX_FMT_YUV420P, c.targetWidth,
                                c.targetHeight, avFormat(c.format), SWS_BICUBIC, c.bt709, c.fullRange, out, outPitch));
    } else {
        ASSERT_TRUE(swscaleInto(in, inPitch, c.width, c.height, from, c.width, c.height, avFormat(c.format),
                                SWS_BICUBIC, c.bt709, c.fullRange, out, outPitch));
    }

    // Ours, into lines that end with the last pixel, twice: a converter keeps state
    // (contexts, buffers) between pictures.
    const size_t size = line * size_t(c.targetHeight), margin = 256;
    constexpr uint8_t kMark = 0x5A;
    PictureConverter converter;
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(testing::Message() << "round " << round);
        std::vector<uint8_t> tight(margin + size + margin, kMark);
        ASSERT_TRUE(converter.convert(
            picture, {tight.data() + margin, static_cast<int>(line), c.targetWidth, c.targetHeight, c.format}));
        int differing = 0, firstDiffering = -1;
        for (int row = 0; row < c.targetHeight; ++row)
            if (std::memcmp(tight.data() + margin + row * line, reference + row * roomy, line) != 0) {
                if (firstDiffering < 0)
                    firstDiffering = row;
                ++differing;
            }
        EXPECT_EQ(differing, 0) << "rows differing from swscale's, the first " << firstDiffering;
        size_t outside = 0;
        for (size_t i = 0; i < margin; ++i)
            outside += (tight[i] != kMark) + (tight[margin + size + i] != kMark);
        EXPECT_EQ(outside, 0u) << "bytes written outside the target";
    }
}

INSTANTIATE_TEST_SUITE_P(Stretches, StretchCases, testing::ValuesIn(kStretches),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
