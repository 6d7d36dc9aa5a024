// Reassembly of numbered picture packets and the client's messages, read back with
// the stand-in server's own codec.
#include <gtest/gtest.h>

#include "cloud_codec.h"
#include "corvane/cursor/cursor_messages.h"

namespace {

using namespace cursorchan;

// Each byte is i * 7 + i / 251, cut to eight bits. The i / 251 term makes bytes 256 apart differ,
// so a packet stored at the wrong offset fails the byte comparison.
std::vector<uint8_t> kData = [] {
    std::vector<uint8_t> v(20480);
    for (size_t i = 0; i < v.size(); ++i)
        v[i] = uint8_t(i * 7 + i / 251);
    return v;
}();

// Builds packet `number` as a slice of kData starting at number * packetSize. Only the last packet
// is shorter: for size 1000, packetSize 400 and last 2, packet 2 starts at 800 and carries 200
// bytes.
PicturePacket packet(uint16_t id, uint16_t size, uint16_t packetSize, uint8_t number, uint8_t last) {
    const uint32_t offset = uint32_t(number) * packetSize;
    const uint32_t length = number == last ? size - uint32_t(last) * packetSize : packetSize;
    return {id, size, packetSize, number, last, kData.data() + offset, uint16_t(length)};
}

TEST(PictureAssembly, LastPacketCarriesTheRemainderAtItsOffset) {
    struct Case {
        uint16_t size, packetSize;
        uint8_t last;
        uint16_t lastLength;
    };
    // The first case leaves a short tail, the second fills its last packet exactly, and the third
    // spans all 20480 bytes of kData in twenty packets.
    for (Case c : {Case{1000, 400, 2, 200}, Case{800, 400, 1, 400}, Case{20480, 1024, 19, 1024}}) {
        PictureAssembly a;
        // Packets arrive last to first, so each must be placed by its number, not by the order it
        // came in.
        for (int n = c.last; n >= 0; --n) {
            auto p = packet(9, c.size, c.packetSize, uint8_t(n), c.last);
            if (n == c.last) {
                EXPECT_EQ(p.dataLength, c.lastLength);
            }
            ASSERT_EQ(a.add(p, 100), PictureAssembly::Result::Stored) << c.size << " " << n;
        }
        EXPECT_TRUE(a.complete());
        EXPECT_EQ(a.expected(), c.last + 1);
        // The reassembled picture must equal the first `size` bytes of kData.
        EXPECT_TRUE(std::equal(kData.begin(), kData.begin() + c.size, a.data()));
    }
}

TEST(PictureAssembly, MissingNumbersDuplicatesAndANewIdStartingAfresh) {
    PictureAssembly a;
    // Packet 3 of 0..9 opens picture 5, and its arrival time becomes the start time. missing()
    // then lists every number up to last that is not yet stored.
    ASSERT_EQ(a.add(packet(5, 1000, 100, 3, 9), 40), PictureAssembly::Result::Stored);
    EXPECT_EQ(a.startTime(), 40);
    EXPECT_EQ(a.missing(), (std::vector<uint8_t>{0, 1, 2, 4, 5, 6, 7, 8, 9}));
    // The same number again is reported as a duplicate rather than stored twice.
    EXPECT_EQ(a.add(packet(5, 1000, 100, 3, 9), 50), PictureAssembly::Result::Duplicate);
    // All numbers but 9 arrive, so the picture stays incomplete with only 9 missing.
    for (uint8_t n : {0, 1, 2, 4, 5, 6, 7, 8})
        a.add(packet(5, 1000, 100, n, 9), 60);
    EXPECT_FALSE(a.complete());
    EXPECT_EQ(a.missing(), (std::vector<uint8_t>{9}));
    // Another id replaces the incomplete picture.
    ASSERT_EQ(a.add(packet(6, 300, 100, 1, 2), 70), PictureAssembly::Result::Stored);
    EXPECT_EQ(a.id(), 6);
    EXPECT_EQ(a.startTime(), 70);
    EXPECT_EQ(a.missing(), (std::vector<uint8_t>{0, 2}));
    // After clear() nothing counts as received, so every number is missing.
    a.clear();
    EXPECT_FALSE(a.complete());
    EXPECT_TRUE(a.allMissing());
}

TEST(PictureAssembly, RefusesPacketsThatCannotBePlaced) {
    struct Case {
        const char* name;
        PicturePacket p;
    };
    auto withLength = [](PicturePacket p, uint16_t n) {
        p.dataLength = n;
        return p;
    };
    // Each case breaks one rule. For data_past_picture, packet 3 starts at 3 * 100 = 300, beyond a
    // 250-byte picture.
    const Case cases[] = {
        {"larger_than_buffer", {1, 20481, 1000, 0, 20, kData.data(), 1000}},
        {"packet_size_zero", {1, 100, 0, 0, 0, kData.data(), 100}},
        {"last_number_255", {1, 2000, 1, 0, 255, kData.data(), 1}},
        {"number_above_last", {1, 300, 100, 3, 2, kData.data(), 100}},
        {"data_shorter_than_descriptor", withLength(packet(1, 300, 100, 0, 2), 99)},
        {"data_longer_last_packet", withLength(packet(1, 250, 100, 2, 2), 100)},
        // The last packet's offset lies past the picture's end.
        {"data_past_picture", {1, 250, 100, 3, 3, kData.data(), 0}},
        {"picture_size_zero", {1, 0, 100, 0, 0, kData.data(), 0}},
    };
    for (const Case& c : cases) {
        PictureAssembly a;
        EXPECT_EQ(a.add(c.p, 1), PictureAssembly::Result::Refused) << c.name;
        // A refused packet must not open a picture.
        EXPECT_FALSE(a.started()) << c.name;
    }
    // A packet of the same picture that disagrees on its layout is refused too.
    PictureAssembly a;
    ASSERT_EQ(a.add(packet(1, 300, 100, 0, 2), 1), PictureAssembly::Result::Stored);
    // Same id 1 but a different size and last number than the stored packet 0.
    EXPECT_EQ(a.add(packet(1, 400, 100, 1, 3), 1), PictureAssembly::Result::Refused);
    // Same id and size, but packet size 150 disagrees with the 100 already stored.
    EXPECT_EQ(a.add(packet(1, 300, 150, 1, 1), 1), PictureAssembly::Result::Refused);
}

TEST(CursorFrames, FrameLongerThanTheReceiveAreaIsInvalid) {
    std::vector<uint8_t> header = {0x37, 0x13, 0x01, 0, 0, 0x41, 0xF9, 0, 0, 0, 0}; // PktLen 16889: 16896 bytes
    size_t length = 0;
    // Eleven header bytes of a far longer frame that still fits is Incomplete, not Invalid.
    EXPECT_EQ(checkFrame(header.data(), header.size(), &length), FrameCheck::Incomplete);
    header[6] = 0xFA; // one byte more than the area
    EXPECT_EQ(checkFrame(header.data(), header.size(), &length), FrameCheck::Invalid);
    // Changing only the first byte makes the header Invalid.
    header = {0x36, 0x13, 0x01, 0, 0, 0, 4, 0, 0, 0, 0};
    EXPECT_EQ(checkFrame(header.data(), header.size(), &length), FrameCheck::Invalid);
    // Changing only the third byte makes it Invalid as well.
    header = {0x37, 0x13, 0x02, 0, 0, 0, 4, 0, 0, 0, 0};
    EXPECT_EQ(checkFrame(header.data(), header.size(), &length), FrameCheck::Invalid);
    // A length field of 4 gives a total of 4 + 7 = 11 bytes, which is exactly the bytes held, so
    // the frame is Complete.
    header = {0x37, 0x13, 0x01, 0, 0, 0, 4, 0, 0, 0, 0};
    ASSERT_EQ(checkFrame(header.data(), header.size(), &length), FrameCheck::Complete);
    EXPECT_EQ(length, 11u);
}

struct Read {
    fakecloud::Request request;
    std::vector<fakecloud::Descriptor> cipher;
};

// On a failed decode it records the failure and returns an empty Read. The later ASSERTs on sizes
// and tags then fail instead of reading nothing.
Read readBack(const uint8_t* frame, uint32_t length) {
    Read r;
    auto request = fakecloud::readRequest(fakecloud::Bytes(frame, frame + length), 0x37);
    EXPECT_TRUE(request);
    if (!request)
        return r;
    r.request = *request;
    EXPECT_TRUE(fakecloud::parseDescriptors(request->frame.cipher, r.cipher));
    return r;
}

TEST(CursorFrames, ClientMessagesCarryTheKeysAndTheirDescriptors) {
    ClientKeys keys{{1, 2, 3, 4, 5, 6, 7, 8}, {9, 10, 11, 12}};
    uint8_t out[512];
    // The apply body holds only its message id. The two keys travel as cipher descriptors with
    // tags 1 and 4.
    uint32_t n = makeApply(nullptr, keys, out, sizeof out);
    Read apply = readBack(out, n);
    EXPECT_EQ(apply.request.msgId, 0xB1);
    EXPECT_EQ(apply.request.body.size(), 1u);
    ASSERT_NE(fakecloud::findTag(apply.cipher, 1), nullptr);
    EXPECT_EQ(fakecloud::findTag(apply.cipher, 1)->value, (fakecloud::Bytes{1, 2, 3, 4, 5, 6, 7, 8}));
    ASSERT_NE(fakecloud::findTag(apply.cipher, 4), nullptr);
    EXPECT_EQ(fakecloud::findTag(apply.cipher, 4)->value, (fakecloud::Bytes{9, 10, 11, 12}));

    // Six ids are given but only five are kept. Each id is two bytes, big-endian: 300 becomes 01
    // 2C and -2 becomes FF FE.
    n = makeCacheList(nullptr, keys, {300, -2, 7, 8, 9, 10}, out, sizeof out);
    Read list = readBack(out, n);
    EXPECT_EQ(list.request.msgId, 0xB4);
    ASSERT_EQ(list.request.body.size(), 6u); // MsgID and at most five ids
    EXPECT_EQ(list.request.body[1].value, (fakecloud::Bytes{0x01, 0x2C}));
    EXPECT_EQ(list.request.body[2].value, (fakecloud::Bytes{0xFF, 0xFE}));

    // The picture id goes under tag 0xB1 as two bytes, and the missing numbers go under tag 0xB2
    // as one byte each.
    n = makeRepeat(nullptr, keys, 0x1234, {0, 2, 5}, out, sizeof out);
    Read repeat = readBack(out, n);
    ASSERT_EQ(repeat.request.body.size(), 3u);
    EXPECT_EQ(repeat.request.body[1].tag, 0xB1);
    EXPECT_EQ(repeat.request.body[1].value, (fakecloud::Bytes{0x12, 0x34}));
    EXPECT_EQ(repeat.request.body[2].tag, 0xB2);
    EXPECT_EQ(repeat.request.body[2].value, (fakecloud::Bytes{0, 2, 5}));
    // With no missing numbers the 0xB2 entry is left out, leaving the message id and the picture
    // id.
    n = makeRepeat(nullptr, keys, 0x1234, {}, out, sizeof out);
    EXPECT_EQ(readBack(out, n).request.body.size(), 2u);
}

} // namespace
