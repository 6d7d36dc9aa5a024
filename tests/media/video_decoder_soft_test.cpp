// The software road's decoder: pictures of real streams equal what ffmpeg decodes
// from the same file, in 8-bit planar 4:2:0 whatever the stream's own layout.
#include <gtest/gtest.h>

#include "test_streams.h"
#include "video_frames.h"
#include "ts_player.h"
#include "video_decoder_road.h"
#include "video_decoder_soft.h"

namespace {

using nimbo::media::Frame;

// Keeps every picture it is given, as a renderer keeps the ones waiting to be shown.
class RecordingSink : public nimbo::media::PicturePresenter {
public:
    nimbo::media::PresentResult present(std::shared_ptr<const nimbo::media::Picture> p) override {
        hashes.push_back(hashOf(*p));
        sizes.emplace_back(p->width, p->height);
        kept.push_back(std::move(p));
        return nimbo::media::PresentResult::Queued;
    }
    static std::string hashOf(const nimbo::media::Picture& p) {
        return mediatest::packedMd5(p.planes, p.pitches, p.width, p.height, false);
    }
    std::vector<std::string> hashes;
    std::vector<std::pair<int, int>> sizes;
    std::vector<std::shared_ptr<const nimbo::media::Picture>> kept;
};

using mediatest::videoFrames;

struct SoftCase {
    const char* name;
    const char* size;
    const char* video;
    uint32_t videoType;
    bool held; // the decoder's picture is held (8-bit 4:2:0), else converted
};

const SoftCase kSoftCases[] = {
    {"h264", "320x240", "-c:v libx264 -preset ultrafast -g 10", 2, true},
    {"h265", "320x240", "-c:v libx265 -preset ultrafast -g 10 -x265-params log-level=error", 3, true},
    {"mpeg2", "352x288", "-c:v mpeg2video -g 10", 1, true},
    {"h264_10bit", "320x240", "-c:v libx264 -preset ultrafast -pix_fmt yuv420p10le", 2, false},
    {"h264_444", "320x240", "-c:v libx264 -preset ultrafast -pix_fmt yuv444p", 2, false},
    {"h265_odd_size", "322x242", "-c:v libx265 -preset ultrafast -x265-params log-level=error", 3, true},
};

class SoftRoad : public testing::TestWithParam<SoftCase> {};

TEST_P(SoftRoad, PicturesEqualFfmpegsFromTheFirstKeyFrameOn) {
    const SoftCase& c = GetParam();
    auto v = mediatest::makeVideoUnderTest(mediatest::streamFolder() / (std::string("soft_") + c.name + ".ts"), c.size,
                                           c.video, c.videoType);
    const auto& frames = v.frames;
    const auto& reference = v.reference;
    ASSERT_GE(frames.size(), 15u);
    ASSERT_GE(reference.size(), frames.size());

    RecordingSink sink;
    nimbo::media::VideoDecoderSoft decoder(&sink);
    ASSERT_TRUE(decoder.open(static_cast<int>(c.videoType)));
    for (const Frame& f : frames)
        decoder.decode(f.data(), f.size());
    // Pictures the decoder still holds back for reordering come out with later frames.
    ASSERT_GE(sink.hashes.size() + 4, frames.size());
    for (size_t i = 0; i < sink.hashes.size(); ++i)
        EXPECT_EQ(sink.hashes[i], reference[i]) << "picture " << i;
    for (const auto& s : sink.sizes)
        EXPECT_EQ(s, std::make_pair(v.width, v.height));
    // Every picture still holds what it held when it was handed over, after the
    // decoder went on to later pictures and even once it is closed: each keeps its
    // own buffer. 8-bit 4:2:0 pictures hold the decoder's own picture, not a copy.
    decoder.close();
    for (size_t i = 0; i < sink.kept.size(); ++i) {
        EXPECT_EQ(RecordingSink::hashOf(*sink.kept[i]), reference[i]) << "picture " << i << " after the decoder";
        EXPECT_EQ(sink.kept[i]->frame != nullptr, c.held) << "picture " << i;
        EXPECT_EQ(sink.kept[i]->data.empty(), c.held) << "picture " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(Streams, SoftRoad, testing::ValuesIn(kSoftCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(SoftRoadDecoder, ClosedDecoderDropsFramesAndUnknownCodecsFailToOpen) {
    RecordingSink sink;
    nimbo::media::VideoDecoderSoft decoder(&sink);
    EXPECT_FALSE(decoder.open(7));
    EXPECT_FALSE(decoder.isOpen());
    Frame f(100, 0);
    decoder.decode(f.data(), f.size());
    EXPECT_TRUE(sink.hashes.empty());
}

struct RefusedSize {
    int width, height;
};

class RoadSizes : public testing::TestWithParam<RefusedSize> {};

TEST_P(RoadSizes, SizesOutsideTheRangeAreRefused) {
    nimbo::media::RoadVideoDecoder road(std::make_unique<RecordingSink>(), nullptr, nullptr, [] { return true; });
    EXPECT_FALSE(road.init(2, GetParam().width, GetParam().height));
}

INSTANTIATE_TEST_SUITE_P(Bounds, RoadSizes,
                         testing::Values(RefusedSize{0, 720}, RefusedSize{1280, 0}, RefusedSize{8193, 720},
                                         RefusedSize{1280, 8193}, RefusedSize{-16, 720}));

TEST(RoadDecoder, OpensForTheStreamAndAReprobeReusesIt) {
    auto path = mediatest::streamFolder() / "road_h264.ts";
    ASSERT_TRUE(mediatest::makeStream(path, "320x240", "-c:v libx264 -preset ultrafast -g 5", "", 0.4));
    auto frames = videoFrames(path, 2);
    ASSERT_GE(frames.size(), 8u);
    auto owned = std::make_unique<RecordingSink>();
    RecordingSink* sink = owned.get();
    nimbo::media::RoadVideoDecoder road(std::move(owned), nullptr, nullptr, [] { return true; });
    ASSERT_TRUE(road.init(2, 320, 240));
    road.hold();
    for (size_t i = 0; i < 4; ++i)
        road.decode(frames[i].data(), frames[i].size()); // the software road decodes while held
    size_t before = sink->hashes.size();
    EXPECT_GT(before, 0u);
    ASSERT_TRUE(road.init(2, 320, 240));
    EXPECT_FALSE(road.held());
    for (size_t i = 5; i < frames.size(); ++i) // from the next key frame
        road.decode(frames[i].data(), frames[i].size());
    EXPECT_GT(sink->hashes.size(), before);
}

} // namespace
