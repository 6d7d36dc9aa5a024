// The GIF decoder against pictures a real drawing tool makes at test time, each
// compared pixel by pixel with an independent decoder, and against hand-made files for
// what such a tool never writes.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

#include "corvane/cursor/gif_decode.h"
#include "gif_builder.h"
#include "support/temp_dir.h"

namespace {

using cursorpic::decodeGifFrames;
using cursorpic::GifFrame;
using gifbuild::Gif;

std::vector<uint8_t> readFile(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

std::string run(const std::string& command) {
    std::string out;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe)
        return out;
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0)
        out.append(buffer, n);
    pclose(pipe);
    return out;
}

struct ToolCase {
    const char* name;
    const char* makeArgs; // ImageMagick arguments before the output file
    int width, height;
};

class ToolMadeGif : public ::testing::TestWithParam<ToolCase> {};

// ffmpeg decodes independently: its frames as raw blue, green, red, alpha bytes.
TEST_P(ToolMadeGif, MatchesAnIndependentDecoderPixelByPixel) {
    const ToolCase& c = GetParam();
    testsupport::TempDir dir;
    const auto gif = dir.path() / "picture.gif";
    const auto raw = dir.path() / "picture.raw";
    ASSERT_EQ(std::system(("convert " + std::string(c.makeArgs) + " " + gif.string()).c_str()), 0);
    ASSERT_EQ(std::system(("ffmpeg -v error -y -i " + gif.string() +
                           " -fps_mode passthrough -f rawvideo -pix_fmt bgra " + raw.string())
                              .c_str()),
              0);
    const auto bytes = readFile(gif);
    const auto reference = readFile(raw);
    const size_t frameBytes = size_t(c.width) * c.height * 4;
    ASSERT_GT(reference.size(), 0u);
    ASSERT_EQ(reference.size() % frameBytes, 0u);

    const std::vector<GifFrame> frames = decodeGifFrames(bytes.data(), bytes.size());
    ASSERT_EQ(frames.size(), reference.size() / frameBytes);

    std::istringstream delays(run("identify -format '%T\\n' " + gif.string()));
    for (size_t f = 0; f < frames.size(); ++f) {
        SCOPED_TRACE(f);
        EXPECT_EQ(frames[f].index, f);
        EXPECT_EQ(frames[f].width, c.width);
        EXPECT_EQ(frames[f].height, c.height);
        ASSERT_EQ(frames[f].pixels.size(), frameBytes);
        int delay = -1;
        delays >> delay;
        EXPECT_EQ(frames[f].delay, delay);
        const uint8_t* want = reference.data() + f * frameBytes;
        int mismatches = 0;
        for (size_t i = 0; i < frameBytes && mismatches < 5; i += 4) {
            const uint8_t* got = &frames[f].pixels[i];
            // A transparent pixel's colour is the decoder's choice; its alpha is not.
            bool same = want[i + 3] == 0 ? got[3] == 0 : std::equal(got, got + 4, want + i);
            if (!same) {
                ++mismatches;
                ADD_FAILURE() << "pixel " << i / 4 << " got " << int(got[0]) << "," << int(got[1]) << "," << int(got[2])
                              << "," << int(got[3]) << " want " << int(want[i]) << "," << int(want[i + 1]) << ","
                              << int(want[i + 2]) << "," << int(want[i + 3]);
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Pictures, ToolMadeGif,
    ::testing::Values(
        ToolCase{"opaque", "-size 13x7 xc:red -fill blue -draw 'rectangle 2,1 6,4' -fill '#30a050' -draw 'point 12,6'",
                 13, 7},
        ToolCase{
            "transparent",
            "-size 9x6 xc:yellow -fill red -draw 'rectangle 0,0 3,2' -fill navy -draw 'point 8,5' -transparent red", 9,
            6},
        ToolCase{"interlaced", "-size 11x19 gradient:red-blue -interlace GIF", 11, 19},
        ToolCase{"animated",
                 "-delay 7 -size 10x10 xc:red -delay 12 xc:lime -fill black -draw 'point 3,3' -delay 0 xc:blue", 10,
                 10},
        // Enough colours and pixels that the code table fills to 12 bits and resets.
        ToolCase{"full_table", "-seed 7 -size 150x100 plasma: -colors 256", 150, 100}),
    [](const auto& info) { return std::string(info.param.name); });

// Eight rows, row r of colour index r & 3, and rows 4..7 from a second table half:
// written interlaced, the rows arrive as 0, 4, 2, 6, 1, 3, 5, 7.
TEST(GifDecode, InterlacedRowsLandInTheirPassOrder) {
    const std::vector<uint32_t> colours = {0x000000, 0x110000, 0x220000, 0x330000,
                                           0x440000, 0x550000, 0x660000, 0x770000};
    // The arriving order of rows: the decoder must put arriving row k at row order[k].
    const uint8_t order[8] = {0, 4, 2, 6, 1, 3, 5, 7};
    std::vector<uint8_t> stream;
    for (uint8_t row : order)
        stream.insert(stream.end(), {row, row});
    const auto gif = Gif(2, 8, colours).image(0, 0, 2, 8, stream, true).end().bytes;
    const auto frames = decodeGifFrames(gif.data(), gif.size());
    ASSERT_EQ(frames.size(), 1u);
    for (int row = 0; row < 8; ++row)
        for (int column = 0; column < 2; ++column)
            EXPECT_EQ(frames[0].pixels[(row * 2 + column) * 4 + 2], row * 0x11) << row;
}

TEST(GifDecode, TransparentIndexGivesAlphaZeroOnlyThere) {
    const std::vector<uint32_t> colours = {0x102030, 0x405060, 0x708090, 0xA0B0C0};
    const std::vector<uint8_t> indexes = {0, 1, 2, 3, 3, 2, 1, 0, 3};
    const auto gif = Gif(3, 3, colours).control(5, true, 3).image(0, 0, 3, 3, indexes).end().bytes;
    const auto frames = decodeGifFrames(gif.data(), gif.size());
    ASSERT_EQ(frames.size(), 1u);
    for (size_t i = 0; i < indexes.size(); ++i) {
        const uint8_t* p = &frames[0].pixels[i * 4];
        EXPECT_EQ(p[3], indexes[i] == 3 ? 0 : 255) << i;
        EXPECT_EQ(p[0], colours[indexes[i]] & 0xFF) << i;
        EXPECT_EQ(p[2], colours[indexes[i]] >> 16) << i;
    }
}

// The second image has no graphic control extension of its own; it is drawn over the
// first at (1,1) and keeps the first one's delay and transparency.
TEST(GifDecode, SecondImageTakesPendingControlValuesAndIsComposited) {
    const std::vector<uint32_t> colours = {0xFF0000, 0x00FF00, 0x0000FF, 0xFFFFFF};
    const auto gif = Gif(3, 3, colours)
                         .control(9, true, 2)
                         .image(0, 0, 3, 3, {0, 0, 0, 0, 0, 0, 0, 0, 0})
                         .image(1, 1, 2, 2, {1, 2, 3, 1})
                         .end()
                         .bytes;
    const auto frames = decodeGifFrames(gif.data(), gif.size());
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[1].delay, 9);
    EXPECT_EQ(frames[1].left, 1);
    EXPECT_EQ(frames[1].top, 1);
    const uint8_t canvas[9] = {0, 0, 0, 0, 1, 2, 0, 3, 1};
    for (int i = 0; i < 9; ++i) {
        const uint8_t* p = &frames[1].pixels[i * 4];
        EXPECT_EQ(p[3], canvas[i] == 2 ? 0 : 255) << i;
        EXPECT_EQ(p[1], (colours[canvas[i]] >> 8) & 0xFF) << i;
    }
}

struct OddCase {
    const char* name;
    std::vector<uint8_t> gif;
    size_t frames;
    // Expected blue, green, red, alpha of every pixel of the last frame, when frames > 0.
    std::vector<uint8_t> firstPixel;
};

class OddGif : public ::testing::TestWithParam<OddCase> {};

TEST_P(OddGif, DecodesWithinItsBounds) {
    const OddCase& c = GetParam();
    // An exactly sized copy, so any read past the input shows under the sanitizers.
    std::vector<uint8_t> input(c.gif);
    const auto frames = decodeGifFrames(input.data(), input.size());
    ASSERT_EQ(frames.size(), c.frames);
    for (const auto& f : frames)
        EXPECT_EQ(f.pixels.size(), size_t(f.width) * f.height * 4);
    if (c.frames && !c.firstPixel.empty()) {
        EXPECT_EQ(std::vector<uint8_t>(frames.back().pixels.begin(), frames.back().pixels.begin() + 4), c.firstPixel);
    }
}

std::vector<uint8_t> cut(std::vector<uint8_t> v, size_t n) {
    v.resize(n);
    return v;
}

const std::vector<uint32_t> kFour = {0x0000FF, 0x00FF00, 0xFF0000, 0x808080};

INSTANTIATE_TEST_SUITE_P(
    Cases, OddGif,
    ::testing::Values(
        OddCase{"not_gif",
                [] {
                    auto g = Gif(2, 2, kFour).image(0, 0, 2, 2, {1, 1, 1, 1}).end().bytes;
                    g[0] = 'J';
                    return g;
                }(),
                0,
                {}},
        OddCase{"no_image", Gif(2, 2, kFour).end().bytes, 0, {}},
        OddCase{"empty_screen", Gif(0, 2, kFour).image(0, 0, 0, 2, {}).end().bytes, 0, {}},
        // 200 x 200 x 4 bytes is past the largest frame the module holds.
        OddCase{"screen_too_large", Gif(200, 200, kFour).image(0, 0, 1, 1, {1}).end().bytes, 0, {}},
        // Without any colour table every index reads as opaque black.
        OddCase{"no_colour_table", Gif(2, 1, {}).image(0, 0, 2, 1, {2, 3}).end().bytes, 1, {0, 0, 0, 255}},
        // Index 3 of a two-entry table is past the table: opaque black.
        OddCase{
            "index_past_table", Gif(1, 1, {0xFFFFFF, 0xFFFFFF}).image(0, 0, 1, 1, {3}).end().bytes, 1, {0, 0, 0, 255}},
        // Wider than the screen: not drawn, the frame keeps the zeroed canvas (index 0).
        OddCase{"image_off_screen", Gif(2, 2, kFour).image(1, 0, 2, 2, {2, 2, 2, 2}).end().bytes, 1, {0xFF, 0, 0, 255}},
        OddCase{"extensions_only_then_truncated", cut(Gif(2, 2, kFour).control(3, false, 0).bytes, 20), 0, {}},
        // The data ends inside the image: what was read is kept, the rest is index 0.
        OddCase{"truncated_image",
                cut(Gif(4, 1, kFour).image(0, 0, 4, 1, {2, 2, 2, 2}).end().bytes, 38),
                1,
                {0, 0, 0xFF, 255}},
        // A code past the table ends the image after the first pixel.
        OddCase{"code_past_table",
                Gif(3, 1, kFour).rawImage(3, 1, 2, Gif::pack({{4, 3}, {2, 3}, {7, 3}, {1, 3}})).end().bytes,
                1,
                {0, 0, 0xFF, 255}},
        // A first code that is not a colour has nothing to build on.
        OddCase{"first_code_not_colour",
                Gif(1, 1, kFour).rawImage(1, 1, 2, Gif::pack({{6, 3}})).end().bytes,
                1,
                {0xFF, 0, 0, 255}},
        OddCase{"minimum_code_size_too_large",
                Gif(1, 1, kFour).rawImage(1, 1, 12, {0xFF, 0xFF}).end().bytes,
                1,
                {0xFF, 0, 0, 255}},
        // The known-string-plus-one code (KwKwK) repeats the previous string.
        OddCase{"kwkwk_code",
                Gif(3, 1, kFour).rawImage(3, 1, 2, Gif::pack({{4, 3}, {3, 3}, {6, 3}, {5, 3}})).end().bytes,
                1,
                {0x80, 0x80, 0x80, 255}},
        OddCase{"version_87a", Gif(1, 1, kFour, "GIF87a").image(0, 0, 1, 1, {1}).end().bytes, 1, {0, 0xFF, 0, 255}}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
