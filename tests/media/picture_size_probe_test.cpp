// The H.264 parameter-set reader against sets written bit by bit: fields the format
// bounds are taken up to their bound and refused past it, so a set from a lying peer
// never drives the arithmetic that follows.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "picture_size_probe.h"

namespace {

using nimbo::media::parseH264Sps;
using nimbo::media::PictureSize;

class BitWriter {
public:
    void u(unsigned n, uint32_t v) {
        for (unsigned i = n; i-- > 0;)
            bit((v >> i) & 1u);
    }
    void ue(uint64_t v) {
        uint64_t x = v + 1;
        unsigned len = 0;
        while ((x >> len) > 1)
            ++len;
        for (unsigned i = 0; i < len; ++i)
            bit(0);
        for (unsigned i = len + 1; i-- > 0;)
            bit((x >> i) & 1u);
    }
    void se(int64_t v) { ue(v > 0 ? uint64_t(2 * v - 1) : uint64_t(-2 * v)); }
    // The stop bit, then zeros to the byte; with a 0x67 NAL header in front. No
    // emulation prevention is needed: the sets written here hold no 00 00 0x.
    std::vector<uint8_t> nal() {
        bit(1);
        while (bits_ % 8)
            bit(0);
        std::vector<uint8_t> out{0x67};
        out.insert(out.end(), bytes_.begin(), bytes_.end());
        return out;
    }

private:
    void bit(unsigned b) {
        if (bits_ % 8 == 0)
            bytes_.push_back(0);
        if (b)
            bytes_.back() |= uint8_t(0x80u >> (bits_ % 8));
        ++bits_;
    }
    std::vector<uint8_t> bytes_;
    size_t bits_ = 0;
};

struct SpsFields {
    uint32_t profile = 100; // High: carries the scaling matrix
    std::vector<int64_t> scalingDeltas{}; // the first 4x4 list's deltas; empty: no matrix
    uint64_t log2MaxFrameNumMinus4 = 0;
    uint64_t log2MaxPocLsbMinus4 = 2;
    uint64_t maxRefFrames = 4;
};

// A 1280x720 picture (80x45 macroblocks) whose cropping is off.
std::vector<uint8_t> writeSps(const SpsFields& f) {
    BitWriter w;
    w.u(8, f.profile);
    w.u(8, 0);
    w.u(8, 40);
    w.ue(0); // seq_parameter_set_id
    if (f.profile == 100) {
        w.ue(1); // 4:2:0
        w.ue(0);
        w.ue(0);
        w.u(1, 0);
        w.u(1, f.scalingDeltas.empty() ? 0 : 1);
        if (!f.scalingDeltas.empty()) {
            w.u(1, 1); // the first list is present
            for (int64_t d : f.scalingDeltas)
                w.se(d);
            for (int i = 1; i < 8; ++i)
                w.u(1, 0);
        }
    }
    w.ue(f.log2MaxFrameNumMinus4);
    w.ue(0); // pic_order_cnt_type
    w.ue(f.log2MaxPocLsbMinus4);
    w.ue(f.maxRefFrames);
    w.u(1, 0);
    w.ue(79); // width in macroblocks, less one
    w.ue(44);
    w.u(1, 1); // frame_mbs_only_flag
    w.u(1, 1);
    w.u(1, 0); // no cropping
    w.u(1, 0); // no VUI
    return w.nal();
}

// Sixteen deltas that keep every step of the list non-zero, ending on the one given.
std::vector<int64_t> deltasEndingWith(int64_t last) {
    std::vector<int64_t> d(15, 1);
    d.push_back(last);
    return d;
}

TEST(PictureSizeProbe, BoundedH264FieldsAreTakenToTheirBoundAndRefusedPastIt) {
    struct Case {
        std::string name;
        SpsFields fields;
        bool accepted;
    };
    const std::vector<Case> cases = {
        {"no scaling matrix", {}, true},
        {"scaling deltas of +127", {.scalingDeltas = deltasEndingWith(127)}, true},
        {"scaling deltas of -128", {.scalingDeltas = deltasEndingWith(-128)}, true},
        {"a list ended early by a delta to zero", {.scalingDeltas = {-8}}, true},
        {"scaling delta of +128", {.scalingDeltas = deltasEndingWith(128)}, false},
        {"scaling delta of -129", {.scalingDeltas = deltasEndingWith(-129)}, false},
        {"scaling delta near the top of int", {.scalingDeltas = {2147483520}}, false},
        {"scaling delta near the bottom of int", {.scalingDeltas = {-2147483647}}, false},
        {"log2 of the frame number at 12", {.log2MaxFrameNumMinus4 = 12}, true},
        {"log2 of the frame number at 13", {.log2MaxFrameNumMinus4 = 13}, false},
        {"log2 of the order count at 13", {.log2MaxPocLsbMinus4 = 13}, false},
        {"16 reference frames", {.maxRefFrames = 16}, true},
        {"17 reference frames", {.maxRefFrames = 17}, false},
        {"Main profile, no matrix fields", {.profile = 77}, true},
    };
    for (const auto& c : cases) {
        const auto nal = writeSps(c.fields);
        PictureSize size;
        const bool got = parseH264Sps(nal.data(), nal.size(), size);
        EXPECT_EQ(got, c.accepted) << c.name;
        if (got && c.accepted) {
            EXPECT_EQ(size.width, 1280) << c.name;
            EXPECT_EQ(size.height, 720) << c.name;
        }
    }
}

// Found by the fuzz target: a scaling-list delta of 2147483520 in a crafted set. It is
// a seed of the corpus too; here it is named, so that a regression says what it is.
TEST(PictureSizeProbe, CraftedSetWithAnOverflowingScalingDeltaIsRefused) {
    const std::vector<uint8_t> bytes = {0x67, 0x80, 0xc5, 0x13, 0xff, 0x67, 0x00, 0x00, 0x01, 0x62, 0x01,
                                        0x01, 0x01, 0x60, 0x60, 0x2b, 0x00, 0x00, 0x00, 0x00, 0xff, 0xff,
                                        0xff, 0x00, 0x00, 0x00, 0x00, 0x00, 0x89, 0x00, 0x00, 0x01};
    PictureSize size;
    EXPECT_FALSE(parseH264Sps(bytes.data(), bytes.size(), size));
    for (int codec : {nimbo::media::kCodecH264, nimbo::media::kCodecH265, nimbo::media::kCodecMpeg2}) {
        PictureSize probed;
        nimbo::media::probePictureSize(codec, bytes.data(), bytes.size(), probed); // must not overflow
    }
}

} // namespace
