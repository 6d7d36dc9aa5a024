// The remote cursor: cache of built cursors and the messages to the window thread.
#include "recording_log.h"
#include "vesp.h"
#include "vesp_cursor.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// One message the cursor posted to the window thread, compared whole.
struct Posted {
    uint32_t message;
    uintptr_t wParam;
    intptr_t lParam;
    bool operator==(const Posted&) const = default;
};

// The arguments of one createCursor call; the first pixel byte tells frames of one id apart.
struct Built {
    int width, height, hotSpotX, hotSpotY;
    uint8_t firstByte;
};

// Records every call; built cursors get handles 1, 2, 3 in build order and system cursors 1000 +
// id, so a handle's value shows which path made it.
struct RecordingWindow : VespCursorWindow {
    std::vector<Posted> posted;
    std::vector<Built> built;
    std::vector<VespCursorHandle> released;
    std::vector<int> systemIds;
    VespCursorHandle nextCursor = 1;

    void post(uint32_t message, uintptr_t wParam, intptr_t lParam) override {
        posted.push_back({message, wParam, lParam});
    }
    VespCursorHandle createCursor(const uint8_t* pixels, int width, int height, int hotSpotX, int hotSpotY) override {
        built.push_back({width, height, hotSpotX, hotSpotY, pixels[0]});
        return nextCursor++;
    }
    VespCursorHandle systemCursor(int id) override {
        systemIds.push_back(id);
        return 1000 + static_cast<VespCursorHandle>(id);
    }
    void releaseCursor(VespCursorHandle cursor) override { released.push_back(cursor); }
};

// A square frame of side size with hot spot (1,0); its byte count is the vector's, so a short
// vector makes a frame with fewer bytes than size*size*4.
CursorFrame frameFor(int16_t id, const std::vector<uint8_t>& pixels, uint16_t size = 2) {
    return CursorFrame{id, size, size, 1, 0, static_cast<uint32_t>(pixels.size()), pixels.data()};
}

class RemoteCursorTest : public testing::Test {
protected:
    // Bound before each test so that show and showPosition post to this recording window.
    void SetUp() override { cursor.bindWindow(&window); }
    RecordingLog log;
    RecordingWindow window;
    vesp::RemoteCursor cursor;
    // A 2x2 picture at 4 bytes a pixel: 16 bytes, all 0x7F.
    std::vector<uint8_t> pixels = std::vector<uint8_t>(2 * 2 * 4, 0x7F);
};

TEST_F(RemoteCursorTest, BuildsACustomCursorOnceAndAppliesItThroughMessage1225) {
    const CursorFrame frame = frameFor(100, pixels);
    EXPECT_EQ(cursor.show(&frame), 0);
    ASSERT_EQ(window.built.size(), 1u);
    EXPECT_EQ(window.built[0].width, 2);
    EXPECT_EQ(window.built[0].hotSpotX, 1);
    EXPECT_EQ(window.built[0].firstByte, 0x7F);
    EXPECT_EQ(cursor.current(), 1u);
    EXPECT_EQ(window.posted, (std::vector<Posted>{{kVespMsgApplyCursor, 0, 0}}));

    // A cache hit builds nothing yet still posts the apply message again, so the window thread
    // reapplies the current cursor.
    cursor.show(&frame); // same id: from the cache
    EXPECT_EQ(window.built.size(), 1u);
    EXPECT_EQ(cursor.fillCount(), 1u);
    EXPECT_EQ(cursor.current(), 1u);
    EXPECT_EQ(window.posted.size(), 2u);
}

// The test expects the n-th build, counting from 0, to land in slot n % 20: the 21st (n = 20) in
// slot 0, releasing handle 1, and the rebuild of id 100 (n = 21) in slot 1, releasing handle 2 of
// id 101.
TEST_F(RemoteCursorTest, TheTwentyFirstPictureReplacesSlotZero) {
    for (int16_t id = 100; id < 121; ++id) {
        const CursorFrame frame = frameFor(id, pixels);
        cursor.show(&frame);
    }
    EXPECT_EQ(cursor.fillCount(), 21u);
    EXPECT_EQ(cursor.slot(0).id, 120);
    EXPECT_EQ(cursor.slot(0).cursor, 21u);
    EXPECT_EQ(cursor.slot(1).id, 101);
    EXPECT_EQ(window.released, std::vector<VespCursorHandle>{1});

    // The first id has left the cache: it is built anew into slot 1.
    const CursorFrame first = frameFor(100, pixels);
    cursor.show(&first);
    EXPECT_EQ(window.built.size(), 22u);
    EXPECT_EQ(cursor.fillCount(), 22u);
    EXPECT_EQ(cursor.slot(1).id, 100);
    EXPECT_EQ(cursor.slot(1).cursor, 22u);
    EXPECT_EQ(cursor.current(), 22u);
    EXPECT_EQ(window.released, (std::vector<VespCursorHandle>{1, 2}));
}

// The cache matches on pixels as well as id, so each frame of one id is built once and found on
// the second round.
TEST_F(RemoteCursorTest, EachFrameOfAnAnimatedPictureGetsItsOwnCursor) {
    // Three frames of picture 200: one id, different pixels.
    std::vector<std::vector<uint8_t>> frames;
    for (uint8_t fill : {0x10, 0x20, 0x30})
        frames.emplace_back(2 * 2 * 4, fill);
    std::vector<VespCursorHandle> shown;
    for (int round = 0; round < 2; ++round) {
        for (const auto& pixels : frames) {
            const CursorFrame frame = frameFor(200, pixels);
            cursor.show(&frame);
            shown.push_back(cursor.current());
        }
    }
    // Built once per frame, then taken from the cache on the second round.
    ASSERT_EQ(window.built.size(), 3u);
    EXPECT_EQ(window.built[0].firstByte, 0x10);
    EXPECT_EQ(window.built[1].firstByte, 0x20);
    EXPECT_EQ(window.built[2].firstByte, 0x30);
    EXPECT_EQ(shown, (std::vector<VespCursorHandle>{1, 2, 3, 1, 2, 3}));
    EXPECT_EQ(cursor.fillCount(), 3u);

    // The same pixels with another hot spot are another cursor.
    CursorFrame moved = frameFor(200, frames[0]);
    moved.hotSpotY = 1;
    cursor.show(&moved);
    EXPECT_EQ(window.built.size(), 4u);
    EXPECT_EQ(window.built[3].hotSpotY, 1);

    // A frame without pixels names the cursor by its id alone.
    const CursorFrame byId{200, 0, 0, 0, 0, 0, nullptr};
    cursor.show(&byId);
    EXPECT_EQ(window.built.size(), 4u);
    EXPECT_EQ(cursor.current(), 1u);
}

// Ids 1, 5 and 15 with no pixels go to systemCursor and never enter the cache, so fillCount stays
// 0.
TEST_F(RemoteCursorTest, SystemCursorsAreLoadedNotCached) {
    for (int16_t id : {1, 5, 15}) {
        const CursorFrame frame{id, 0, 0, 0, 0, 0, nullptr};
        cursor.show(&frame);
        EXPECT_EQ(cursor.current(), 1000u + id);
    }
    EXPECT_EQ(window.systemIds, (std::vector<int>{1, 5, 15}));
    EXPECT_TRUE(window.built.empty());
    EXPECT_EQ(cursor.fillCount(), 0u);
}

// Both id 0 and a null frame clear the current cursor; each of the four shows still posts, and
// each of the two invalid ones logs the line once.
TEST_F(RemoteCursorTest, NoFrameOrIdZeroShowsNoCursor) {
    const CursorFrame frame = frameFor(100, pixels);
    cursor.show(&frame);
    const CursorFrame hidden = frameFor(0, pixels);
    cursor.show(&hidden);
    EXPECT_EQ(cursor.current(), 0u);
    cursor.show(&frame);
    cursor.show(nullptr);
    EXPECT_EQ(cursor.current(), 0u);
    EXPECT_EQ(window.posted.size(), 4u);
    EXPECT_EQ(log.startingWith("TDCursor : Vesp_ShowMouse invalid params，set m_Cursor=nullptr \n").size(), 2u);
}

// A 4x4 frame needs 64 bytes; with 63 nothing is built, no cursor becomes current and the cache
// stays empty.
TEST_F(RemoteCursorTest, AFrameShorterThanItsSizeIsNotBuilt) {
    const std::vector<uint8_t> tooFew(4 * 4 * 4 - 1, 0);
    const CursorFrame frame = frameFor(100, tooFew, 4);
    cursor.show(&frame);
    EXPECT_TRUE(window.built.empty());
    EXPECT_EQ(cursor.current(), 0u);
    EXPECT_EQ(cursor.fillCount(), 0u);
}

TEST_F(RemoteCursorTest, HideClearsTheCursorAndPosts1225) {
    const CursorFrame frame = frameFor(100, pixels);
    cursor.show(&frame);
    EXPECT_EQ(cursor.hide(), 0);
    EXPECT_EQ(cursor.current(), 0u);
    EXPECT_EQ(window.posted.back(), (Posted{kVespMsgApplyCursor, 0, 0}));
    EXPECT_EQ(log.startingWith("Vesp_HideMouse!!!!!!!!!!!!!!!!").size(), 1u);
}

// y goes into the high 16 bits of lParam and x into the low 16, wParam stays 0: (0,4096) gives
// 4096 << 16 = 268435456, and (2048,1024) gives 67110912.
TEST_F(RemoteCursorTest, PositionsTravelAsYHighXLow) {
    cursor.showPosition(4096, 0);
    cursor.showPosition(0, 4096);
    cursor.showPosition(2048, 1024);
    EXPECT_EQ(window.posted, (std::vector<Posted>{{kVespMsgCursorPosition, 0, 4096},
                                                  {kVespMsgCursorPosition, 0, 268435456},
                                                  {kVespMsgCursorPosition, 0, (1024 << 16) | 2048}}));
    EXPECT_EQ(log.startingWith("Vesp_ShowMousePosition x = 4096,y = 0").size(), 1u);

    cursor.bindWindow(nullptr); // no render window: nothing is posted
    cursor.showPosition(1, 1);
    EXPECT_EQ(window.posted.size(), 3u);
}

// Clearing releases every cached handle and resets current to 0, so a released handle is never
// left current; the next show builds anew.
TEST_F(RemoteCursorTest, ClearingTheCacheReleasesItsCursorsAndNeverLeavesOneCurrent) {
    const CursorFrame frame = frameFor(100, pixels);
    cursor.show(&frame);
    cursor.clearCache();
    EXPECT_EQ(cursor.fillCount(), 0u);
    EXPECT_EQ(cursor.current(), 0u);
    EXPECT_EQ(window.released, std::vector<VespCursorHandle>{1});
    cursor.show(&frame);
    EXPECT_EQ(window.built.size(), 2u);
}

// The free functions act on the process-wide cursor; TDCursorCreateIcon returns the bound window's
// next handle, 2 after the show built 1, and 0 once no window is bound.
TEST(VespCursorFunctions, ReachTheProcessWideCursor) {
    RecordingWindow window;
    vesp::remoteCursor().bindWindow(&window);
    const std::vector<uint8_t> pixels(16, 1);
    const CursorFrame frame = frameFor(300, pixels);
    EXPECT_EQ(Vesp_ShowMouse(&frame), 0);
    EXPECT_EQ(vesp::remoteCursor().current(), 1u);
    EXPECT_EQ(Vesp_ShowMousePosition(0, 4096), 0);
    EXPECT_EQ(window.posted.back(), (Posted{kVespMsgCursorPosition, 0, 268435456}));
    EXPECT_EQ(TDCursorCreateIcon(pixels.data(), 2, 2, 0, 0), 2u);
    EXPECT_EQ(Vesp_HideMouse(), 0);
    EXPECT_EQ(vesp::remoteCursor().current(), 0u);
    // Cleared and unbound at the end so the process-wide cursor keeps neither handles nor a
    // pointer to this stack window after the test.
    vesp::remoteCursor().clearCache();
    vesp::remoteCursor().bindWindow(nullptr);
    EXPECT_EQ(TDCursorCreateIcon(pixels.data(), 2, 2, 0, 0), 0u); // no window thread
}

} // namespace
