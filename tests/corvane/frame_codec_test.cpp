/*
 * Checks the frame codec shared by the center, edge and stream channels: the CRC, whole frames
 * built byte for byte from a cipher part and a body, and the parsers that take them apart again.
 * As the expected bytes show, a frame is a protocol byte, 0x13, a version byte, a 32-bit
 * big-endian PktLen, then a 32-bit CipherLen, the cipher part and the body; PktLen counts
 * everything after itself. Both parts are runs of descriptors, each a tag byte, a 16-bit length
 * and that many value bytes. Refusal cases parse exactly sized heap copies, so a sanitizer reports
 * any read past the input.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "corvane/access/center_codec.h"
#include "corvane/core/cipher_codec.h"
#include "corvane/core/cloud_instance.h"
#include "corvane/core/crc32.h"
#include "corvane/core/field_codec.h"
#include "corvane/core/frame_codec.h"
#include "test_bytes.h"

using corvanetest::bytes;
using corvanetest::hex;

namespace {

// The same nine digits go through both CRC entry points, which must agree, and through the MAC
// helper, which must store the value high byte first.
TEST(Crc32, CheckValueAndEmptyInput) {
    const char* digits = "123456789";
    EXPECT_EQ(Crypt_Crc32(reinterpret_cast<const uint8_t*>(digits), 9), 0x0376E6E7u);
    EXPECT_EQ(Crypt_Crc32(nullptr, 0), 0xFFFFFFFFu);
    EXPECT_EQ(Cloud_Crc32(reinterpret_cast<const uint8_t*>(digits), 9), 0x0376E6E7u);
    uint8_t mac[4];
    Common_MakeCrcMac(reinterpret_cast<const uint8_t*>(digits), 9, mac);
    EXPECT_EQ(hex(mac, 4), "03 76 E6 E7");
}

// One table row: the frame's protocol byte, how to fill the cipher fields and the body, and the
// whole frame expected in hex.
struct EncodeCase {
    const char* name;
    uint8_t protocol;
    std::function<void(CorvaneCipherFields&)> cipher;
    int cipherMsgId; // tag 7 appended when >= 0
    std::function<void(CorvaneWriter&)> body;
    const char* frame;
};

// Everything zeroed, so only the fields a case sets are written, and the memcmp checks on arrays a
// case never set compare zeros with zeros.
CorvaneCipherFields noCipher() {
    CorvaneCipherFields f;
    std::memset(&f, 0, sizeof f);
    return f;
}

// In each frame PktLen is 4 for the CipherLen field plus both parts; for example, the edge
// heartbeat gives 0x1F = 4 + 22 + 5, where its cipher part of 0x16 = 22 bytes is two 11-byte
// descriptors.
const EncodeCase kEncodeCases[] = {
    {"bare request, no cipher part", CORVANE_PROTOCOL_CENTER, [](CorvaneCipherFields&) {}, -1,
     [](CorvaneWriter& w) { Common_Make_MsgIDDescriptor(nullptr, 0x0001, &w); },
     "33 13 01 00 00 00 09 00 00 00 00  01 00 02 00 01"},
    {"edge heartbeat: session id and counter", CORVANE_PROTOCOL_EDGE,
     [](CorvaneCipherFields& c) {
         c.hasSessionId = 1;
         const uint8_t id[8] = {1, 2, 3, 4, 5, 6, 7, 8};
         std::memcpy(c.sessionId, id, 8);
         c.hasCounterCheck = 1;
         // The counter goes out as 00 00 00 05 followed by four zero bytes, as the expected frame
         // shows.
         c.counterCheck.counter = 5;
     },
     -1, [](CorvaneWriter& w) { Common_Make_MsgIDDescriptor(nullptr, 0x0003, &w); },
     "34 13 01 00 00 00 1F 00 00 00 16  01 00 08 01 02 03 04 05 06 07 08  06 00 08 00 00 00 05 00 00 00 00"
     "  01 00 02 00 03"},
    {"access challenge: CRC MAC and cipher MsgID", CORVANE_PROTOCOL_CENTER,
     [](CorvaneCipherFields& c) {
         // These bytes must equal what the body lambda below writes, since the MAC is a CRC over
         // the body; if the two differ, the expected MAC bytes no longer match.
         const auto body = bytes("01 00 02 00 01  24 00 04 00 00 00 00");
         c.hasMac = 1;
         Common_MakeCrcMac(body.data(), static_cast<uint32_t>(body.size()), c.mac);
     },
     0x0001,
     [](CorvaneWriter& w) {
         Common_Make_MsgIDDescriptor(nullptr, 0x0001, &w);
         const uint8_t zero[4] = {};
         Common_WriteDescriptor(nullptr, &w, 0x24, zero, 4);
     },
     "33 13 01 00 00 00 1C 00 00 00 0C  02 00 04 81 67 FA CB  07 00 02 00 01"
     "  01 00 02 00 01  24 00 04 00 00 00 00"},
    {"stream channel: session id and MAC session key, u8/u16/u32 fields", CORVANE_PROTOCOL_AVPLAY,
     [](CorvaneCipherFields& c) {
         c.hasSessionId = 1;
         std::memset(c.sessionId, 0xAB, 8);
         c.hasMacSessionKey = 1;
         const uint8_t key[4] = {0xDE, 0xAD, 0xBE, 0xEF};
         std::memcpy(c.macSessionKey, key, 4);
     },
     -1,
     [](CorvaneWriter& w) {
         Common_Make_MsgIDDescriptor(nullptr, 0x00A2, &w);
         // The mark lets Common_EndDescriptor fill in the length afterwards: 1 + 2 + 4 = 7, the 00
         // 07 in the expected bytes.
         uint32_t mark = Common_BeginDescriptor(&w, 0x40);
         Common_WriteU8(nullptr, &w, "Action ", 1);
         Common_WriteU16(nullptr, &w, "Port ", 0x1F90);
         Common_WriteU32(nullptr, &w, "Ip ", 0x7F000001);
         Common_EndDescriptor(&w, mark);
     },
     "35 13 01 00 00 00 25 00 00 00 12  01 00 08 AB AB AB AB AB AB AB AB  04 00 04 DE AD BE EF"
     "  01 00 02 00 A2  40 00 07 01 1F 90 7F 00 00 01"},
};

// gtest calls this to name a failing row by its description rather than dumping the struct's
// bytes.
void PrintTo(const EncodeCase& c, std::ostream* os) { *os << c.name; }

class EncodeTable : public testing::TestWithParam<EncodeCase> {};

// One encode then decode per row: the frame must match byte for byte, and each part parsed back
// must equal what was built.
TEST_P(EncodeTable, EncodesByteForByteAndDecodesBack) {
    const EncodeCase& c = GetParam();
    CorvaneCipherFields in = noCipher();
    c.cipher(in);

    uint8_t cipher[512];
    CorvaneWriter cw = Common_Writer(cipher, sizeof cipher);
    Common_MakeCipherMsg(nullptr, &in, &cw);
    if (c.cipherMsgId >= 0)
        Common_Make_CipherMsgIDDescriptor(nullptr, static_cast<uint16_t>(c.cipherMsgId), &cw);
    ASSERT_FALSE(cw.overflow);

    uint8_t body[512];
    CorvaneWriter bw = Common_Writer(body, sizeof body);
    c.body(bw);
    ASSERT_FALSE(bw.overflow);

    uint8_t frame[1024];
    uint32_t n = Common_MakePkt(nullptr, c.protocol, cipher, cw.position, body, bw.position, frame, sizeof frame);
    EXPECT_EQ(hex(frame, n), hex(bytes(c.frame)));

    CorvaneFrameView view{};
    // Starts nonzero, so the check below shows the parser cleared it for a complete frame.
    uint32_t incomplete = 7;
    ASSERT_EQ(Common_ParseFrame(nullptr, c.protocol, frame, n, &view, &incomplete), 0);
    EXPECT_EQ(incomplete, 0u);
    EXPECT_EQ(view.header.version, CORVANE_FRAME_VERSION);
    // The 7 header bytes that PktLen leaves out; 9 + 7 = 16 for the bare request.
    EXPECT_EQ(view.header.pktLen + 7, n);
    EXPECT_EQ(hex(view.cipher, view.cipherLen), hex(cipher, cw.position));
    EXPECT_EQ(hex(view.body, view.bodyLen), hex(body, bw.position));

    CorvaneCipherFields out = noCipher();
    ASSERT_EQ(Common_ParseCipherMsg(nullptr, &out, view.cipher, view.cipherLen), 0);
    EXPECT_EQ(out.hasSessionId, in.hasSessionId);
    EXPECT_EQ(out.hasMac, in.hasMac);
    EXPECT_EQ(out.hasMacSessionKey, in.hasMacSessionKey);
    EXPECT_EQ(out.hasCounterCheck, in.hasCounterCheck);
    EXPECT_EQ(0, std::memcmp(out.sessionId, in.sessionId, 8));
    EXPECT_EQ(0, std::memcmp(out.mac, in.mac, 4));
    EXPECT_EQ(0, std::memcmp(out.macSessionKey, in.macSessionKey, 4));
    EXPECT_EQ(out.counterCheck.counter, in.counterCheck.counter);

    CorvaneReader r = Common_Reader(view.body, view.bodyLen);
    CorvaneResponse lead{};
    ASSERT_EQ(Common_ParseLeadDescriptor(nullptr, &r, &lead), 0);
    // The lead MsgID is the value after the tag byte and the two length bytes, so it sits at body
    // offsets 3 and 4.
    EXPECT_EQ(lead.msgId, body[3] << 8 | body[4]);
    CorvaneDescriptor d;
    // Every descriptor after the lead must parse, and the reader has to stop exactly at the end of
    // the body.
    while (Common_Remaining(&r) > 0)
        ASSERT_EQ(Common_NextDescriptor(nullptr, &r, &d), 0);
    EXPECT_EQ(r.position, view.bodyLen);
}

// Rows are named by index, because their descriptions contain spaces and punctuation that test
// names may not use.
INSTANTIATE_TEST_SUITE_P(Frames, EncodeTable, testing::ValuesIn(kEncodeCases),
                         [](const testing::TestParamInfo<EncodeCase>& i) { return "case" + std::to_string(i.index); });

// The 0xEE fill shows whether anything was written: the 16-byte frame refused with room for 15
// leaves out[0] as it was, and with exactly 16 bytes of room out[16] stays untouched.
TEST(FrameWriter, RefusesABufferTooSmallAndWritesNothingPastIt) {
    const auto body = bytes("01 00 02 00 01");
    uint8_t out[16 + 4];
    std::memset(out, 0xEE, sizeof out);
    EXPECT_EQ(Common_MakePkt(nullptr, 0x33, nullptr, 0, body.data(), 5, out, 15), 0u);
    EXPECT_EQ(out[0], 0xEE);
    EXPECT_EQ(Center_MakePkt(nullptr, nullptr, 0, body.data(), 5, out, 16), 16u);
    EXPECT_EQ(out[16], 0xEE);
    // Lengths near the 32-bit limit must not wrap into a "fitting" size.
    EXPECT_EQ(Common_MakePkt(nullptr, 0x33, body.data(), 0xFFFFFFF0u, body.data(), 0x20, out, sizeof out), 0u);
}

struct RefusalCase {
    const char* name;
    const char* frame;
    bool incomplete;
};

// The flag says whether more bytes could still complete the frame (true) or whether it is refused
// outright (false). For example, PktLen 0xFFFFFFFC plus 7 would wrap to 3 in 32 bits, yet the
// frame must only wait for more bytes.
const RefusalCase kRefusals[] = {
    {"other protocol", "34 13 01 00 00 00 09 00 00 00 00 01 00 02 00 01", false},
    {"other version", "33 13 02 00 00 00 09 00 00 00 00 01 00 02 00 01", false},
    {"header cut short", "33 13 01 00 00 00 09 00 00 00", true},
    {"body cut short", "33 13 01 00 00 00 09 00 00 00 00 01 00 02 00", true},
    {"PktLen below its own 4 bytes", "33 13 01 00 00 00 03 00 00 00 00 01 00 02 00", false},
    {"CipherLen past PktLen", "33 13 01 00 00 00 09 00 00 00 06 01 00 02 00 01", false},
    {"CipherLen near 2^32", "33 13 01 00 00 00 09 FF FF FF FE 01 00 02 00 01", false},
    {"PktLen near 2^32 waits, no wrap", "33 13 01 FF FF FF FC 00 00 00 00 01 00 02 00 01", true},
    {"bytes after the frame", "33 13 01 00 00 00 09 00 00 00 00 01 00 02 00 01 99", false},
    {"nothing at all", "", true},
};

void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.name; }

class RefusalTable : public testing::TestWithParam<RefusalCase> {};

// Every row must return 1 with the protocol 0x33 expected, including the row whose protocol byte
// is 0x34.
TEST_P(RefusalTable, IsRefusedWithoutReadingPastTheInput) {
    const RefusalCase& c = GetParam();
    // An exactly sized heap copy: the sanitizer sees any read past the received bytes.
    auto received = bytes(c.frame);
    std::vector<uint8_t> exact(received.begin(), received.end());
    CorvaneFrameView view{};
    uint32_t incomplete = 0;
    // An empty input is passed as an explicit null pointer with size 0, rather than whatever an
    // empty vector's data() returns.
    const uint8_t* data = exact.empty() ? nullptr : exact.data();
    EXPECT_EQ(Common_ParseFrame(nullptr, 0x33, data, static_cast<uint32_t>(exact.size()), &view, &incomplete), 1);
    EXPECT_EQ(incomplete != 0, c.incomplete);
}

INSTANTIATE_TEST_SUITE_P(Frames, RefusalTable, testing::ValuesIn(kRefusals),
                         [](const testing::TestParamInfo<RefusalCase>& i) { return "case" + std::to_string(i.index); });

// PktLen 0x0F = 4 + 6 + 5, so the 6-byte cipher buffer and the 5-byte body buffer fit the parts
// exactly.
TEST(CenterFrame, CopiesPartsIntoBoundedBuffersAndRefusesOversizedParts) {
    auto frame = bytes("33 13 01 00 00 00 0F 00 00 00 06  07 00 02 00 01 FF  01 00 02 00 01");
    uint8_t cipher[6], body[5];
    uint32_t cipherLen = 0, bodyLen = 0, incomplete = 9;
    ASSERT_EQ(Center_ParsePkt(nullptr, frame.data(), static_cast<uint32_t>(frame.size()), cipher, sizeof cipher,
                              &cipherLen, body, sizeof body, &bodyLen, &incomplete),
              0);
    EXPECT_EQ(incomplete, 0u);
    EXPECT_EQ(hex(cipher, cipherLen), "07 00 02 00 01 FF");
    EXPECT_EQ(hex(body, bodyLen), "01 00 02 00 01");

    // One byte less room for the body: refused, even before the frame is complete.
    EXPECT_EQ(Center_ParsePkt(nullptr, frame.data(), static_cast<uint32_t>(frame.size()), cipher, sizeof cipher,
                              &cipherLen, body, 4, &bodyLen, &incomplete),
              1);
    // Only 12 bytes have arrived, but the header already declares a body too big for 4 bytes of
    // room, so the frame is refused rather than reported incomplete.
    EXPECT_EQ(
        Center_ParsePkt(nullptr, frame.data(), 12, cipher, sizeof cipher, &cipherLen, body, 4, &bodyLen, &incomplete),
        1);
    EXPECT_EQ(incomplete, 0u);
    // With room, the same first 12 bytes are an incomplete frame to read on.
    EXPECT_EQ(Center_ParsePkt(nullptr, frame.data(), 12, cipher, sizeof cipher, &cipherLen, body, sizeof body, &bodyLen,
                              &incomplete),
              1);
    EXPECT_EQ(incomplete, 1u);
}

// Unlike Common_ParseFrame, which refuses bytes after the frame, the edge parser takes the first
// 16 bytes and leaves the trailing AA BB.
TEST(EdgeFrame, TakesOneWholeFrameAndIgnoresWhatFollows) {
    auto frame = bytes("34 13 01 00 00 00 09 00 00 00 00  02 00 02 10 01  AA BB");
    uint8_t cipher[4], body[64];
    // Starts nonzero so that the empty cipher part visibly sets it to 0.
    uint32_t cipherLen = 1, bodyLen = 0;
    ASSERT_EQ(Edge_ParsePkt(nullptr, frame.data(), static_cast<uint32_t>(frame.size()), cipher, sizeof cipher,
                            &cipherLen, body, sizeof body, &bodyLen),
              0);
    EXPECT_EQ(cipherLen, 0u);
    EXPECT_EQ(hex(body, bodyLen), "02 00 02 10 01");
    EXPECT_EQ(Edge_ParsePkt(nullptr, frame.data(), 12, cipher, sizeof cipher, &cipherLen, body, sizeof body, &bodyLen),
              1);
    // The length is known only once the 11-byte header is in; it then counts the frame alone, 16,
    // without the two trailing bytes.
    EXPECT_EQ(Common_FrameLength(frame.data(), 10), 0u);
    EXPECT_EQ(Common_FrameLength(frame.data(), 11), 16u);
}

TEST(BodyDescriptors, UnknownTagIsSkippedByItsLength) {
    // Lead MsgID, an unknown tag 0x7E with Length 5, then tag 0x52 one byte.
    auto body = bytes("01 00 02 10 01  7E 00 05 01 02 03 04 05  52 00 01 02");
    CorvaneReader r = Common_Reader(body.data(), static_cast<uint32_t>(body.size()));
    CorvaneResponse lead{};
    ASSERT_EQ(Common_ParseLeadDescriptor(nullptr, &r, &lead), 0);
    EXPECT_EQ(lead.msgId, 0x1001);
    CorvaneDescriptor d;
    ASSERT_EQ(Common_NextDescriptor(nullptr, &r, &d), 0);
    EXPECT_EQ(d.tag, 0x7E);
    // Start of the 0x7E descriptor: the position after it, less its 3-byte header and its value.
    // Here that is 13 − 8 = 5.
    uint32_t before = r.position - 3 - d.length;
    ASSERT_EQ(Common_NextDescriptor(nullptr, &r, &d), 0);
    EXPECT_EQ(d.tag, 0x52);
    // The two starts differ by 3 + 5 = 8, so the unknown tag was skipped by its declared length.
    EXPECT_EQ(r.position - 3 - d.length - before, 8u);
    CorvaneReader v = Common_DescriptorReader(&d);
    EXPECT_EQ(Common_ReadU8(nullptr, &v, "User status "), 2);
    EXPECT_EQ(Common_Remaining(&r), 0u);
}

// Tag 0x5B declares 0x10 = 16 value bytes, but only 3 follow.
TEST(BodyDescriptors, LengthPastTheBodyIsRefused) {
    auto body = bytes("01 00 02 10 03  5B 00 10 61 62 63");
    std::vector<uint8_t> exact(body);
    CorvaneReader r = Common_Reader(exact.data(), static_cast<uint32_t>(exact.size()));
    CorvaneResponse lead{};
    ASSERT_EQ(Common_ParseLeadDescriptor(nullptr, &r, &lead), 0);
    CorvaneDescriptor d;
    EXPECT_EQ(Common_NextDescriptor(nullptr, &r, &d), 1);
    EXPECT_TRUE(r.overrun);
    EXPECT_EQ(Common_Remaining(&r), 0u);
    // A field read inside a descriptor cannot run past the descriptor either.
    auto shortField = bytes("54 00 02 01 01");
    CorvaneReader s = Common_Reader(shortField.data(), static_cast<uint32_t>(shortField.size()));
    ASSERT_EQ(Common_NextDescriptor(nullptr, &s, &d), 0);
    CorvaneReader v = Common_DescriptorReader(&d);
    // The descriptor's 2 value bytes give the 16-bit read; the 32-bit read that follows finds
    // nothing left, returns 0 and sets overrun.
    EXPECT_EQ(Common_ReadU16(nullptr, &v, nullptr), 0x0101);
    EXPECT_EQ(Common_ReadU32(nullptr, &v, "Server ip "), 0u);
    EXPECT_TRUE(v.overrun);
    uint8_t small[2];
    CorvaneReader t = Common_DescriptorReader(&d);
    // Asking for 2 bytes into a 1-byte destination is refused (1) even though the descriptor holds
    // 2.
    EXPECT_EQ(Common_ReadBytes(nullptr, &t, 2, small, 1, "Field"), 1);
}

TEST(LeadDescriptor, ResponsesAndIndicationsLeadWithTagTwoOrOne) {
    // Tag 2 with length 10: a 2-byte MsgID, a 4-byte ReturnCode and a 4-byte PromptStyle, so the
    // reader ends at 3 + 10 = 13.
    auto response = bytes("02 00 0A 80 01 00 70 15 05 03 08 01 00");
    CorvaneReader r = Common_Reader(response.data(), static_cast<uint32_t>(response.size()));
    CorvaneResponse out{};
    ASSERT_EQ(Common_ParseResponseDescriptor(nullptr, &r, &out), 0);
    EXPECT_EQ(out.msgId, 0x8001);
    EXPECT_EQ(out.returnCode, 0x00701505u);
    EXPECT_EQ(out.promptStyle, 0x03080100u);
    EXPECT_EQ(r.position, 13u);

    auto indication = bytes("01 00 02 10 02");
    CorvaneReader i = Common_Reader(indication.data(), 5);
    // A tag-1 descriptor is not a response, and the position stays at 0, so the lead parser below
    // can still read it.
    EXPECT_EQ(Common_ParseResponseDescriptor(nullptr, &i, &out), 1);
    EXPECT_EQ(i.position, 0u);
    ASSERT_EQ(Common_ParseLeadDescriptor(nullptr, &i, &out), 0);
    EXPECT_EQ(out.msgId, 0x1002);
    EXPECT_EQ(out.returnCode, 0u);

    // A tag-2 descriptor too short for its three fields is not a response.
    auto shortResponse = bytes("02 00 09 80 01 00 00 00 00 00 00 00");
    CorvaneReader s = Common_Reader(shortResponse.data(), static_cast<uint32_t>(shortResponse.size()));
    EXPECT_EQ(Common_ParseLeadDescriptor(nullptr, &s, &out), 1);
}

// The part is 03 01 00 (length 256), then 1 length byte, 226 id bytes, the MacLen byte 28 and 28
// MAC bytes: 1 + 226 + 1 + 28 = 256, and 3 + 256 = 259 in all.
TEST(CipherPart, UserIdOf226BytesGivesLength256) {
    CorvaneCipherFields in = noCipher();
    in.hasUserMac = 1;
    in.userMac.userIdLen = 226;
    std::memset(in.userMac.userId, 'u', 226);
    std::memset(in.userMac.macPassword, 0x5A, sizeof in.userMac.macPassword);
    uint8_t cipher[400];
    CorvaneWriter w = Common_Writer(cipher, sizeof cipher);
    EXPECT_EQ(Common_MakeCipherMsg(nullptr, &in, &w), 259u);
    EXPECT_EQ(hex(cipher, 4), "03 01 00 E2");
    EXPECT_EQ(cipher[3 + 1 + 226], 28);

    CorvaneCipherFields out = noCipher();
    ASSERT_EQ(Common_ParseCipherMsg(nullptr, &out, cipher, w.position), 0);
    ASSERT_TRUE(out.hasUserMac);
    EXPECT_EQ(out.userMac.userIdLen, 226);
    EXPECT_EQ(out.userMac.macLen, 28);
    EXPECT_EQ(0, std::memcmp(out.userMac.userId, in.userMac.userId, 226));
    EXPECT_EQ(0, std::memcmp(out.userMac.macPassword, in.userMac.macPassword, 28));
}

// The key block descriptor is 05 00 84, 132 = 4 key-id bytes + 128 block bytes; the tag-7 MsgID
// descriptor after it adds 5 bytes and must not upset the parse.
TEST(CipherPart, KeyBlockAndUnknownTagsRoundTrip) {
    CorvaneCipherFields in = noCipher();
    in.hasKeyBlock = 1;
    const uint8_t keyId[4] = {0, 0, 0, 7};
    std::memcpy(in.keyBlock.keyId, keyId, 4);
    for (int i = 0; i < 128; ++i)
        in.keyBlock.block[i] = static_cast<uint8_t>(i);
    uint8_t cipher[300];
    CorvaneWriter w = Common_Writer(cipher, sizeof cipher);
    Common_MakeCipherMsg(nullptr, &in, &w);
    Common_Make_CipherMsgIDDescriptor(nullptr, 0x0002, &w);
    EXPECT_EQ(hex(cipher, 7), "05 00 84 00 00 00 07");
    EXPECT_EQ(w.position, 3u + 132 + 5);

    CorvaneCipherFields out = noCipher();
    ASSERT_EQ(Common_ParseCipherMsg(nullptr, &out, cipher, w.position), 0);
    EXPECT_TRUE(out.hasKeyBlock);
    EXPECT_EQ(0, std::memcmp(out.keyBlock.block, in.keyBlock.block, 128));
}

TEST(CipherPart, TruncatedOrOversizedFieldsAreRefused) {
    const char* bad[] = {
        "05 00 84 00 00 00 07 01 02", // key block cut short
        "01 00 08 01 02 03",          // session id cut short
        "03 00 20 01 41 1D",          // MacLen 29: more than the field holds
        "09 00 10 01 02",             // unknown tag whose Length runs past the part
        "02 00",                      // descriptor header cut short
    };
    // Each bad part is copied to a heap buffer of exactly its size, so any read past it is caught.
    for (const char* text : bad) {
        auto data = bytes(text);
        std::vector<uint8_t> exact(data);
        CorvaneCipherFields out = noCipher();
        EXPECT_EQ(Common_ParseCipherMsg(nullptr, &out, exact.data(), static_cast<uint32_t>(exact.size())), 1) << text;
    }
}

// The session id (3 + 8) and the MAC (3 + 4) need 18 bytes, more than the 14 given; the writer
// must report 0 and overflow, and its position must stay within the buffer.
TEST(CipherPart, WriterRefusesToRunPastItsBuffer) {
    CorvaneCipherFields in = noCipher();
    in.hasSessionId = 1;
    in.hasMac = 1;
    uint8_t cipher[14];
    CorvaneWriter w = Common_Writer(cipher, sizeof cipher);
    EXPECT_EQ(Common_MakeCipherMsg(nullptr, &in, &w), 0u);
    EXPECT_TRUE(w.overflow);
    EXPECT_LE(w.position, sizeof cipher);
}

} // namespace
