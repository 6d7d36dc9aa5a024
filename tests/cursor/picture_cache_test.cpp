// The picture cache (most recently used first, five pictures) and the animation of
// the shown picture.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include "corvane/cursor/cursor_animation.h"
#include "corvane/cursor/picture_cache.h"
#include "gif_builder.h"
#include "support/time_bounds.h"

namespace {

using namespace cursorpic;
using gifbuild::Gif;

// Colours are 0xRRGGBB, so index 0 has blue 0xFF, index 1 green 0xFF, index 2 red 0xFF and index 3
// is grey.
const std::vector<uint32_t> kFour = {0x0000FF, 0x00FF00, 0xFF0000, 0x808080};

// Builds the data a cursor message carries: a 12-byte big-endian head of hot spot x and y, width
// and height as 16-bit values and the GIF size as 32 bits, then the GIF bytes. gifSize is written
// as given, so a test can state a size that differs from the bytes appended.
std::vector<uint8_t> pictureData(uint16_t hotX, uint16_t hotY, uint16_t width, uint16_t height,
                                 const std::vector<uint8_t>& gif, uint32_t gifSize) {
    const uint8_t head[] = {uint8_t(hotX >> 8),     uint8_t(hotX),          uint8_t(hotY >> 8),    uint8_t(hotY),
                            uint8_t(width >> 8),    uint8_t(width),         uint8_t(height >> 8),  uint8_t(height),
                            uint8_t(gifSize >> 24), uint8_t(gifSize >> 16), uint8_t(gifSize >> 8), uint8_t(gifSize)};
    std::vector<uint8_t> d(sizeof head + gif.size());
    // The inner copy writes the head and returns the position just after it, where the GIF starts.
    std::copy(gif.begin(), gif.end(), std::copy(std::begin(head), std::end(head), d.begin()));
    return d;
}

// A 2 x 2 picture with one frame per delay, frame i filled with colour index i % 4, so frames can
// be told apart by their first pixel.
std::shared_ptr<const CursorPicture> picture(int16_t id, std::vector<uint16_t> delays = {0}) {
    Gif g(2, 2, kFour);
    for (size_t i = 0; i < delays.size(); ++i)
        g.control(delays[i], false, 0).image(0, 0, 2, 2, std::vector<uint8_t>(4, uint8_t(i % 4)));
    auto gif = g.end().bytes;
    auto data = pictureData(0, 0, 2, 2, gif, uint32_t(gif.size()));
    return parsePictureData(id, data.data(), data.size());
}

TEST(PictureData, HeaderIsReadBigEndianAndTheGifDecoded) {
    auto gif = Gif(3, 2, kFour).image(0, 0, 3, 2, {1, 1, 1, 2, 2, 2}).end().bytes;
    // 0x0102 comes back as 0x0102 only if the head is read high byte first; a low-first read would
    // give 0x0201.
    auto data = pictureData(0x0102, 1, 0x0304, 0x0506, gif, uint32_t(gif.size()));
    auto p = parsePictureData(77, data.data(), data.size());
    ASSERT_TRUE(p);
    EXPECT_EQ(p->id, 77);
    EXPECT_EQ(p->hotSpotX, 0x0102);
    EXPECT_EQ(p->hotSpotY, 1);
    EXPECT_EQ(p->width, 0x0304);
    EXPECT_EQ(p->height, 0x0506);
    EXPECT_EQ(p->gifSize, gif.size());
    ASSERT_EQ(p->frames.size(), 1u);
    // The frame's width (3) comes from the GIF, while the picture keeps the head's 0x0304.
    EXPECT_EQ(p->frames[0].width, 3);
}

TEST(PictureData, RefusedWhenShortOrNotAGifAndCutToTheData) {
    auto gif = Gif(1, 1, kFour).image(0, 0, 1, 1, {1}).end().bytes;
    auto data = pictureData(0, 0, 1, 1, gif, uint32_t(gif.size()));
    // 11 bytes is one short of the 12-byte head.
    EXPECT_FALSE(parsePictureData(1, data.data(), 11));
    auto notGif = data;
    // Byte 12 is the GIF's first byte, so this breaks its signature.
    notGif[12] = 'X';
    EXPECT_FALSE(parsePictureData(1, notGif.data(), notGif.size()));
    // A GIF size past the data reads only the data there is.
    auto overstated = pictureData(0, 0, 1, 1, gif, 0xFFFFFFFF);
    // An exactly sized copy, so a read out to the claimed size would show under the sanitizers.
    std::vector<uint8_t> exact(overstated);
    EXPECT_TRUE(parsePictureData(1, exact.data(), exact.size()));
}

TEST(PictureCache, SixthPictureEvictsTheLeastRecentlyUsed) {
    PictureCache cache;
    for (int16_t id = 100; id < 105; ++id)
        ASSERT_TRUE(cache.add(picture(id)));
    // Each add goes to the front, so ids come back newest first.
    EXPECT_EQ(cache.ids(), (std::vector<int16_t>{104, 103, 102, 101, 100}));
    // Showing 100 again makes it the most recent, so 101 is the one to go.
    ASSERT_TRUE(cache.moveToFirst(100));
    ASSERT_TRUE(cache.add(picture(105)));
    EXPECT_EQ(cache.ids(), (std::vector<int16_t>{105, 100, 104, 103, 102}));
    EXPECT_FALSE(cache.find(101));
    EXPECT_FALSE(cache.moveToFirst(101));
    // The same id twice keeps the first.
    EXPECT_FALSE(cache.add(picture(104)));
    EXPECT_EQ(cache.ids().size(), 5u);
    cache.clear();
    EXPECT_TRUE(cache.ids().empty());
}

TEST(PictureCache, FrameDataUsesTheFrameSizeAndClampsTheHotSpot) {
    // The header claims 32 x 32 and a hot spot at (40, 1); the GIF is 3 x 2.
    auto gif = Gif(3, 2, kFour).image(0, 0, 3, 2, {1, 1, 1, 2, 2, 2}).end().bytes;
    auto data = pictureData(40, 1, 32, 32, gif, uint32_t(gif.size()));
    PictureCache cache;
    ASSERT_TRUE(cache.add(parsePictureData(300, data.data(), data.size())));
    ShownFrame shown;
    ASSERT_TRUE(cache.frameData(300, 0, shown));
    EXPECT_EQ(shown.frame.id, 300);
    EXPECT_EQ(shown.frame.width, 3);
    EXPECT_EQ(shown.frame.height, 2);
    // Hot spot x 40 is past the 3-pixel-wide frame and comes back as 2, its last column; y 1 fits
    // in height 2 and is kept.
    EXPECT_EQ(shown.frame.hotSpotX, 2);
    EXPECT_EQ(shown.frame.hotSpotY, 1);
    EXPECT_EQ(shown.frame.pixelBytes, 3u * 2 * 4);
    // A one-frame picture has no frame 1, and id 301 was never added.
    EXPECT_FALSE(cache.frameData(300, 1, shown));
    EXPECT_FALSE(cache.frameData(301, 0, shown));
    // The frame keeps its pixels after the cache lets the picture go.
    cache.clear();
    // Pixel 4 is row 1, column 1, colour index 2, so byte 2 (red) is 0xFF; it still reads so after
    // clear.
    EXPECT_EQ(shown.frame.pixels[4 * 4 + 2], 0xFF);
}

TEST(PictureCache, NextFrameWrapsAndSingleFramesDoNotAnimate) {
    PictureCache cache;
    cache.add(picture(200, {4, 9, 0}));
    uint16_t index = 0, delay = 0;
    // From index 0 the front picture steps to frame 1 and hands back frame 1's delay, 9.
    ASSERT_TRUE(cache.nextFrame(index, delay));
    EXPECT_EQ(index, 1);
    EXPECT_EQ(delay, 9);
    ASSERT_TRUE(cache.nextFrame(index, delay));
    EXPECT_EQ(index, 2);
    EXPECT_EQ(delay, 0);
    ASSERT_TRUE(cache.nextFrame(index, delay));
    // After the last frame the index wraps to 0 with frame 0's delay, 4.
    EXPECT_EQ(index, 0);
    EXPECT_EQ(delay, 4);
    cache.add(picture(201));
    index = 1;
    // Now the front picture has one frame: false, and the index is reset to 0.
    EXPECT_FALSE(cache.nextFrame(index, delay));
    EXPECT_EQ(index, 0);
}

// Collects each frame the animation hands out; the lock is there because the timer thread calls it
// from another thread.
struct Recorder {
    std::mutex lock;
    std::vector<std::pair<int16_t, uint8_t>> shown; // id and the first pixel's blue
    void operator()(const CursorFrame& f) {
        std::lock_guard g(lock);
        shown.push_back({f.id, f.pixels[0]});
    }
    size_t count() {
        std::lock_guard g(lock);
        return shown.size();
    }
};

TEST(CursorAnimation, FramesSwitchWhenTheirDelayHasPassed) {
    PictureCache cache;
    CursorShowState state;
    Recorder rec;
    CursorAnimation animation(cache, state, [&](const CursorFrame& f) { rec(f); });
    // Frame 1 waits 90 ms, frame 2 has delay 0 and waits the 20 ms floor, frame 0 40 ms.
    cache.add(picture(200, {4, 9, 0}));
    state.shownId = 200;
    // The switch times below count from this 1000.
    animation.restart(1000);
    EXPECT_FALSE(animation.step(1050)) << "hidden cursors do not animate";
    state.visible = true;
    EXPECT_FALSE(animation.step(1089));
    // Frame 1's delay 9 is in hundredths of a second, so the switch comes at 1000 + 90 = 1090; the
    // hidden step at 1050 did not move that start.
    EXPECT_TRUE(animation.step(1090));
    EXPECT_FALSE(animation.step(1109));
    // Frame 2's delay 0 takes the 20 ms floor: 1090 + 20 = 1110.
    EXPECT_TRUE(animation.step(1110));
    EXPECT_FALSE(animation.step(1149));
    // Frame 0's delay 4 gives 1110 + 40 = 1150.
    EXPECT_TRUE(animation.step(1150));
    // Frames 1, 2, 0: indexes 1, 2, 0 of the colour table (blue 0x00, 0x00, 0xFF).
    ASSERT_EQ(rec.shown.size(), 3u);
    EXPECT_EQ(rec.shown[0], (std::pair<int16_t, uint8_t>{200, 0x00}));
    EXPECT_EQ(rec.shown[2], (std::pair<int16_t, uint8_t>{200, 0xFF}));
}

TEST(CursorAnimation, SystemCursorsAndSingleFramesAreLeftAlone) {
    PictureCache cache;
    CursorShowState state;
    Recorder rec;
    CursorAnimation animation(cache, state, [&](const CursorFrame& f) { rec(f); });
    cache.add(picture(200, {1, 1}));
    state.visible = true;
    // A shown id of 3 has no picture in the cache, so even 10000 ms later nothing is drawn.
    state.shownId = 3;
    animation.restart(0);
    EXPECT_FALSE(animation.step(10000));
    state.shownId = 201; // not cached
    EXPECT_FALSE(animation.step(10000));
    cache.add(picture(202));
    state.shownId = 202;
    // 202 is cached but has a single frame, so there is nothing to switch to.
    EXPECT_FALSE(animation.step(10000));
    EXPECT_EQ(rec.count(), 0u);
}

TEST(CursorAnimation, TheTimerThreadAnimatesUntilStopped) {
    PictureCache cache;
    CursorShowState state;
    Recorder rec;
    CursorAnimation animation(cache, state, [&](const CursorFrame& f) { rec(f); });
    // Both delays of 1 (10 ms) are below the 20 ms floor, so frames switch about every 20 ms.
    cache.add(picture(210, {1, 1}));
    state.shownId = 210;
    state.visible = true;
    animation.restart(Vesp_GetTime());
    ASSERT_TRUE(animation.start());
    // The wait's result is not checked here; the count check after stop catches a timer that never
    // fired.
    testsupport::waitUntil([&] { return rec.count() >= 4; });
    animation.stop();
    const size_t after = rec.count();
    ASSERT_GE(after, 4u);
    std::lock_guard g(rec.lock);
    // Frames alternate 1, 0, 1, 0 ...
    for (size_t i = 1; i < rec.shown.size(); ++i)
        EXPECT_NE(rec.shown[i].second, rec.shown[i - 1].second);
    // Waiting past another 20 ms period shows the thread ended at stop: no frame arrives after it.
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_EQ(rec.shown.size(), after);
}

} // namespace
