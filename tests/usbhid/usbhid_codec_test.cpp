/*
 * Tests the usbhid codec: the builders of heartbeat, translation-request, device-connect and input
 * frames, the block cache behind their packets, and the reader and checker of received frames. A
 * frame is an 11-byte header (protocol, two version bytes, a 4-byte length of everything after
 * byte 7, a 4-byte length of the cipher part) followed by descriptors of tag, 2-byte length and
 * value, cipher part first. Built frames are split with the test's own walk and compared against
 * literal bytes, and received frames are built with hid_bytes, so neither direction leans on the
 * codec's own layout. Every built packet is given back with USBHID_FreePacket.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "hid_bytes.h"
#include "usbhid/usbhid_codec.h"

using namespace hidbytes;

namespace {

// Each test gets a fresh cache, destroyed after it; bytes keeps only the packet's first length
// bytes, not its whole buffer, whose capacity is size.
struct CacheFixture : ::testing::Test {
    UsbHidMemCache* cache = UM_CreateCache(nullptr);
    const uint8_t session[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    ~CacheFixture() override { UM_DestroyCache(cache); }
    Bytes bytes(const UsbHidPacket& p) { return Bytes(p.buffer, p.buffer + p.length); }
};

uint32_t be32(const Bytes& b, size_t at) {
    return static_cast<uint32_t>(b[at]) << 24 | b[at + 1] << 16 | b[at + 2] << 8 | b[at + 3];
}

// Splits a built frame with the test's own walk: (tag, value) per descriptor.
std::vector<std::pair<uint8_t, Bytes>> walk(const Bytes& f) {
    std::vector<std::pair<uint8_t, Bytes>> out;
    // The walk starts past the header and runs across cipher and body alike, since the body's
    // descriptors follow the cipher part directly.
    size_t pos = 11;
    while (pos + 3 <= f.size()) {
        const size_t len = f[pos + 1] << 8 | f[pos + 2];
        out.emplace_back(f[pos], Bytes(f.begin() + pos + 3, f.begin() + pos + 3 + len));
        pos += 3 + len;
    }
    // Ending anywhere but exactly at the frame's end means a trailing partial descriptor or a
    // wrong length somewhere.
    EXPECT_EQ(pos, f.size());
    return out;
}

// 38 bytes: header 11, cipher 22 (session and counter descriptors, 11 each) and the 5-byte MsgID
// descriptor, so the length field is 38 - 7 = 31. The counter is advanced first, 41 to 42, and the
// new value is what is sent.
TEST_F(CacheFixture, HeartbeatAndTranslationRequestHaveTheirFixedSizes) {
    uint32_t counter = 41;
    UsbHidPacket hb;
    ASSERT_TRUE(USBHID_GenHeartbeat(cache, session, &counter, &hb));
    Bytes h = bytes(hb);
    EXPECT_EQ(h.size(), 38u);
    EXPECT_EQ(be32(h, 3), 31u);
    EXPECT_EQ(be32(h, 7), 22u);
    auto d = walk(h);
    ASSERT_EQ(d.size(), 3u);
    EXPECT_EQ(d[0].first, 1);
    EXPECT_EQ(d[0].second, Bytes(session, session + 8));
    EXPECT_EQ(d[1].first, 6);
    EXPECT_EQ(d[1].second, (Bytes{0, 0, 0, 42, 0, 0, 0, 0}));
    EXPECT_EQ(d[2].second, (Bytes{0x07, 0x01}));
    EXPECT_EQ(counter, 42u);
    USBHID_FreePacket(cache, &hb);

    // 41 bytes: header 11, cipher 18 (session 11, tag 4 with four zero bytes 7) and body 12 (tag 1
    // takes 5, tag 0xFA takes 7), length field 34; the 0x1234 argument lands in the last two bytes
    // of 0xFA.
    UsbHidPacket napt;
    ASSERT_TRUE(USBHID_GenNaptRequest(cache, session, 0x1234, &napt));
    Bytes n = bytes(napt);
    EXPECT_EQ(n.size(), 41u);
    EXPECT_EQ(n[0], 0x36);
    EXPECT_EQ(be32(n, 3), 34u);
    EXPECT_EQ(be32(n, 7), 18u);
    d = walk(n);
    ASSERT_EQ(d.size(), 4u);
    EXPECT_EQ(d[1].first, 4);
    EXPECT_EQ(d[1].second, Bytes(4, 0));
    EXPECT_EQ(d[2].second, (Bytes{0xFF, 0x01}));
    EXPECT_EQ(d[3].first, 0xFA);
    EXPECT_EQ(d[3].second, (Bytes{1, 1, 0x12, 0x34}));
    USBHID_FreePacket(cache, &napt);
    EXPECT_EQ(counter, 42u) << "the translation request carries no counter";
}

// Plug-outs go out first in 0x81 groups, plug-ins after them in 0x80 groups; a group is a device
// id, a 2-byte count and its entries, and consecutive announcements with the same id share one, so
// ids 0, 0, 0x5aa50101 give two 0x80 groups. A plug-in entry is handle, descriptor length and
// descriptor; a plug-out entry is the handle only.
TEST_F(CacheFixture, DeviceConnectGroupsRunsOfEqualDeviceId) {
    const uint8_t a[3] = {0xA1, 0xA2, 0xA3}, b[2] = {0xB1, 0xB2}, c[1] = {0xC1};
    const UsbHidAnnounce plugins[] = {{0, 10, a, 3}, {0, 11, b, 2}, {0x5aa50101, 12, c, 1}};
    const UsbHidAnnounce plugouts[] = {{7, 20, nullptr, 0}};
    uint32_t counter = 0;
    UsbHidPacket p;
    ASSERT_TRUE(Proto13_Gen_DevConnect(cache, session, &counter, plugouts, 1, plugins, 3, &p));
    auto d = walk(bytes(p));
    ASSERT_EQ(d.size(), 6u);
    EXPECT_EQ(d[2].second, (Bytes{0x07, 0x01}));
    EXPECT_EQ(d[3].first, 0x81);
    EXPECT_EQ(d[3].second, (Bytes{0, 0, 0, 7, 0, 1, 0, 0, 0, 20}));
    EXPECT_EQ(d[4].first, 0x80);
    EXPECT_EQ(d[4].second,
              (Bytes{0, 0, 0, 0, 0, 2, 0, 0, 0, 10, 0, 3, 0xA1, 0xA2, 0xA3, 0, 0, 0, 11, 0, 2, 0xB1, 0xB2}));
    EXPECT_EQ(d[5].first, 0x80);
    EXPECT_EQ(d[5].second, (Bytes{0x5a, 0xa5, 0x01, 0x01, 0, 1, 0, 0, 0, 12, 0, 1, 0xC1}));
    EXPECT_EQ(counter, 1u);
    USBHID_FreePacket(cache, &p);

    UsbHidPacket none;
    // With nothing to announce no packet is built and false is returned.
    EXPECT_FALSE(Proto13_Gen_DevConnect(cache, session, &counter, nullptr, 0, nullptr, 0, &none));
    EXPECT_EQ(counter, 1u) << "a message that is not sent takes no counter";
}

// Each report becomes a 0x82 descriptor of the handle followed by the report, 4 + 8 = 12 bytes
// here, in the order given, after MsgID 0x0702.
TEST_F(CacheFixture, InputMessageHoldsEveryReportInOrderInABufferSizedToFit) {
    const uint8_t k1[8] = {0, 0, 4}, k2[8] = {0, 0, 5};
    const UsbHidReportRef two[] = {{0x101, k1, 8}, {0x102, k2, 8}};
    uint32_t counter = 0;
    UsbHidPacket p;
    ASSERT_TRUE(USBHID_GenInputReports(cache, session, &counter, two, 2, &p));
    EXPECT_EQ(p.size, 576u);
    auto d = walk(bytes(p));
    ASSERT_EQ(d.size(), 5u);
    EXPECT_EQ(d[2].second, (Bytes{0x07, 0x02}));
    EXPECT_EQ(d[3].second, (Bytes{0, 0, 1, 1, 0, 0, 4, 0, 0, 0, 0, 0}));
    EXPECT_EQ(d[4].second, (Bytes{0, 0, 1, 2, 0, 0, 5, 0, 0, 0, 0, 0}));
    USBHID_FreePacket(cache, &p);

    // The buffer grows in steps: up to 287 gives 576, up to 543 gives 1088, up to 1055 gives 2112,
    // up to 2079 gives 4160, and anything larger 8256, the largest block the cache hands out.
    struct Case {
        uint32_t t, size;
    } cases[] = {{0, 576},     {287, 576},   {288, 1088},  {543, 1088},  {544, 2112},
                 {1055, 2112}, {1056, 4160}, {2079, 4160}, {2080, 8256}, {100000, 8256}};
    for (const auto& c : cases)
        EXPECT_EQ(USBHID_InputBufferSize(c.t), c.size) << c.t;
}

// With room for 64 bytes, a 60-byte value needs 63 beyond the 11-byte header and is refused whole,
// leaving length at 11; a 50-byte value needs 53 and fills the packet exactly, length field 64 - 7
// = 57.
TEST_F(CacheFixture, ABodyDescriptorThatDoesNotFitIsLeftOutWhole) {
    UsbHidPacket p;
    ASSERT_TRUE(USBHID_GenPacketInitBase(cache, &p, 0x31, 0x1301, 64));
    const uint8_t big[60] = {};
    EXPECT_EQ(USBHID_Add_MsgDescriptor(&p, 0x82, big, 60), 0);
    EXPECT_EQ(p.length, 11u);
    EXPECT_EQ(USBHID_Add_MsgDescriptor(&p, 0x82, big, 50), 1);
    EXPECT_EQ(p.length, 64u);
    EXPECT_EQ(be32(bytes(p), 3), 57u);
    USBHID_FreePacket(cache, &p);
}

// 8256 bytes is the largest request served. Thirty-two 120-byte blocks fill class 3, so the next
// request is served from class 4 rather than failing, and freeing them all brings class 3 back to
// zero.
TEST(UsbHidCache, ClassesSpillUpwardAndOversizeIsRefused) {
    UsbHidMemCache* cache = UM_CreateCache(nullptr);
    ASSERT_NE(cache, nullptr);
    EXPECT_EQ(UM_Malloc(cache, 20000, "test"), nullptr);
    EXPECT_EQ(UM_Malloc(cache, 8257, "test"), nullptr);
    void* edge = UM_Malloc(cache, 8256, "test");
    EXPECT_NE(edge, nullptr);
    UM_Free(cache, edge, "test");
    std::vector<void*> held;
    for (int i = 0; i < 32; ++i)
        held.push_back(UM_Malloc(cache, 120, "test")); // the 128 class
    for (void* p : held)
        ASSERT_NE(p, nullptr);
    EXPECT_EQ(UM_UsedBlocks(cache, 3), 32u);
    void* spilled = UM_Malloc(cache, 100, "test");
    ASSERT_NE(spilled, nullptr);
    EXPECT_EQ(UM_UsedBlocks(cache, 4), 1u);
    UM_Free(cache, spilled, "test");
    for (void* p : held)
        UM_Free(cache, p, "test");
    EXPECT_EQ(UM_UsedBlocks(cache, 3), 0u);
    UM_DestroyCache(cache);
}

struct ReadCase {
    std::string name;
    Bytes bytes;
    int64_t expect; // > 0 length, 0 incomplete, -1 invalid
};

TEST(UsbHidReader, FramesAreTakenWholeOrRefused) {
    const Bytes good = frame(0x31, sessionCipher(), cat({response(0x8700), devList({{0, 1, 2}})}));
    Bytes wrongVersion = good;
    wrongVersion[2] = 0x02;
    Bytes longCipher = frame(0x31, sessionCipher(), response(0x8700));
    longCipher[10] = static_cast<uint8_t>(longCipher[10] + 1); // ends inside the response descriptor
    Bytes overrun = good;
    overrun[good.size() - 16] = 0x7F; // the 0x92 length runs past the frame
    // Fewer bytes than the header or than the stated length are incomplete (0), not invalid; a
    // 0x31 body must open with a 10-byte response under tag 2, while a 0x36 body may open with tag
    // 1 and reads whole at 11 + 5 = 16 bytes.
    const ReadCase cases[] = {
        {"whole", good, static_cast<int64_t>(good.size())},
        {"header only", Bytes(good.begin(), good.begin() + 11), 0},
        {"ten bytes", Bytes(good.begin(), good.begin() + 10), 0},
        {"one short", Bytes(good.begin(), good.end() - 1), 0},
        {"other protocol", frame(0x34, sessionCipher(), response(0x8700)), -1},
        {"wrong version", wrongVersion, -1},
        {"cipher part ends inside a descriptor", longCipher, -1},
        {"descriptor past the frame", overrun, -1},
        {"no body", frame(0x31, sessionCipher(), {}), -1},
        {"0x31 starting with tag 1", frame(0x31, sessionCipher(), tlv(1, {0x87, 0x00})), -1},
        {"response of 9 bytes", frame(0x31, sessionCipher(), tlv(2, Bytes(9, 0))), -1},
        {"0x36 starting with tag 1", frame(0x36, {}, tlv(1, {0xFF, 0xFF})), 16},
        {"trailing partial descriptor", frame(0x31, sessionCipher(), cat({response(0x8700), Bytes{0x92, 0}})), -1},
    };
    for (const auto& c : cases) {
        UsbHidFrame f;
        EXPECT_EQ(USBHID_ReadFrame(c.bytes.data(), static_cast<uint32_t>(c.bytes.size()), &f), c.expect) << c.name;
    }
    // One response plus 127 empty descriptors makes 128 body descriptors, which are read; a 129th
    // makes the frame invalid.
    Bytes many = response(0x8700);
    for (int i = 0; i < 127; ++i)
        many = cat({many, tlv(0x99, {})});
    Bytes atLimit = frame(0x31, {}, many);
    Bytes overLimit = frame(0x31, {}, cat({many, tlv(0x99, {})}));
    UsbHidFrame f;
    EXPECT_GT(USBHID_ReadFrame(atLimit.data(), static_cast<uint32_t>(atLimit.size()), &f), 0);
    EXPECT_EQ(USBHID_ReadFrame(overLimit.data(), static_cast<uint32_t>(overLimit.size()), &f), -1);
}

struct CheckCase {
    std::string name;
    Bytes bytes;
    uint32_t mode;
    int expect;
};

TEST(UsbHidReader, MessagesAreCheckedAgainstTheirExactLengths) {
    const Bytes c = sessionCipher();
    // The count still says one entry, but dropping a byte and lowering the length leaves that
    // entry 11 bytes long.
    Bytes shortList = devList({{0, 1, 2}});
    shortList.pop_back();
    shortList[2] = static_cast<uint8_t>(shortList[2] - 1);
    Bytes naptAddr;
    u32(naptAddr, 0x7F000001);
    u16(naptAddr, 4000);
    Bytes zeroAddr(6, 0);
    // In these cases mode 3 reads the 0x31 answers and refuses a keep-alive, mode 2 reads the 0x36
    // ones and mode 1 refuses a translation answer; agreement 9 is passed, so a translation's 0xFA
    // must end in 0, 9 and its 0xFB address must not be zero.
    const CheckCase cases[] = {
        {"apply answer with list", frame(0x31, c, cat({response(0x8700), devList({})})), 3, 0},
        {"apply answer without descriptor", frame(0x31, c, response(0x8700)), 3, -1},
        {"apply answer refused", frame(0x31, c, cat({response(0x8700, 5), devList({})})), 3, -1},
        {"apply answer with short list", frame(0x31, c, cat({response(0x8700), shortList})), 3, -1},
        {"connect answer with 0x93", frame(0x31, c, cat({response(0x8701), tlv(0x93, Bytes(8, 1))})), 3, 0},
        {"connect answer with short 0x93", frame(0x31, c, cat({response(0x8701), tlv(0x93, Bytes(7, 1))})), 3, -1},
        {"connect answer not applied", frame(0x31, c, response(0x8701, 0x31500001)), 1, 0},
        {"output 0x91", frame(0x31, c, cat({response(0x8703), tlv(0x91, Bytes(5, 1))})), 3, 0},
        {"output 0x91 without handle", frame(0x31, c, cat({response(0x8703), tlv(0x91, Bytes(3, 1))})), 3, -1},
        {"output 0x94 without id", frame(0x31, c, cat({response(0x8703), tlv(0x94, Bytes(4, 1))})), 3, -1},
        {"remote event of 7 bytes", frame(0x31, c, cat({response(0x8703), tlv(0x83, Bytes(7, 1))})), 3, -1},
        {"remote event of 8 bytes", frame(0x31, c, cat({response(0x8703), tlv(0x83, Bytes(8, 1))})), 3, 0},
        {"output skips unknown", frame(0x31, c, cat({response(0x8703), tlv(0x42, {})})), 3, 0},
        // Only the two answers read a device list; elsewhere a malformed one is not read.
        {"output with a short list", frame(0x31, c, cat({response(0x8703), tlv(0x91, Bytes(5, 1)), shortList})), 3, 0},
        {"connect answer with short list", frame(0x31, c, cat({response(0x8701), shortList})), 3, -1},
        {"unknown MsgID", frame(0x31, c, cat({response(0x8702), devList({})})), 3, -1},
        {"translation answer",
         frame(0x36, c, cat({tlv(1, {0xFF, 0x02}), tlv(0xFA, {1, 2, 0, 9}), tlv(0xFB, naptAddr)})), 2, 0},
        {"translation answer in mode 1",
         frame(0x36, c, cat({tlv(1, {0xFF, 0x02}), tlv(0xFA, {1, 2, 0, 9}), tlv(0xFB, naptAddr)})), 1, -1},
        {"translation for another agreement",
         frame(0x36, c, cat({tlv(1, {0xFF, 0x02}), tlv(0xFA, {1, 2, 0, 8}), tlv(0xFB, naptAddr)})), 2, -1},
        {"translation without agreement", frame(0x36, c, cat({tlv(1, {0xFF, 0x02}), tlv(0xFB, naptAddr)})), 2, -1},
        {"translation to zero address",
         frame(0x36, c, cat({tlv(1, {0xFF, 0x02}), tlv(0xFA, {1, 2, 0, 9}), tlv(0xFB, zeroAddr)})), 2, -1},
        {"keep-alive answer", frame(0x36, c, tlv(1, {0xFF, 0xFF})), 2, 0},
        {"keep-alive answer over TCP", frame(0x36, c, tlv(1, {0xFF, 0xFF})), 3, -1},
    };
    // ReadFrame must accept each frame first, so a -1 here comes from CheckMessage alone.
    for (const auto& k : cases) {
        UsbHidFrame f;
        ASSERT_GT(USBHID_ReadFrame(k.bytes.data(), static_cast<uint32_t>(k.bytes.size()), &f), 0) << k.name;
        EXPECT_EQ(USBHID_CheckMessage(&f, k.mode, 9), k.expect) << k.name;
    }
}

// bodyCount is 1 although the body holds the response and the list: the response is read into
// msgId rather than kept as a body descriptor.
TEST(UsbHidReader, ListAndAddressFieldsAreReadBigEndian) {
    const Bytes f = frame(0x31, sessionCipher(), cat({response(0x8700), devList({{0x5aa50101, 0x20003, 0xCAFEBABE}})}));
    UsbHidFrame r;
    ASSERT_GT(USBHID_ReadFrame(f.data(), static_cast<uint32_t>(f.size()), &r), 0);
    ASSERT_EQ(r.bodyCount, 1u);
    ASSERT_EQ(USBHID_DevListCount(&r.body[0]), 1);
    const UsbHidListEntry e = USBHID_DevListEntry(&r.body[0], 0);
    EXPECT_EQ(e.deviceId, 0x5aa50101u);
    EXPECT_EQ(e.handle, 0x20003u);
    EXPECT_EQ(e.check, 0xCAFEBABEu);
    EXPECT_EQ(r.msgId, 0x8700);
    EXPECT_EQ(r.cipherCount, 2u);
}

} // namespace
