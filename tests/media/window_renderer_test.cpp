// What reaches the screen on a real X window under Xvfb, on every present path: the
// software road's window renderer (converting straight into the window's surface)
// and the hardware road's render channel (through its renderer, and converting into
// the window's surface after a renderer failure). Pictures decoded from ffmpeg-made
// streams of either colour matrix and range are held against ffmpeg's own RGB
// conversion of the same pictures, also stretched to a resized window; and the
// window renderer, when pictures pile up, drops the oldest waiting one, never the
// newest.
#include <gtest/gtest.h>

#include <SDL.h>
#include <X11/Xutil.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <map>
#include <mutex>
#include <string>
#include <tuple>
#include <vector>

#include "decoded_pictures.h"
#include "player_windows.h"
#include "render_channel.h"
#include "support/time_bounds.h"
#include "test_streams.h"
#include "window_output.h"
#include "window_renderer.h"
#include "x_test_windows.h"

namespace {

using namespace nimbo::media;

constexpr int kWidth = 320, kHeight = 240;

WindowAccess accessOf(nimbo::window::PlayerWindows& windows) {
    return {[&windows](std::function<void()> task) { return windows.thread().postTask(std::move(task)); },
            [&windows] { return windows.sdlWindow(); }, [&windows] { return windows.thread().heldUp(); }};
}

// Streams of the same moving test pictures in the colours the window must honour,
// and a reading of each in colours it must not take (the other matrix or range).
struct StreamCase {
    const char* name;
    const char* colourArgs;
    const char* misread; // an ffmpeg filter that reads the pictures wrongly
};
const StreamCase kStreams[] = {
    // A stream that does not say: standard definition reads as BT.601.
    {"untagged", "", "scale=in_color_matrix=bt709"},
    {"bt601", "-colorspace smpte170m -color_primaries smpte170m -color_trc smpte170m", "scale=in_color_matrix=bt709"},
    {"bt709", "-colorspace bt709 -color_primaries bt709 -color_trc bt709", "scale=in_color_matrix=bt601"},
    {"bt709_full", "-colorspace bt709 -color_primaries bt709 -color_trc bt709 -color_range pc", "scale=in_range=tv"},
};

// The decoded pictures of one short stream, and ffmpeg's BGR0 conversion of each at
// the picture's size (also misread).
struct Decoded {
    std::vector<std::shared_ptr<const Picture>> pictures;
    std::vector<uint8_t> rgb;        // kWidth x kHeight per picture
    std::vector<uint8_t> misreadRgb; // the same, in the wrong colours
};

const Decoded& decoded(const StreamCase& c = kStreams[0]) {
    static std::map<std::string, Decoded> made;
    auto found = made.find(c.name);
    if (found != made.end())
        return found->second;
    Decoded& out = made[c.name];
    auto path = mediatest::streamFolder() / (std::string("present_") + c.name + ".ts");
    EXPECT_TRUE(mediatest::makeStream(
        path, "320x240", std::string("-c:v libx264 -preset ultrafast -bf 0 -g 10 ") + c.colourArgs, "", 0.4));
    out.pictures = mediatest::softRoadPictures(path);
    std::string in = "ffmpeg -nostdin -v error -i '" + path.string() + "' -map 0:v ";
    out.rgb = mediatest::runOutput(in + "-pix_fmt bgr0 -f rawvideo -");
    out.misreadRgb = mediatest::runOutput(in + "-vf " + c.misread + " -pix_fmt bgr0 -f rawvideo -");
    return out;
}

class PresentTest : public testing::Test {
protected:
    void SetUp() override {
        top = x.make(x.root(), 40, 30, kWidth + 20, kHeight + 20, "PlainHost");
        render = x.make(top, 0, 0, kWidth, kHeight);
        windows.bind(render, top);
        ASSERT_NE(windows.childWindow(), 0u);
    }

    // The largest difference of any colour of any pixel between the window's
    // top-left width x height and `expected` (BGR0 rows); -1 when it cannot be read.
    int largestDifference(const uint8_t* expected, int width, int height) {
        XImage* image = XGetImage(x.display(), render, 0, 0, static_cast<unsigned>(width),
                                  static_cast<unsigned>(height), AllPlanes, ZPixmap);
        if (!image)
            return -1;
        int largest = 0;
        for (int py = 0; py < height; ++py)
            for (int px = 0; px < width; ++px) {
                unsigned long p = XGetPixel(image, px, py);
                const uint8_t* e =
                    expected + (static_cast<size_t>(py) * static_cast<size_t>(width) + static_cast<size_t>(px)) * 4;
                int shown[3] = {static_cast<int>(p & 0xFF), static_cast<int>((p >> 8) & 0xFF),
                                static_cast<int>((p >> 16) & 0xFF)};
                for (int k = 0; k < 3; ++k)
                    largest = std::max(largest, std::abs(shown[k] - e[k]));
            }
        XDestroyImage(image);
        return largest;
    }

    xtest::Windows x;
    nimbo::window::PlayerWindows windows;
    Window top = 0, render = 0;
};

// The picture as the hardware road hands it to its channel: the decoder's planes
// held (YV12), or a surface of its own with U and V interleaved (NV12).
std::shared_ptr<Picture> devicePicture(const Picture& s, SurfaceFormat format) {
    auto p = std::make_shared<Picture>();
    p->format = format;
    p->width = s.width;
    p->height = s.height;
    p->surfaceWidth = (s.width + 15) & ~15;
    p->surfaceHeight = (s.height + 15) & ~15;
    p->colours = s.colours;
    if (format == SurfaceFormat::Yv12) {
        p->frame = holdFrame(s.frame.get());
        for (int i = 0; i < 3; ++i) {
            p->planes[i] = s.planes[i];
            p->pitches[i] = s.pitches[i];
        }
        return p;
    }
    p->allocate();
    for (int r = 0; r < s.height; ++r)
        std::memcpy(p->luma() + r * p->surfaceWidth, s.y() + r * s.pitches[0], static_cast<size_t>(s.width));
    for (size_t r = 0; r < s.chromaHeight(); ++r)
        for (size_t i = 0; i < s.chromaWidth(); ++i) {
            p->planeUV()[r * static_cast<size_t>(p->surfaceWidth) + 2 * i] = s.u()[r * s.pitches[1] + i];
            p->planeUV()[r * static_cast<size_t>(p->surfaceWidth) + 2 * i + 1] = s.v()[r * s.pitches[2] + i];
        }
    return p;
}

// Another reference to a decoded picture, under its own PTS.
std::unique_ptr<Picture> pictureOf(const Picture& s, uint64_t pts) {
    auto copy = std::make_unique<Picture>();
    copy->width = s.width;
    copy->height = s.height;
    copy->pts = pts;
    copy->colours = s.colours;
    copy->frame = holdFrame(s.frame.get());
    for (int i = 0; i < 3; ++i) {
        copy->planes[i] = s.planes[i];
        copy->pitches[i] = s.pitches[i];
    }
    return copy;
}

enum class Path { WindowRenderer, ChannelRenderer, ChannelSurface };

struct PathCase {
    const char* name;
    Path path;
    SurfaceFormat format;
    // Every path converts with FFmpeg as ffmpeg does; interleaved chroma goes through
    // its filters, which round up to two steps differently from its direct converter.
    int tolerance;
};

// Shows pictures through one present path, each once it is on the screen.
class PathPresenter {
public:
    PathPresenter(nimbo::window::PlayerWindows& windows, const PathCase& c) : windows_(windows), case_(c) {
        if (c.path == Path::WindowRenderer) {
            renderer_ = std::make_unique<WindowPictureRenderer>(accessOf(windows), nullptr, nullptr, nullptr);
            renderer_->watch({[this](uint64_t pts) {
                                  std::lock_guard guard(lock_);
                                  shown_.push_back(pts);
                                  changed_.notify_all();
                              },
                              nullptr});
            return;
        }
        // Without a renderer for the window, as when SDL has none to give.
        WindowOutput::RendererMaker makeRenderer = &WindowOutput::softwareRenderer;
        if (c.path == Path::ChannelSurface)
            makeRenderer = [](SDL_Window*) -> SDL_Renderer* { return nullptr; };
        channel_ = std::make_unique<SdlRenderChannel>(accessOf(windows), nullptr, nullptr, 5000, makeRenderer);
    }

    // True once the picture of this PTS is on the screen.
    bool show(const Picture& s, uint64_t pts) {
        bool shown = false;
        if (renderer_) {
            renderer_->present(pictureOf(s, pts));
            std::unique_lock guard(lock_);
            shown = changed_.wait_for(guard, testsupport::waitBound(), [&] { return !shown_.empty(); }) &&
                    shown_.back() == pts;
            shown_.clear();
        } else {
            shown = channel_->present(devicePicture(s, case_.format)) == PresentResult::Shown;
        }
        windows_.thread().call([] {});
        return shown;
    }

    // The channel's renderer failed for good exactly when the path asks for it.
    bool onItsPath() const {
        return !channel_ || channel_->mode() == (case_.path == Path::ChannelSurface ? SdlRenderChannel::Mode::Blit
                                                                                    : SdlRenderChannel::Mode::Renderer);
    }

private:
    nimbo::window::PlayerWindows& windows_;
    PathCase case_;
    std::mutex lock_;
    std::condition_variable changed_;
    std::vector<uint64_t> shown_;
    std::unique_ptr<WindowPictureRenderer> renderer_;
    std::unique_ptr<SdlRenderChannel> channel_;
};

const PathCase kPaths[] = {
    {"window_renderer", Path::WindowRenderer, SurfaceFormat::Yv12, 0},
    {"channel_renderer_yv12", Path::ChannelRenderer, SurfaceFormat::Yv12, 0},
    {"channel_renderer_nv12", Path::ChannelRenderer, SurfaceFormat::Nv12, 2},
    {"channel_surface_yv12", Path::ChannelSurface, SurfaceFormat::Yv12, 0},
    {"channel_surface_nv12", Path::ChannelSurface, SurfaceFormat::Nv12, 2},
};

class PresentPaths : public PresentTest, public testing::WithParamInterface<std::tuple<PathCase, StreamCase>> {};

TEST_P(PresentPaths, TheScreenShowsFfmpegsConversionOfEachPictureInItsOwnColours) {
    const PathCase& c = std::get<0>(GetParam());
    const Decoded& d = decoded(std::get<1>(GetParam()));
    ASSERT_GE(d.pictures.size(), 6u);
    const size_t frameBytes = static_cast<size_t>(kWidth) * kHeight * 4;
    ASSERT_GE(d.rgb.size(), d.pictures.size() * frameBytes);
    ASSERT_GE(d.misreadRgb.size(), d.pictures.size() * frameBytes);

    PathPresenter presenter(windows, c);
    // Pictures far apart in the stream, so that a stale or wrong one shows.
    for (size_t index : {size_t{1}, d.pictures.size() / 2, d.pictures.size() - 1}) {
        ASSERT_TRUE(presenter.show(*d.pictures[index], index));
        int difference = largestDifference(d.rgb.data() + index * frameBytes, kWidth, kHeight);
        EXPECT_GE(difference, 0);
        EXPECT_LE(difference, c.tolerance) << "picture " << index;
        // The bound tells the right colours from the wrong ones by far.
        EXPECT_GT(largestDifference(d.misreadRgb.data() + index * frameBytes, kWidth, kHeight), 4 * c.tolerance + 8)
            << "picture " << index;
    }
    EXPECT_TRUE(presenter.onItsPath());
}

INSTANTIATE_TEST_SUITE_P(Paths, PresentPaths, testing::Combine(testing::ValuesIn(kPaths), testing::ValuesIn(kStreams)),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param).name;
                         });

// A resized window: one of the next pictures is shown stretched to the new size, in
// its own colours, shrunk or grown as the converter every path shares stretches and
// converts it (its own filters, held against swscale's conversion and ffmpeg's
// bilinear scale in the converter's tests): the window shows the picture stretched
// once, at the window's size, not a picture stretched again on the way.
struct StretchSize {
    const char* name;
    int width, height;
};
const StretchSize kStretchSizes[] = {{"shrunk", 200, 150}, {"grown", 400, 300}};

class StretchPaths : public PresentTest, public testing::WithParamInterface<std::tuple<PathCase, StretchSize>> {};

TEST_P(StretchPaths, AResizedWindowShowsThePictureStretchedToItsNewSize) {
    const PathCase& c = std::get<0>(GetParam());
    const StretchSize size = std::get<1>(GetParam());
    const Decoded& d = decoded(kStreams[2]); // BT.709
    ASSERT_FALSE(d.pictures.empty());
    const size_t index = d.pictures.size() - 1;
    std::vector<uint8_t> stretched(static_cast<size_t>(size.width) * size.height * 4);
    PictureConverter converter;
    ASSERT_TRUE(converter.convert(planarOf(*d.pictures[index]),
                                  {stretched.data(), size.width * 4, size.width, size.height, SDL_PIXELFORMAT_RGB888}));
    const uint8_t* expected = stretched.data();
    PathPresenter presenter(windows, c);
    ASSERT_TRUE(presenter.show(*d.pictures[index], index));

    x.moveResize(top, 40, 30, size.width + 20, size.height + 20);
    x.moveResize(render, 0, 0, size.width, size.height);
    ASSERT_TRUE(x.waitFor([&] {
        return x.geometry(windows.childWindow()) == xtest::Rect{0, 0, size.width, size.height};
    }));
    int difference = -1;
    EXPECT_TRUE(x.waitFor([&] {
        presenter.show(*d.pictures[index], index);
        difference = largestDifference(expected, size.width, size.height);
        return difference >= 0 && difference <= c.tolerance;
    })) << "largest difference "
        << difference;
    EXPECT_TRUE(presenter.onItsPath());
}

INSTANTIATE_TEST_SUITE_P(Paths, StretchPaths,
                         testing::Combine(testing::ValuesIn(kPaths), testing::ValuesIn(kStretchSizes)),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param).name;
                         });

// The window thread held up while six pictures come: the four newest wait, the two
// oldest are dropped, and the window shows the four in order once it runs again.
TEST_F(PresentTest, PilingPicturesDropTheOldestWaitingNeverTheNewest) {
    const Decoded& d = decoded();
    ASSERT_FALSE(d.pictures.empty());
    std::mutex lock;
    std::condition_variable released;
    bool go = false;
    std::vector<uint64_t> shown, dropped;
    std::mutex seenLock;
    WindowPictureRenderer renderer(accessOf(windows), nullptr, nullptr, nullptr);
    renderer.watch({[&](uint64_t pts) {
                        std::lock_guard guard(seenLock);
                        shown.push_back(pts);
                    },
                    [&](uint64_t pts) {
                        std::lock_guard guard(seenLock);
                        dropped.push_back(pts);
                    }});
    windows.thread().postTask([&] {
        std::unique_lock l(lock);
        released.wait(l, [&] { return go; });
    });
    for (uint64_t pts = 1; pts <= 6; ++pts)
        renderer.present(pictureOf(*d.pictures[pts % d.pictures.size()], pts));
    {
        std::lock_guard guard(seenLock);
        EXPECT_EQ(dropped, (std::vector<uint64_t>{1, 2})); // before the window thread runs again
        EXPECT_TRUE(shown.empty());
    }
    {
        std::lock_guard l(lock);
        go = true;
    }
    released.notify_all();
    windows.thread().call([] {}); // everything queued so far has run
    EXPECT_EQ(renderer.presentedCount(), 4u);
    EXPECT_EQ(renderer.droppedCount(), 2u);
    std::lock_guard guard(seenLock);
    EXPECT_EQ(shown, (std::vector<uint64_t>{3, 4, 5, 6}));
    EXPECT_EQ(dropped, (std::vector<uint64_t>{1, 2}));
}

} // namespace
