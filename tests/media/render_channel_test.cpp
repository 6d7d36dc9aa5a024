// The hardware road's render channel on a real X window under Xvfb: each picture is
// shown stretched over the whole client area, only its picture part of the surface,
// in either surface format; after a renderer failure the window surface is blitted
// for good; a resized window is filled again; and no wait for the window thread is
// unbounded.
#include <gtest/gtest.h>

#include <X11/Xutil.h>

#include <atomic>
#include <condition_variable>
#include <mutex>

#include "player_windows.h"
#include "render_channel.h"
#include "x_test_windows.h"

namespace {

using namespace nimbo::media;
using Mode = SdlRenderChannel::Mode;

struct Yuv {
    uint8_t y, u, v;
};
// Studio-range BT.601 values of pure red, blue and green.
constexpr Yuv kRed{81, 90, 240};
constexpr Yuv kBlue{41, 240, 110};
constexpr Yuv kGreen{145, 54, 34};

// A picture whose left half is red and right half blue, in a surface whose padding
// (right of and below the picture) is green: green on the screen means the surface
// was shown instead of the picture.
std::shared_ptr<Picture> twoColourPicture(SurfaceFormat format, int width, int height, int surfaceWidth,
                                          int surfaceHeight) {
    auto p = std::make_shared<Picture>();
    p->format = format;
    p->width = width;
    p->height = height;
    p->surfaceWidth = surfaceWidth;
    p->surfaceHeight = surfaceHeight;
    p->allocate();
    auto colourAt = [&](int x, int y) {
        if (x >= width || y >= height)
            return kGreen;
        return x < width / 2 ? kRed : kBlue;
    };
    for (int y = 0; y < surfaceHeight; ++y)
        for (int x = 0; x < surfaceWidth; ++x)
            p->luma()[y * surfaceWidth + x] = colourAt(x, y).y;
    for (int y = 0; y < surfaceHeight / 2; ++y)
        for (int x = 0; x < surfaceWidth / 2; ++x) {
            Yuv c = colourAt(2 * x, 2 * y);
            if (format == SurfaceFormat::Yv12) {
                p->planeU()[y * surfaceWidth / 2 + x] = c.u;
                p->planeV()[y * surfaceWidth / 2 + x] = c.v;
            } else {
                p->planeUV()[y * surfaceWidth + 2 * x] = c.u;
                p->planeUV()[y * surfaceWidth + 2 * x + 1] = c.v;
            }
        }
    return p;
}

class RenderChannelTest : public testing::Test {
protected:
    void SetUp() override {
        top = x.make(x.root(), 40, 30, 420, 320, "PlainHost");
        render = x.make(top, 0, 0, 400, 300);
        windows.bind(render, top);
        ASSERT_NE(windows.childWindow(), 0u);
    }

    WindowAccess access() {
        return {[this](std::function<void()> task) { return windows.thread().postTask(std::move(task)); },
                [this] { return windows.sdlWindow(); }, [this] { return windows.thread().heldUp(); }};
    }

    unsigned long pixel(int px, int py) { return x.pixel(render, px, py); }
    static bool isRed(unsigned long p) { return ((p >> 16) & 0xFF) > 200 && (p & 0xFF) < 60 && ((p >> 8) & 0xFF) < 60; }
    static bool isBlue(unsigned long p) {
        return (p & 0xFF) > 200 && ((p >> 16) & 0xFF) < 60 && ((p >> 8) & 0xFF) < 60;
    }

    // Red over the left half and blue over the right half of a width x height client
    // area, up to its edges (no padding shown, nothing left unpainted).
    bool filled(int width, int height) {
        const int xs[] = {2, width / 2 - 4, width / 2 + 4, width - 3};
        const int ys[] = {2, height / 2, height - 3};
        for (int py : ys)
            for (int i = 0; i < 4; ++i)
                if (!(i < 2 ? isRed(pixel(xs[i], py)) : isBlue(pixel(xs[i], py))))
                    return false;
        return true;
    }

    xtest::Windows x;
    nimbo::window::PlayerWindows windows;
    Window top = 0, render = 0;
};

struct ChannelCase {
    const char* name;
    SurfaceFormat format;
    bool rendererFault;
};

class RenderChannelCases : public RenderChannelTest, public testing::WithParamInterface<ChannelCase> {};

TEST_P(RenderChannelCases, PictureFillsTheClientAreaAndIsShownAgainAfterAResize) {
    const ChannelCase& c = GetParam();
    std::atomic<int> presented{0};
    // Without a renderer for the window, as when SDL has none to give.
    WindowOutput::RendererMaker makeRenderer = &WindowOutput::softwareRenderer;
    if (c.rendererFault)
        makeRenderer = [](SDL_Window*) -> SDL_Renderer* { return nullptr; };
    SdlRenderChannel channel(
        access(), nullptr, [&](uint64_t) { ++presented; }, 5000, makeRenderer);
    // 200x100 in a 16-aligned surface of 208x112.
    auto picture = twoColourPicture(c.format, 200, 100, 208, 112);
    EXPECT_EQ(channel.present(picture), PresentResult::Shown);
    EXPECT_EQ(channel.mode(), c.rendererFault ? Mode::Blit : Mode::Renderer);
    EXPECT_EQ(presented, 1);
    EXPECT_TRUE(x.waitFor([&] { return filled(400, 300); })) << std::hex << pixel(398, 298);

    // The renderer that failed once is not tried again.
    EXPECT_EQ(channel.present(picture), PresentResult::Shown);
    EXPECT_EQ(channel.mode(), c.rendererFault ? Mode::Blit : Mode::Renderer);

    x.moveResize(render, 0, 0, 300, 240);
    ASSERT_TRUE(x.waitFor([&] { return x.geometry(windows.childWindow()) == xtest::Rect{0, 0, 300, 240}; }));
    // The output is taken up again at its new size with one of the next pictures.
    EXPECT_TRUE(x.waitFor([&] {
        channel.present(picture);
        return filled(300, 240);
    })) << std::hex
        << pixel(298, 238);
    EXPECT_EQ(channel.mode(), c.rendererFault ? Mode::Blit : Mode::Renderer);
    EXPECT_GE(presented, 3);
}

INSTANTIATE_TEST_SUITE_P(Outputs, RenderChannelCases,
                         testing::Values(ChannelCase{"yv12_renderer", SurfaceFormat::Yv12, false},
                                         ChannelCase{"nv12_renderer", SurfaceFormat::Nv12, false},
                                         ChannelCase{"yv12_blit", SurfaceFormat::Yv12, true},
                                         ChannelCase{"nv12_blit", SurfaceFormat::Nv12, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// The window thread held up: the video thread waits no longer than its bound, queues
// no second picture behind the first, and a channel ended meanwhile never calls back.
TEST_F(RenderChannelTest, ABusyWindowThreadNeverHoldsTheVideoThreadBeyondItsBound) {
    std::mutex lock;
    std::condition_variable released;
    bool go = false;
    auto block = [&] {
        windows.thread().postTask([&] {
            std::unique_lock l(lock);
            released.wait(l, [&] { return go; });
        });
    };
    auto unblock = [&] {
        {
            std::lock_guard l(lock);
            go = true;
        }
        released.notify_all();
        windows.thread().call([] {}); // everything queued so far has run
    };
    auto picture = twoColourPicture(SurfaceFormat::Yv12, 64, 48, 64, 48);
    std::atomic<int> presented{0};

    auto channel = std::make_unique<SdlRenderChannel>(
        access(), nullptr, [&](uint64_t) { ++presented; }, 50);
    block();
    EXPECT_EQ(channel->present(picture), PresentResult::TimedOut);
    EXPECT_EQ(channel->present(picture), PresentResult::Dropped); // the first is still in flight
    unblock();
    EXPECT_EQ(presented, 1); // the first was shown once the thread came to it
    EXPECT_EQ(channel->present(picture), PresentResult::Shown);
    EXPECT_EQ(presented, 2);

    go = false;
    block();
    EXPECT_EQ(channel->present(picture), PresentResult::TimedOut);
    channel.reset(); // returns within its bound although the thread is held
    unblock();
    EXPECT_EQ(presented, 2);
}

TEST_F(RenderChannelTest, NoWindowDropsPicturesAndNoWindowThreadFailsThem) {
    auto picture = twoColourPicture(SurfaceFormat::Nv12, 64, 48, 64, 48);
    std::atomic<int> presented{0};
    WindowAccess noWindow = access();
    noWindow.window = [] { return static_cast<SDL_Window*>(nullptr); };
    SdlRenderChannel unbound(
        noWindow, nullptr, [&](uint64_t) { ++presented; }, 5000);
    EXPECT_EQ(unbound.present(picture), PresentResult::Dropped);

    WindowAccess noThread{[](std::function<void()>) { return false; }, [] { return static_cast<SDL_Window*>(nullptr); },
                          [] { return false; }};
    SdlRenderChannel stopped(
        noThread, nullptr, [&](uint64_t) { ++presented; }, 5000);
    EXPECT_EQ(stopped.present(picture), PresentResult::Failed);
    EXPECT_EQ(presented, 0);
}

} // namespace
