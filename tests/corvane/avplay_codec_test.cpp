// The A/V channel's frame reader and apply writer on captured and hand-made bytes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "corvane/avplay/avplay_codec.h"
#include "test_bytes.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Writes the low 16 bits of v big-endian. put32 writes 32 bits as two such halves.
void put16(Bytes& b, uint32_t v) {
    b.push_back(uint8_t(v >> 8));
    b.push_back(uint8_t(v));
}
void put32(Bytes& b, uint32_t v) {
    put16(b, v >> 16);
    put16(b, v);
}
// A tag byte, a 2-byte big-endian length, then the value: a 4-byte value gives a 7-byte
// descriptor.
Bytes desc(uint8_t tag, const Bytes& value) {
    Bytes b{tag};
    put16(b, uint32_t(value.size()));
    b.insert(b.end(), value.begin(), value.end());
    return b;
}
// A frame of protocol 0x35 with an empty cipher part around body.
Bytes frame(const Bytes& body, uint8_t protocol = 0x35, uint16_t version = 0x1301) {
    // The length counts the 4-byte cipher-length field and the body, so a 13-byte body gives 17
    // and a 24-byte frame.
    Bytes b{protocol};
    put16(b, version);
    put32(b, uint32_t(body.size() + 4));
    put32(b, 0);
    b.insert(b.end(), body.begin(), body.end());
    return b;
}
// The tag-2 descriptor holds the MsgID, the return code and four zero bytes, 13 bytes in all.
Bytes lead(uint16_t msgId, uint32_t code = 0) {
    Bytes v;
    put16(v, msgId);
    put32(v, code);
    put32(v, 0);
    return desc(2, v);
}
// The sequence number comes first, then packets 188-byte packets, each opening with the 0x47 sync
// byte. Seven packets make a 1,316-byte payload. Nine make 1,692, which is past the 1,536 bytes
// after which the reader ends a frame.
Bytes streamData(uint32_t seq, size_t packets, uint8_t fill) {
    Bytes v;
    put32(v, seq);
    for (size_t i = 0; i < packets * 188; ++i)
        v.push_back(i % 188 == 0 ? 0x47 : fill);
    return desc(0xAA, v);
}
Bytes join(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const auto& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

// Records what the callbacks reported, in the order they fired.
struct Seen {
    std::vector<uint32_t> seqNos;
    std::vector<uint32_t> lengths;
    std::vector<uint32_t> timingIds;
    std::vector<std::string> texts;
    std::vector<uint32_t> answers;
};

// The reader runs with a null instance. The lambdas capture nothing, so they convert to the plain
// function pointers the events struct holds and reach Seen through context. area is the buffer's
// capacity.
AvReadResult read(const Bytes& data, Seen& seen, uint32_t area = 262144) {
    AvStreamEvents events{};
    events.context = &seen;
    events.onStreamData = [](void* c, uint32_t seq, const uint8_t*, uint32_t length, uint32_t) {
        static_cast<Seen*>(c)->seqNos.push_back(seq);
        static_cast<Seen*>(c)->lengths.push_back(length);
    };
    events.onTiming = [](void* c, const AvTimingRecord* t) {
        static_cast<Seen*>(c)->timingIds.push_back(t->id);
        static_cast<Seen*>(c)->texts.emplace_back(reinterpret_cast<const char*>(t->text ? t->text : (const uint8_t*)""),
                                                  t->textLength);
    };
    events.onAnswer = [](void* c, uint16_t, uint32_t code) { static_cast<Seen*>(c)->answers.push_back(code); };
    return AV_ReadFrames(nullptr, data.data(), uint32_t(data.size()), area, &events);
}

TEST(AvApply, FrameIs34BytesWithSessionIdAndKey) {
    const uint8_t sid[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    uint8_t out[64];
    ASSERT_EQ(AV_MakeApplyRequestMsg(nullptr, sid, out, sizeof out), 34u);
    EXPECT_EQ(corvanetest::hex(out, 34), "35 13 01 00 00 00 1B 00 00 00 12 "
                                         "01 00 08 01 02 03 04 05 06 07 08 04 00 04 00 00 00 00 "
                                         "01 00 02 00 A1");
    // 34 bytes is the exact size; with one byte less of room the writer returns 0 rather than part
    // of the frame.
    EXPECT_EQ(AV_MakeApplyRequestMsg(nullptr, sid, out, 33), 0u);
}

TEST(AvReader, TakesWholeFramesAndReportsWhatTheyCarry) {
    Bytes timing;
    for (uint32_t v : {7u, 0u, 100u, 11u, 5u, 21u, 60u})
        put32(timing, v);
    timing.insert(timing.end(), {'h', 'i'});
    struct Case {
        const char* name;
        Bytes data;
        // unusable counts headers that can never become a frame and then consume nothing. One case
        // is a length of 0. Another is a length of 0x00040000, whose 262,151-byte frame exceeds
        // the 262,144-byte area.
        uint32_t consumed, valid, stream, refusals, unusable;
        std::vector<uint32_t> seqNos;
        std::vector<uint32_t> timingIds;
    } cases[] = {
        {"two stream frames",
         join({frame(join({lead(0x80A4), streamData(1, 7, 1)})), frame(join({lead(0x80A5), streamData(2, 1, 2)}))}),
         0,
         2,
         2,
         0,
         0,
         {1, 2},
         {}},
        {"several payloads in one frame, in order",
         frame(join({lead(0x80A4), streamData(9, 1, 1), desc(0xAB, Bytes(4)), streamData(10, 2, 2)})),
         0,
         1,
         1,
         0,
         0,
         {9, 10},
         {}},
        {"a frame cut short waits",
         [] {
             // The frame is one byte short of whole, so the reader waits and consumes nothing.
             Bytes f = frame(join({lead(0x80A4), streamData(1, 1, 1)}));
             f.resize(f.size() - 1);
             return f;
         }(),
         0,
         0,
         0,
         0,
         0,
         {},
         {}},
        {"header not yet whole", Bytes{0x35, 0x13, 0x01, 0, 0}, 0, 0, 0, 0, 0, {}, {}},
        {"PktLen 0 can never be taken", Bytes{0x35, 0x13, 0x01, 0, 0, 0, 0, 0, 0, 0, 0, 9, 9}, 0, 0, 0, 0, 1, {}, {}},
        {"larger than the area", Bytes{0x35, 0x13, 0x01, 0, 4, 0, 0, 0, 0, 0, 0}, 0, 0, 0, 0, 1, {}, {}},
        {"wrong protocol dropped, next frame read",
         join({frame(lead(0x80A4), 0x34), frame(join({lead(0x80A4), streamData(3, 1, 1)}))}),
         0,
         1,
         1,
         0,
         0,
         {3},
         {}},
        {"cipher length past PktLen dropped",
         Bytes{0x35, 0x13, 0x01, 0, 0, 0, 4, 0, 0, 0, 9, 1, 2, 3, 4},
         11,
         0,
         0,
         0,
         0,
         {},
         {}},
        {"the apply's answer is a valid frame", frame(lead(0x80A1)), 0, 1, 0, 0, 0, {}, {}},
        {"a refusing answer", frame(lead(0x80A1, 0x35000001)), 0, 1, 0, 1, 0, {}, {}},
        {"payload over 1,536 bytes ends the frame",
         frame(join({lead(0x80A4), streamData(1, 9, 1), streamData(2, 1, 1)})),
         0,
         1,
         0,
         0,
         0,
         {},
         {}},
        {"unknown tag skipped",
         frame(join({lead(0x80A4), desc(0x77, Bytes(5)), streamData(4, 1, 1)})),
         0,
         1,
         1,
         0,
         0,
         {4},
         {}},
        {"descriptor running past the body",
         frame(join({lead(0x80A4), Bytes{0xAA, 0x10, 0x00, 1}})),
         0,
         1,
         0,
         0,
         0,
         {},
         {}},
        {"timing with render rate and text", frame(join({lead(0x80A4), desc(0xB1, timing)})), 0, 1, 0, 0, 0, {}, {7}},
        {"short timing record ignored", frame(join({lead(0x80A4), desc(0xAC, Bytes(20))})), 0, 1, 0, 0, 0, {}, {}},
        {"body without a response descriptor", frame(desc(1, Bytes{0x80, 0xA4})), 0, 1, 0, 0, 0, {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Seen seen;
        AvReadResult r = read(c.data, seen);
        // A table entry of 0 stands for the whole input when frames were read and none was
        // unusable, so "two stream frames" expects all its bytes. The dropped cipher case keeps
        // its explicit 11, the header bytes alone.
        const uint32_t consumed = c.consumed || c.unusable || c.valid == 0 ? c.consumed : uint32_t(c.data.size());
        EXPECT_EQ(r.consumed, consumed);
        EXPECT_EQ(r.validFrames, c.valid);
        EXPECT_EQ(r.streamFrames, c.stream);
        EXPECT_EQ(r.refusals, c.refusals);
        EXPECT_EQ(r.unusable, c.unusable);
        EXPECT_EQ(seen.seqNos, c.seqNos);
        EXPECT_EQ(seen.timingIds, c.timingIds);
    }
}

TEST(AvReader, TimingTextIsKeptOnlyWithinItsBounds) {
    // Seven 32-bit fields come first, then the text. The record is reported once in every case,
    // and its text is kept only for 1 to 4,096 bytes and is otherwise empty.
    for (size_t textLength : {size_t(0), size_t(1), size_t(4096), size_t(4097)}) {
        SCOPED_TRACE(textLength);
        Bytes timing;
        for (int i = 0; i < 7; ++i)
            put32(timing, uint32_t(i + 1));
        timing.insert(timing.end(), textLength, 'x');
        Seen seen;
        read(frame(join({lead(0x80A4), desc(0xB1, timing)})), seen);
        ASSERT_EQ(seen.texts.size(), 1u);
        EXPECT_EQ(seen.texts[0].size(), textLength >= 1 && textLength <= 4096 ? textLength : 0u);
    }
}

TEST(AvReader, StreamFramesThatComeWithTheAnswerCanBeHeldForLater) {
    const Bytes answer = frame(lead(0x80A1));
    const Bytes both = join({answer, frame(join({lead(0x80A4), streamData(1, 1, 1)}))});
    Seen seen;
    AvStreamEvents events{};
    events.context = &seen;
    events.onStreamData = [](void* c, uint32_t seq, const uint8_t*, uint32_t, uint32_t) {
        static_cast<Seen*>(c)->seqNos.push_back(seq);
    };
    // The last argument holds stream frames: reading stops after the answer, consumed covers the
    // answer alone, and the stream frame only counts in heldStream.
    const AvReadResult held = AV_ReadFrames(nullptr, both.data(), uint32_t(both.size()), 262144, &events, true);
    EXPECT_EQ(held.consumed, answer.size());
    EXPECT_EQ(held.validFrames, 1u);
    EXPECT_EQ(held.heldStream, 1u);
    EXPECT_TRUE(seen.seqNos.empty());
    const AvReadResult rest =
        AV_ReadFrames(nullptr, both.data() + held.consumed, uint32_t(both.size() - held.consumed), 262144, &events);
    EXPECT_EQ(rest.streamFrames, 1u);
    EXPECT_EQ(seen.seqNos, std::vector<uint32_t>{1});
}

TEST(AvReader, AFrameSplitOverTwoReceivesIsReadWhenItsRestArrives) {
    // The frame is 11 header bytes, the 13-byte lead and a 383-byte descriptor (3 + 4 + 376), 407
    // in all, so its first 100 bytes are far from whole.
    const Bytes whole = frame(join({lead(0x80A4), streamData(5, 2, 3)}));
    Bytes first(whole.begin(), whole.begin() + 100);
    Seen seen;
    EXPECT_EQ(read(first, seen).consumed, 0u);
    EXPECT_TRUE(seen.seqNos.empty());
    // As a receive area would hold it, the whole frame is passed again from its start and read in
    // one call.
    EXPECT_EQ(read(whole, seen).consumed, whole.size());
    EXPECT_EQ(seen.seqNos, std::vector<uint32_t>{5});
    // The reported length leaves out the 4-byte sequence number: two packets make 376 bytes.
    EXPECT_EQ(seen.lengths, std::vector<uint32_t>{376});
}

} // namespace
