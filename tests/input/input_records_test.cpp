/*
 * Checks the exact bytes the input module builds for the game machine: device records per channel,
 * fixed keyboard, mouse, gamepad and remote records, channel reports, HID report batches and their
 * reader, UTF-8 splitting and key usage mapping. Expected values are written out by hand with
 * `bytes` and `concat`, and whole vectors are compared, so a change in any field's order or width
 * fails a test. KeyboardState and MouseState keep state between calls, so the order of steps in
 * their tests is part of what is checked.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "input/input_records.h"
#include "input/keyboard_report.h"
#include "input/mouse_report.h"

using namespace nimbo::input;

namespace {

// Each int is narrowed to uint8_t, so character literals and hex bytes can share one list; a value
// outside 0..255 would wrap modulo 256.
std::vector<uint8_t> bytes(std::initializer_list<int> list) {
    std::vector<uint8_t> out;
    for (int b : list)
        out.push_back(static_cast<uint8_t>(b));
    return out;
}

// `a` is taken by value, so the caller's vector is left unchanged; the span parameter also accepts
// a vector, which lets calls nest.
std::vector<uint8_t> concat(std::vector<uint8_t> a, std::span<const uint8_t> b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Shared tail of every channel's device record: the expected record is header, then name part,
// then these 22 bytes.
const std::vector<uint8_t> kShape = bytes({0xA1, 0x01, 0x15, 0x00, 0x26, 0xFF, 0x00, 0x75, 0x08, 0x96, 0x00,
                                           0x80, 0x81, 0x02, 0x75, 0x08, 0x96, 0x00, 0x80, 0x91, 0x02, 0xC0});

} // namespace

// The device records exactly as the game machine receives them: header, then a
// descriptor naming the channel in a long item (the "IM" item declaring 5 bytes).
TEST(ChannelRecords, DeviceRecordsByteForByte) {
    // The length is written out by hand as a check on the tables themselves: for Live, 14 header
    // bytes + 17 name bytes + 22 shape bytes = 53.
    struct Case {
        Channel channel;
        std::vector<uint8_t> header;
        std::vector<uint8_t> namePart;
        size_t length;
    } cases[] = {
        {Channel::Live, bytes({1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0xb6, 0x27, 0}),
         bytes({0x06, 0x11, 0xff, 0x0a, 0x3a, 0x12, 0xfe, 0x08, 0xff, 'L', 'i', 'v', 'e', 'G', 'a', 'm', 'e'}), 53},
        {Channel::Im, bytes({1, 0, 0, 0, 1, 1, 0xa5, 0x5a, 1, 0, 0, 0xb2, 0x21, 0}),
         bytes({0x06, 0x11, 0xff, 0x0a, 0x3a, 0x12, 0xfe, 0x05, 0xff, 'I', 'M'}), 47},
        {Channel::Mouse, bytes({1, 0, 0, 0, 1, 2, 0, 0, 1, 0, 0, 0xb9, 0x24, 0}),
         bytes({0x06, 0x11, 0xff, 0x0a, 0x3a, 0x12, 0xfe, 0x05, 0xff, 'M', 'O', 'U', 'S', 'E'}), 50},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(channelName(c.channel)));
        std::vector<uint8_t> expected = concat(concat(c.header, c.namePart), kShape);
        EXPECT_EQ(customDeviceRecord(c.channel), expected);
        EXPECT_EQ(expected.size(), c.length);
    }
    // The order in which channels are plugged is fixed, not just the set of channels.
    EXPECT_EQ(kChannelPlugOrder, (std::array{Channel::Live, Channel::Im, Channel::Mouse}));
}

TEST(InputRecordLayouts, FixedRecords) {
    // The 8-byte report is copied unchanged after a 4-byte prefix {0x01, 0, 0, 0xff}, which gives
    // 12 bytes.
    KeyboardReport report{0x22, 0x02, 0x04, 0, 0, 0, 0, 0x1D};
    auto keyboard = keyboardRecord(report);
    EXPECT_EQ(std::vector<uint8_t>(keyboard.begin(), keyboard.end()),
              bytes({0x01, 0, 0, 0xff, 0x22, 0x02, 0x04, 0, 0, 0, 0, 0x1D}));
    // Both 16-bit positions are little-endian: 4096 becomes 0x00, 0x10 and 0x0102 becomes 0x02,
    // 0x01, with a zero byte after the buttons and another after the wheel.
    auto wheel = wheelMouseRecord(0x05, 4096, 0x0102, 0xFF);
    EXPECT_EQ(std::vector<uint8_t>(wheel.begin(), wheel.end()),
              bytes({0x02, 0, 0, 0xff, 0x05, 0, 0x00, 0x10, 0x02, 0x01, 0xFF, 0}));
    // The argument goes into byte 4, followed by six axis bytes of 127.
    auto pad = neutralGamepadRecord(3);
    EXPECT_EQ(std::vector<uint8_t>(pad.begin(), pad.end()),
              bytes({0x07, 0, 0, 0xff, 3, 127, 127, 127, 127, 127, 127, 8, 0, 0, 0, 0}));
    // `true` becomes 1 in byte 0 and the key goes into byte 4 of an 8-byte record.
    auto rc = remoteKeyRecord(true, 0x99);
    EXPECT_EQ(std::vector<uint8_t>(rc.begin(), rc.end()), bytes({1, 0, 0, 0, 0x99, 0, 0, 0}));
}

TEST(ChannelReports, MouseAndLiveGameLayouts) {
    // Fields are buttons, x, y, relX, relY, wheel; x and y are 16-bit little-endian, and relX -5
    // is stored as the two's-complement byte 0xFB. The decode must give back the same struct.
    MouseChannelReport m{0x03, 4096, 17, -5, 127, 0xFF};
    auto encoded = encodeMouseChannelReport(m);
    EXPECT_EQ(std::vector<uint8_t>(encoded.begin(), encoded.end()), bytes({0x03, 0x00, 0x10, 17, 0, 0xFB, 127, 0xFF}));
    EXPECT_EQ(decodeMouseChannelReport(encoded), m);

    // With no text, all 7 bytes are zero; with text, byte 0 becomes 1, byte 5 holds the text
    // length (8 here) and the text bytes follow.
    EXPECT_EQ(liveGameReport(""), bytes({0, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(liveGameReport("rtmp://a"),
              concat(bytes({1, 0, 0, 0, 0, 8, 0}),
                     std::span<const uint8_t>(reinterpret_cast<const uint8_t*>("rtmp://a"), 8)));
}

// 255 is the largest report whose length fits in the batch's single length byte.
TEST(HidReportBatches, OneReportWithItsOneByteLength) {
    std::vector<uint8_t> report(255, 0xAB);
    auto batch = hidReportBatch(kImChannel, report);
    ASSERT_TRUE(batch);
    // 10 header bytes: a 4-byte count of 1, the 4-byte handle, the length byte 0xFF and a zero
    // byte, so 10 + 255 = 265.
    ASSERT_EQ(batch->size(), 255u + 10);
    EXPECT_EQ(std::vector<uint8_t>(batch->begin(), batch->begin() + 10),
              bytes({1, 0, 0, 0, 0x01, 0, 0, 0xb2, 0xFF, 0}));
    auto read = readHidReportBatch(*batch);
    ASSERT_TRUE(read);
    ASSERT_EQ(read->size(), 1u);
    EXPECT_EQ((*read)[0].handle, kImChannel);
    EXPECT_EQ((*read)[0].bytes, report);
    // 256 bytes cannot be described by one byte: refused rather than sent as length 0.
    EXPECT_FALSE(hidReportBatch(kImChannel, std::vector<uint8_t>(256, 1)));
    // The result is kept to one byte: 18 + 2 = 20, while 265 + 2 = 267 wraps to 267 & 0xFF = 11.
    EXPECT_EQ(batchRecordLength(18), 20u);
    EXPECT_EQ(batchRecordLength(265), (265u + 2) & 0xFF);
}

TEST(HidReportBatches, ReaderRefusesBatchesThatRunPastTheirBytes) {
    struct Case {
        const char* name;
        std::vector<uint8_t> batch;
    } cases[] = {
        {"short count", bytes({1, 0, 0})},
        {"count without report", bytes({1, 0, 0, 0})},
        {"length past end", bytes({1, 0, 0, 0, 1, 0, 0, 0xb9, 9, 0, 1, 2})},
        {"huge count", bytes({0xff, 0xff, 0xff, 0xff, 1, 0, 0, 0xb9, 0, 0})},
        {"trailing bytes", bytes({1, 0, 0, 0, 1, 0, 0, 0xb9, 1, 0, 7, 8})},
    };
    // Each case is cut or padded so the declared count or length disagrees with the bytes present;
    // "trailing bytes" declares one byte of data but carries two.
    for (const Case& c : cases)
        EXPECT_FALSE(readHidReportBatch(c.batch)) << c.name;
    // A count of zero with nothing after it is a valid empty batch.
    EXPECT_TRUE(readHidReportBatch(bytes({0, 0, 0, 0})));
}

TEST(Utf8Split, PiecesEndOnWholeCharacters) {
    std::string text;
    for (int i = 0; i < 100; ++i)
        text += "\xe4\xb8\xad"; // 300 bytes of three-byte characters
    // 255 is a multiple of 3, so the first piece holds exactly 85 characters and the remaining 15
    // characters make 45 bytes.
    auto pieces = splitUtf8(text, 255);
    ASSERT_EQ(pieces.size(), 2u);
    EXPECT_EQ(pieces[0].size(), 255u);
    EXPECT_EQ(pieces[1].size(), 45u);
    std::string joined(pieces[0]);
    joined += pieces[1];
    EXPECT_EQ(joined, text);
    // With a limit of 2, "a" plus a 3-byte character cannot fit, so "a" ends the first piece.
    auto odd = splitUtf8("a\xe4\xb8\xad", 2);
    ASSERT_EQ(odd.size(), 2u);
    EXPECT_EQ(odd[0], "a");
    EXPECT_EQ(odd[1], "\xe4\xb8\xad"); // a character longer than the limit is not broken
    EXPECT_TRUE(splitUtf8("", 255).empty());
}

// One row of the mapping: the physical usage, the Num Lock state and the usage expected to be
// sent, where 0x00 means nothing is sent.
struct UsageCase {
    uint16_t physical;
    bool numLock;
    uint8_t sent;
};

// 0x58 gives 0x28 whatever the Num Lock state; with Num Lock on, 0x59, 0x61 and 0x62 become 0x1E,
// 0x26 and 0x27 while 0x63 passes unchanged; with it off, the same range maps to 0x4D..0x4C. Rows
// such as 0x32, 0x5D, 0x66, 0x74 and 0xE8 give 0x00.
TEST(KeyUsages, TableWithKeypadAndNumLockRules) {
    const UsageCase cases[] = {
        {0x04, false, 0x04}, {0x1D, true, 0x1D},  {0x27, false, 0x27}, {0x28, false, 0x28}, {0x2C, true, 0x2C},
        {0x31, false, 0x31}, {0x32, false, 0x00}, {0x38, false, 0x38}, {0x39, false, 0x39}, {0x45, false, 0x45},
        {0x53, false, 0x53}, {0x54, true, 0x54},  {0x57, false, 0x57}, {0x58, true, 0x28},  {0x58, false, 0x28},
        {0x59, true, 0x1E},  {0x61, true, 0x26},  {0x62, true, 0x27},  {0x63, true, 0x63},  {0x59, false, 0x4D},
        {0x5A, false, 0x51}, {0x5B, false, 0x4E}, {0x5C, false, 0x50}, {0x5D, false, 0x00}, {0x5E, false, 0x4F},
        {0x5F, false, 0x4A}, {0x60, false, 0x52}, {0x61, false, 0x4B}, {0x62, false, 0x49}, {0x63, false, 0x4C},
        {0x64, false, 0x64}, {0x65, false, 0x65}, {0x66, false, 0x00}, {0x68, false, 0x68}, {0x73, false, 0x73},
        {0x74, false, 0x00}, {0xE0, false, 0xE0}, {0xE7, false, 0xE7}, {0xE8, false, 0x00}, {0x00, false, 0x00},
    };
    for (const UsageCase& c : cases)
        EXPECT_EQ(sentUsage(c.physical, c.numLock), c.sent)
            << std::hex << "usage 0x" << c.physical << " num lock " << c.numLock;
}

TEST(KeyboardReports, ModifiersAndSlots) {
    KeyboardState k;
    k.press(0xE5); // Right Shift
    // Byte 0 is a modifier bitmask: 0xE5 sets 0x20 and 0xE1 sets 0x02, so both together give 0x22.
    EXPECT_EQ(k.report()[0], 0x20);
    k.press(0xE1); // and Left Shift
    EXPECT_EQ(k.report()[0], 0x22);
    k.release(0xE1); // left released first: only its bit goes
    EXPECT_EQ(k.report()[0], 0x20);
    k.release(0xE5);
    k.press(0xE7); // Right GUI travels as Left GUI
    EXPECT_EQ(k.report()[0], 0x08);
    k.release(0xE7);
    EXPECT_EQ(k.report()[0], 0x00);

    // Seven presses, 0x04 to 0x0A, against six slots in bytes 2..7.
    for (uint8_t usage = 0x04; usage < 0x04 + 7; ++usage)
        k.press(usage);
    EXPECT_EQ(k.report(), (KeyboardReport{0, 0, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09})); // seventh not recorded
    // Releasing a key zeroes its slot in place; the other keys do not shift.
    k.release(0x06);
    EXPECT_EQ(k.report(), (KeyboardReport{0, 0, 0x04, 0x05, 0x00, 0x07, 0x08, 0x09}));
    k.press(0x05); // a repeat does not take a second slot
    // 0x0A was dropped earlier and left no trace, so pressing it now fills the first free slot,
    // the one 0x06 left.
    k.press(0x0A);
    EXPECT_EQ(k.report(), (KeyboardReport{0, 0, 0x04, 0x05, 0x0A, 0x07, 0x08, 0x09}));
    // Lock bits go into byte 1: Num Lock | Caps Lock gives 0x03. clear() also resets them.
    k.setLocks(kNumLockBit | kCapsLockBit);
    EXPECT_EQ(k.report()[1], 0x03);
    k.clear();
    EXPECT_EQ(k.report(), KeyboardReport{});
}

TEST(AbsolutePositions, ScaledClampedAndSafeWithoutSize) {
    struct Case {
        int coordinate, size;
        uint16_t expected;
    } cases[] = {{0, 800, 0},      {800, 800, 4096}, {400, 800, 2048}, {-20, 800, 0},
                 {900, 800, 4096}, {5, 0, 0},        {5, -3, 0},       {1, 3, 1365}};
    // The position is scaled to 0..4096 and truncated: 1 of 3 gives 4096 / 3 = 1365. Values below
    // 0 or above the size are clamped, and a size of 0 or less gives 0 instead of dividing.
    for (const Case& c : cases)
        EXPECT_EQ(absolutePosition(c.coordinate, c.size), c.expected) << c.coordinate << "/" << c.size;
}

// Times are in microseconds. Motion inside a 5000-unit interval is held back, but any button or
// wheel change is sent at once.
TEST(MouseReports, ButtonsAndWheelAtOnceMotionThrottled) {
    MouseState m;
    MouseEvent move{.dx = 3, .dy = -2, .x = 100, .y = 50, .width = 200, .height = 100};
    auto first = m.handle(move, 1'000'000);
    ASSERT_TRUE(first); // the first event opens the interval
    // 100 of 200 and 50 of 100 both scale to 2048.
    EXPECT_EQ(*first, (MouseChannelReport{0, 2048, 2048, 3, -2, 0}));
    EXPECT_FALSE(m.handle(move, 1'001'000)); // motion within 5 ms is summed
    EXPECT_FALSE(m.handle(move, 1'004'999));
    auto timed = m.handle(move, 1'005'000);
    ASSERT_TRUE(timed);
    // The held-back events at 1,001,000 and 1,004,999 and this one at 1,005,000 add up: 3 × 3 = 9
    // and 3 × -2 = -6.
    EXPECT_EQ(timed->relX, 9);
    EXPECT_EQ(timed->relY, -6);

    MouseEvent left{.pressed = uint8_t(MouseButton::Left), .x = 0, .y = 0, .width = 200, .height = 100};
    auto down = m.handle(left, 1'006'000); // within the interval, but a change
    ASSERT_TRUE(down);
    EXPECT_EQ(down->buttons, 0x01);
    // From the results, Left is 0x01 and Right | Middle is 0x06, so one event can release one
    // button and press two.
    MouseEvent both{.pressed = uint8_t(MouseButton::Right) | uint8_t(MouseButton::Middle),
                    .released = uint8_t(MouseButton::Left),
                    .width = 200,
                    .height = 100};
    auto changed = m.handle(both, 1'006'500); // every button change of one event
    ASSERT_TRUE(changed);
    EXPECT_EQ(changed->buttons, 0x06);

    auto up = m.handle(MouseEvent{.wheel = 2, .width = 200, .height = 100}, 1'007'000);
    ASSERT_TRUE(up);
    EXPECT_EQ(up->wheel, 1);
    auto downWheel = m.handle(MouseEvent{.wheel = -1, .width = 200, .height = 100}, 1'007'100);
    ASSERT_TRUE(downWheel);
    EXPECT_EQ(downWheel->wheel, 0xFF);
    auto bigDown = m.handle(MouseEvent{.wheel = -240, .width = 200, .height = 100}, 1'007'200);
    ASSERT_TRUE(bigDown);
    // The wheel is limited to one step per report: +2 gives 1, and both -1 and -240 give 0xFF.
    EXPECT_EQ(bigDown->wheel, 0xFF);
    m.clear();
    EXPECT_EQ(m.buttons(), 0);
}

TEST(MouseReports, SummedMotionClampedToOneSignedByteAndTheRestCarried) {
    MouseState m;
    // This empty event opens the interval at time 0, so the events at 1000 that follow are summed
    // rather than sent.
    ASSERT_TRUE(m.handle(MouseEvent{.width = 10, .height = 10}, 0));
    for (int i = 0; i < 10; ++i)
        EXPECT_FALSE(m.handle(MouseEvent{.dx = 100, .dy = -100, .width = 10, .height = 10}, 1000));
    m.addMotion(5, -3); // the device's own motion, summed the same way
    // 1005 and -1003 go out 127 at a time, the rest in the last report.
    std::vector<std::pair<int, int>> sent;
    // Each report, 6000 units apart, carries at most ±127. The bound of 8 stops the loop if
    // pending motion never drains.
    for (int64_t at = 6000; m.motionPending(); at += 6000) {
        auto report = m.handle(MouseEvent{.width = 10, .height = 10}, at);
        ASSERT_TRUE(report);
        sent.emplace_back(report->relX, report->relY);
        ASSERT_LE(sent.size(), 8u);
    }
    std::vector<std::pair<int, int>> expected(7, {127, -127});
    // 7 × 127 = 889, which leaves 1005 - 889 = 116 and -(1003 - 889) = -114 for the eighth report.
    expected.emplace_back(1005 - 7 * 127, -(1003 - 7 * 127));
    EXPECT_EQ(sent, expected);
    // Once the interval has passed, a report is still sent even when no motion is pending.
    auto next = m.handle(MouseEvent{.width = 10, .height = 10}, 60000);
    ASSERT_TRUE(next);
    EXPECT_EQ(std::make_pair(int(next->relX), int(next->relY)), std::make_pair(0, 0));
}
