// Windows smaller than the picture: a 1080p picture of an ffmpeg-made stream, decoded by
// the software road, shows through the converter as ffmpeg's bilinear scale of the same
// picture shows in the same colours, within 38 dB over the RGB bytes; a sharp feature
// lands where centre on centre puts it, not half an input sample to one side; and the
// planes the player allocates itself leave swscale room for the block it reads past
// their end.
#include <gtest/gtest.h>

#include <SDL.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "decoded_pictures.h"
#include "test_planes.h"
#include "test_streams.h"
#include "window_output.h"

namespace {

using namespace nimbo::media;
using testplanes::TestPlanes;

// A 1920x1080 stream of moving test bars and text, every picture a key frame, and its
// first picture as the software road decodes it.
struct HdPicture {
    std::filesystem::path stream;
    std::shared_ptr<const Picture> picture;
};
const HdPicture& hdPicture() {
    static const HdPicture made = [] {
        HdPicture hd{mediatest::streamFolder() / "shrink_1080p.ts", nullptr};
        if (mediatest::makeStream(hd.stream, "1920x1080",
                                  "-c:v libx264 -preset ultrafast -qp 8 -g 1 -bf 0 -colorspace bt709 "
                                  "-color_primaries bt709 -color_trc bt709",
                                  "", 0.12)) {
            auto pictures = mediatest::softRoadPictures(hd.stream);
            if (!pictures.empty())
                hd.picture = pictures.front();
        }
        return hd;
    }();
    return made;
}

// BGRX pixels of a picture's planes through the converter at a window's size.
std::vector<uint8_t> shown(const PlanarPicture& picture, int width, int height) {
    std::vector<uint8_t> pixels(static_cast<size_t>(width) * height * 4);
    PictureConverter converter;
    EXPECT_TRUE(converter.convert(picture, {pixels.data(), width * 4, width, height, SDL_PIXELFORMAT_RGB888}));
    return pixels;
}

double psnrOfColours(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
    double squares = 0;
    size_t samples = 0;
    for (size_t i = 0; i < a.size() && i < b.size(); ++i) {
        if (i % 4 == 3)
            continue;
        double d = double(a[i]) - double(b[i]);
        squares += d * d;
        ++samples;
    }
    if (samples == 0)
        return 0;
    return squares == 0 ? 99 : 10 * std::log10(255.0 * 255.0 * double(samples) / squares);
}

struct WindowSize {
    int width, height;
};
const WindowSize kSmallerWindows[] = {{1280, 720}, {960, 540}, {640, 360}};

class SmallerWindows : public testing::TestWithParam<WindowSize> {};

TEST_P(SmallerWindows, ShowTheFfmpegBilinearScaleOfThePictureInItsColours) {
    const WindowSize w = GetParam();
    const HdPicture& hd = hdPicture();
    ASSERT_TRUE(hd.picture);
    const Picture& picture = *hd.picture;
    ASSERT_EQ(picture.width, 1920);
    ASSERT_EQ(picture.height, 1080);
    const std::vector<uint8_t> ours = shown(planarOf(picture), w.width, w.height);

    // ffmpeg's bilinear scale of the same picture, in planes, converted at the
    // window's size as the converter converts a picture of that size.
    const std::string size = std::to_string(w.width) + ":" + std::to_string(w.height);
    std::vector<uint8_t> planes =
        mediatest::runOutput("ffmpeg -nostdin -v error -i '" + hd.stream.string() + "' -frames:v 1 -vf scale=" + size +
                             ":flags=bilinear -pix_fmt yuv420p -f rawvideo -");
    const size_t luma = size_t(w.width) * w.height, chroma = luma / 4;
    ASSERT_EQ(planes.size(), luma + 2 * chroma);
    planes.resize(planes.size() + kSwscaleBlock);
    PlanarPicture scaled;
    scaled.width = w.width;
    scaled.height = w.height;
    scaled.bt709 = picture.colours.bt709;
    scaled.fullRange = picture.colours.fullRange;
    scaled.planes[0] = planes.data();
    scaled.planes[1] = planes.data() + luma;
    scaled.planes[2] = planes.data() + luma + chroma;
    scaled.pitches[0] = w.width;
    scaled.pitches[1] = scaled.pitches[2] = w.width / 2;
    const std::vector<uint8_t> theirs = shown(scaled, w.width, w.height);

    const double psnr = psnrOfColours(ours, theirs);
    RecordProperty("psnr_db", std::to_string(psnr));
    std::printf("1920x1080 to %dx%d: %.2f dB against ffmpeg's bilinear scale\n", w.width, w.height, psnr);
    EXPECT_GE(psnr, 38.0);
}

// A bright square on black, at places that fall between the output samples: the
// weight of the shown square centres where the square's centre lies, scaled.
TEST_P(SmallerWindows, ASharpFeatureStaysCentreOnCentre) {
    const WindowSize w = GetParam();
    constexpr int kWidth = 1920, kHeight = 1080, kSide = 4;
    const int corners[][2] = {{701, 403}, {1210, 650}, {333, 877}};
    TestPlanes planes(kWidth, kHeight, false, 32, [&](int plane, int row, int x) -> uint8_t {
        if (plane != 0)
            return 128;
        for (const auto& c : corners)
            if (x >= c[0] && x < c[0] + kSide && row >= c[1] && row < c[1] + kSide)
                return 235;
        return 16;
    });
    planes.picture.bt709 = true;
    const std::vector<uint8_t> pixels = shown(planes.picture, w.width, w.height);
    const double scaleX = double(w.width) / kWidth, scaleY = double(w.height) / kHeight;
    for (const auto& c : corners) {
        // Where the square's centre lies in output samples.
        const double x = (c[0] + kSide / 2.0) * scaleX - 0.5, y = (c[1] + kSide / 2.0) * scaleY - 0.5;
        double total = 0, sumX = 0, sumY = 0;
        for (int row = int(y) - 6; row <= int(y) + 6; ++row)
            for (int col = int(x) - 6; col <= int(x) + 6; ++col) {
                double green = pixels[(size_t(row) * w.width + size_t(col)) * 4 + 1];
                total += green;
                sumX += green * col;
                sumY += green * row;
            }
        ASSERT_GT(total, 0);
        EXPECT_NEAR(sumX / total, x, 0.05) << "square at " << c[0] << "," << c[1];
        EXPECT_NEAR(sumY / total, y, 0.05) << "square at " << c[0] << "," << c[1];
    }
}

INSTANTIATE_TEST_SUITE_P(Shrinks, SmallerWindows, testing::ValuesIn(kSmallerWindows), [](const auto& info) {
    return std::to_string(info.param.width) + "x" + std::to_string(info.param.height);
});

// Bytes whose last one lies right before a page that cannot be read: a read past them
// faults at once, whoever reads.
class BeforeUnreadablePage {
public:
    explicit BeforeUnreadablePage(const std::vector<uint8_t, UninitializedAllocator<uint8_t>>& bytes) {
        const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
        length_ = (bytes.size() + page - 1) / page * page + page;
        void* map = mmap(nullptr, length_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (map == MAP_FAILED)
            return;
        map_ = static_cast<uint8_t*>(map);
        mprotect(map_ + length_ - page, page, PROT_NONE);
        copy_ = map_ + length_ - page - bytes.size();
        std::memcpy(copy_, bytes.data(), bytes.size());
    }
    ~BeforeUnreadablePage() {
        if (map_)
            munmap(map_, length_);
    }
    BeforeUnreadablePage(const BeforeUnreadablePage&) = delete;
    BeforeUnreadablePage& operator=(const BeforeUnreadablePage&) = delete;
    // The picture's planes moved into the copy of its data.
    PlanarPicture moved(const Picture& picture) const {
        PlanarPicture p = planarOf(picture);
        for (auto& plane : p.planes)
            if (plane)
                plane = copy_ + (plane - picture.data.data());
        return p;
    }
    bool made() const { return copy_ != nullptr; }

private:
    uint8_t* map_ = nullptr;
    uint8_t* copy_ = nullptr;
    size_t length_ = 0;
};

// Each picture converted at its own size and stretched, into layouts the row converter
// does not write (swscale's converters read the planes) and into one it does.
void convertEveryWay(const PlanarPicture& p) {
    for (uint32_t format : {SDL_PIXELFORMAT_RGB24, SDL_PIXELFORMAT_RGB565, SDL_PIXELFORMAT_RGB888})
        for (int thirds : {3, 4, 2}) {
            SCOPED_TRACE(testing::Message() << "format " << format << " stretch " << thirds << "/3");
            const int width = std::max(2, p.width * thirds / 3), height = std::max(2, p.height * thirds / 3);
            const int pitch = width * SDL_BYTESPERPIXEL(format);
            std::vector<uint8_t> pixels(size_t(pitch) * height);
            PictureConverter converter;
            EXPECT_TRUE(converter.convert(p, {pixels.data(), pitch, width, height, format}));
        }
}

// The software road's pictures of layouts it converts (4:4:4 here) are planes of the
// player's own, packed at the picture's size.
TEST(PlayersOwnPlanes, TheSoftRoadsConvertedPicturesLeaveSwscaleItsBlockPastTheirEnd) {
    auto path = mediatest::streamFolder() / "shrink_444.ts";
    ASSERT_TRUE(
        mediatest::makeStream(path, "318x240", "-c:v libx264 -preset ultrafast -g 5 -pix_fmt yuv444p", "", 0.2));
    auto pictures = mediatest::softRoadPictures(path);
    ASSERT_FALSE(pictures.empty());
    for (const auto& picture : pictures) {
        ASSERT_FALSE(picture->data.empty()) << "not a picture of the player's own";
        BeforeUnreadablePage copy(picture->data);
        ASSERT_TRUE(copy.made());
        convertEveryWay(copy.moved(*picture));
    }
}

// The hardware road's surfaces of its own, for pictures it converts or interleaves.
TEST(PlayersOwnPlanes, TheHardwareRoadsOwnSurfacesLeaveSwscaleItsBlockPastTheirEnd) {
    for (SurfaceFormat format : {SurfaceFormat::Yv12, SurfaceFormat::Nv12})
        for (int width : {16, 30, 318, 1918}) {
            SCOPED_TRACE(testing::Message() << "width " << width << " nv12 " << (format == SurfaceFormat::Nv12));
            Picture picture;
            picture.format = format;
            picture.width = width;
            picture.height = 240;
            picture.surfaceWidth = (width + 15) & ~15;
            picture.surfaceHeight = 240;
            picture.allocate();
            BeforeUnreadablePage copy(picture.data);
            ASSERT_TRUE(copy.made());
            convertEveryWay(copy.moved(picture));
        }
}

} // namespace
