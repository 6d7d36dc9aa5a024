// The whole cursor road under a real X server: the stand-in cursor server on 127.0.0.1
// names cursors and sends pictures, the channel decodes them and hands them to the
// porting layer, the player's window thread sets them on its window, and the X server
// shows them as the pointer's picture (read back through XFixes).
#include <gtest/gtest.h>
// After gtest: X's macros clash with its names.
#include <X11/Xlib.h>
#include <X11/cursorfont.h>
#include <arpa/inet.h>

#include <chrono>
#include <set>
#include <thread>
#include <vector>

#include "NimboPlayerSDK.h"
#include "corvane/cursor/cursor_channel.h"
#include "cursor_server.h"
#include "library_object.h"
#include "support/time_bounds.h"
#include "tool_gif.h"
#include "vesp.h"
#include "vesp_cursor.h"
#include "x_cursor_image.h"
#include "x_test_windows.h"

using fakecloud::CursorServer;
using nimbo::sdk::library;

namespace {

using xtest::CursorImage;
using xtest::cursorImage;

// Blue, green, red, alpha bytes as the X server's 32-bit ARGB words.
std::vector<uint32_t> argbOf(const std::vector<uint8_t>& bgra) {
    std::vector<uint32_t> out;
    for (size_t i = 0; i + 3 < bgra.size(); i += 4)
        out.push_back(uint32_t{bgra[i + 3]} << 24 | uint32_t{bgra[i + 2]} << 16 | uint32_t{bgra[i + 1]} << 8 | bgra[i]);
    return out;
}

void settle() {
    ASSERT_TRUE(library().windows.thread().call([] {}));
}

// The X server's own picture of a font cursor, read on a window of the test's own
// while the pointer is free.
CursorImage fontCursorImage(xtest::Windows& x, unsigned shape) {
    const Window window = x.make(x.root(), 900, 700, 60, 60, "Reference");
    const Cursor cursor = XCreateFontCursor(x.display(), shape);
    XDefineCursor(x.display(), window, cursor);
    x.warpPointer(900 + 30, 700 + 30);
    CursorImage image;
    x.waitFor([&] {
        image = cursorImage(x.display());
        return image.width > 0 && !image.blank();
    });
    // Once more, so that a picture shown just before is not taken for it.
    x.waitFor([&] { return cursorImage(x.display()) == image; });
    XUndefineCursor(x.display(), window);
    XFreeCursor(x.display(), cursor);
    x.destroy(window);
    return image;
}

using Position = std::pair<uint16_t, uint16_t>;
constexpr Position kMiddle{2048, 2048};

class CursorOnWindowTest : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(xtest::xfixesReady(x.display()));
        top = x.make(x.root(), 40, 30, 640, 480, "PlainHost");
        render = x.make(top, 20, 10, 600, 400);
        ASSERT_EQ(Nimbo_prepare(render, top), 0);
        vesp::remoteCursor().clearCache();

        server.setApplyAnswer(0, std::nullopt, kMiddle);
        channel.emplace(nullptr, cursorchan::CursorDisplay::porting(), [](int) {});
        ASSERT_EQ(channel->init(), 0);
        cursorchan::CursorChannelConfig config;
        config.uProtocol = cursorchan::kCursorUdp;
        config.peer.address = htonl(INADDR_LOOPBACK);
        config.peer.port = htons(server.port());
        ASSERT_EQ(channel->open(config), 0);
        channel->startDrawing();
        ASSERT_TRUE(x.waitFor([&] { return channel->requestState() == CHANNEL_GRANTED; }));
        thinCross = fontCursorImage(x, XC_tcross);
        ASSERT_GT(thinCross.width, 0);
        // The host has the keyboard, as a window manager gives it to the active window:
        // only then does the lock hold the pointer and move it to the remote cursor.
        XSetInputFocus(x.display(), top, RevertToPointerRoot, CurrentTime);
        XSync(x.display(), False);
        Nimbo_lockCursor();
    }
    void TearDown() override {
        channel->final();
        Nimbo_unlockCursor();
        Vesp_HideMouse();
        settle();
    }

    // The picture under the pointer once it is the one asked for.
    bool shows(const std::function<bool(const CursorImage&)>& wanted, CursorImage* seen = nullptr) {
        CursorImage last;
        const bool ok = x.waitFor([&] {
            last = xtest::cursorImageOver(x.display(), top);
            return wanted(last);
        });
        if (seen)
            *seen = last;
        return ok;
    }

    xtest::Windows x;
    Window top = 0, render = 0;
    CursorServer server{CursorServer::Transport::Udp};
    std::optional<cursorchan::CursorChannel> channel;
    CursorImage thinCross;
};

TEST_F(CursorOnWindowTest, APictureFromTheServerIsThePointerThenHiddenThenASystemCursor) {
    const toolgif::ToolGif picture = toolgif::drawing("navy", 12, 9);
    ASSERT_EQ(picture.frames.size(), 1u);
    const std::vector<uint32_t> expected = argbOf(picture.frames[0]);

    ASSERT_TRUE(server.sendStatus(300, kMiddle));
    ASSERT_TRUE(server.sendPicture(300, 3, 4, picture.gif, 48, {2}));
    CursorImage seen;
    ASSERT_TRUE(shows([&](const CursorImage& s) { return s.argb == expected; }, &seen))
        << "shown " << seen.width << "x" << seen.height;
    EXPECT_EQ(seen.width, 12);
    EXPECT_EQ(seen.height, 9);
    EXPECT_EQ(seen.hotX, 3);
    EXPECT_EQ(seen.hotY, 4);
    // It was shown where the server put it: the middle of the 600 x 400 render window.
    const xtest::Rect area = x.rootRect(render);
    EXPECT_EQ(x.pointer(), std::make_pair(area.x + 300, area.y + 200));

    ASSERT_TRUE(server.sendStatus(std::nullopt, kMiddle));
    EXPECT_TRUE(shows([](const CursorImage& s) { return s.blank(); })) << "the pointer is still drawn";

    // Id 5, the cross: the X server's own thin cross, which SDL loads for its thinCross.
    ASSERT_TRUE(server.sendStatus(5, kMiddle));
    EXPECT_TRUE(shows([&](const CursorImage& s) { return s == thinCross; }, &seen))
        << "shown " << seen.width << "x" << seen.height << " hot " << seen.hotX << "," << seen.hotY
        << ", the thinCross " << thinCross.width << "x" << thinCross.height << " hot " << thinCross.hotX << ","
        << thinCross.hotY;

    // The picture again, by its id alone: from the cache, no new picture data.
    ASSERT_TRUE(server.sendStatus(300, kMiddle));
    EXPECT_TRUE(shows([&](const CursorImage& s) { return s.argb == expected; }));
}

TEST_F(CursorOnWindowTest, EveryFrameOfAnAnimatedPictureReachesTheWindow) {
    // Three frames, a tenth of a second each.
    const toolgif::ToolGif picture = toolgif::make("-delay 10 -size 8x8 xc:red xc:lime xc:blue", 8, 8);
    ASSERT_EQ(picture.frames.size(), 3u);
    std::vector<std::vector<uint32_t>> frames;
    for (const auto& f : picture.frames)
        frames.push_back(argbOf(f));

    ASSERT_TRUE(server.sendStatus(301, kMiddle));
    ASSERT_TRUE(server.sendPicture(301, 1, 1, picture.gif, 200));
    // Watch the pointer's picture until every frame has been seen on it.
    std::set<size_t> seen;
    testsupport::waitUntil([&] {
        const CursorImage s = xtest::cursorImageOver(x.display(), top);
        for (size_t f = 0; f < frames.size(); ++f)
            if (s.argb == frames[f])
                seen.insert(f);
        return seen.size() == frames.size();
    });
    EXPECT_EQ(seen, (std::set<size_t>{0, 1, 2}));
}

} // namespace
