// The hardware road: its choice of mode, surface format, configuration and alignment
// over a device's table, and, on a machine without a decoding device, its software
// stand-in, whose pictures (held in aligned decoding surfaces) equal what ffmpeg
// decodes from the same file.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

#include "support/time_bounds.h"

#include "decoder_setup.h"
#include "leftover_threads.h"
#include "test_streams.h"
#include "video_decoder_device.h"
#include "video_decoder_road.h"
#include "video_frames.h"

namespace {

using namespace nimbo::media;
using mediatest::videoFrames;

// ---- the choice over a capability table ----

DeviceCapabilities fullDevice() {
    DeviceCapabilities d;
    for (const ModeRow& row : decodeModeList())
        d.modes.push_back(row.mode);
    d.formats = {SurfaceFormat::Nv12, SurfaceFormat::Yv12};
    d.configs = {{1, true}};
    return d;
}

DeviceCapabilities with(std::vector<DecodeMode> modes, std::vector<SurfaceFormat> formats,
                        std::vector<DeviceConfig> configs) {
    return {"table", std::move(modes), std::move(formats), std::move(configs)};
}

struct ChoiceCase {
    const char* name;
    int codec;
    int width, height;
    DeviceCapabilities device;
    SetupRefusal refusal;
    DecodeMode mode;
    SurfaceFormat format;
    int configIndex;
    int surfaceWidth, surfaceHeight;
};

const std::vector<ChoiceCase>& choiceCases() {
    using M = DecodeMode;
    using F = SurfaceFormat;
    static const std::vector<ChoiceCase> cases{
        {"h264_1080p_aligned_to_16", kDeviceCodecH264, 1920, 1080, fullDevice(), SetupRefusal::Accepted, M::H264Vld,
         F::Yv12, 0, 1920, 1088},
        {"hevc_1080p_aligned_to_32", kDeviceCodecHevc, 1920, 1080, fullDevice(), SetupRefusal::Accepted, M::HevcMain,
         F::Yv12, 0, 1920, 1088},
        {"mpeg2_1080p_aligned_to_32", kDeviceCodecMpeg2, 1920, 1080, fullDevice(), SetupRefusal::Accepted, M::Mpeg2Vld,
         F::Yv12, 0, 1920, 1088},
        {"hevc_720p_gets_736_lines", kDeviceCodecHevc, 1280, 720, fullDevice(), SetupRefusal::Accepted, M::HevcMain,
         F::Yv12, 0, 1280, 736},
        {"h264_720p_needs_no_padding", kDeviceCodecH264, 1280, 720, fullDevice(), SetupRefusal::Accepted, M::H264Vld,
         F::Yv12, 0, 1280, 720},
        {"odd_size_rounded_up", kDeviceCodecH264, 322, 241, fullDevice(), SetupRefusal::Accepted, M::H264Vld, F::Yv12,
         0, 336, 256},
        {"only_nv12_offered", kDeviceCodecH264, 640, 480, with({M::H264Vld}, {F::Nv12}, {{1, true}}),
         SetupRefusal::Accepted, M::H264Vld, F::Nv12, 0, 640, 480},
        {"no_format_offered",
         kDeviceCodecH264,
         640,
         480,
         with({M::H264Vld}, {}, {{1, true}}),
         SetupRefusal::NoFormat,
         {},
         {},
         0,
         0,
         0},
        {"list_order_not_device_order", kDeviceCodecMpeg2, 720, 576,
         with({M::Mpeg2And1Vld, M::Mpeg2Vld}, {F::Yv12}, {{1, true}}), SetupRefusal::Accepted, M::Mpeg2Vld, F::Yv12, 0,
         736, 576},
        {"only_the_alternative_h264_mode", kDeviceCodecH264, 640, 480,
         with({M::HevcMain, M::H264VldAlternative}, {F::Yv12}, {{1, true}}), SetupRefusal::Accepted,
         M::H264VldAlternative, F::Yv12, 0, 640, 480},
        {"main10_when_main_is_missing", kDeviceCodecHevc, 640, 480, with({M::HevcMain10}, {F::Yv12}, {{1, true}}),
         SetupRefusal::Accepted, M::HevcMain10, F::Yv12, 0, 640, 480},
        {"hevc_on_an_h264_device",
         kDeviceCodecHevc,
         640,
         480,
         with({M::H264Vld}, {F::Yv12}, {{1, true}}),
         SetupRefusal::NoMode,
         {},
         {},
         0,
         0,
         0},
        {"split_slices_win_for_h264", kDeviceCodecH264, 640, 480,
         with({M::H264Vld}, {F::Yv12}, {{1, false}, {2, false}}), SetupRefusal::Accepted, M::H264Vld, F::Yv12, 1, 640,
         480},
        {"split_slices_skipped_for_hevc", kDeviceCodecHevc, 640, 480,
         with({M::HevcMain}, {F::Yv12}, {{2, true}, {1, false}}), SetupRefusal::Accepted, M::HevcMain, F::Yv12, 1, 640,
         480},
        {"clear_bitstream_outweighs_split_slices", kDeviceCodecH264, 640, 480,
         with({M::H264Vld}, {F::Yv12}, {{2, false}, {1, true}}), SetupRefusal::Accepted, M::H264Vld, F::Yv12, 1, 640,
         480},
        {"first_of_equal_scores", kDeviceCodecH264, 640, 480,
         with({M::H264Vld}, {F::Yv12}, {{3, true}, {1, true}, {1, true}}), SetupRefusal::Accepted, M::H264Vld, F::Yv12,
         1, 640, 480},
        {"no_usable_configuration",
         kDeviceCodecHevc,
         640,
         480,
         with({M::HevcMain}, {F::Yv12}, {{2, true}, {0, true}}),
         SetupRefusal::NoConfig,
         {},
         {},
         0,
         0,
         0},
        {"no_codec", 0, 640, 480, fullDevice(), SetupRefusal::NoCodec, {}, {}, 0, 0, 0},
        {"width_5001_refused", kDeviceCodecH264, 5001, 480, fullDevice(), SetupRefusal::SizeRefused, {}, {}, 0, 0, 0},
        {"height_7_refused", kDeviceCodecH264, 640, 7, fullDevice(), SetupRefusal::SizeRefused, {}, {}, 0, 0, 0},
        {"5000_by_8_accepted", kDeviceCodecH264, 5000, 8, fullDevice(), SetupRefusal::Accepted, M::H264Vld, F::Yv12, 0,
         5008, 16},
        {"software_table_h264", kDeviceCodecH264, 320, 240, softwareCapabilities(), SetupRefusal::Accepted, M::H264Vld,
         F::Yv12, 0, 320, 240},
        {"software_table_has_no_vc1",
         kDeviceCodecVc1,
         320,
         240,
         softwareCapabilities(),
         SetupRefusal::NoMode,
         {},
         {},
         0,
         0,
         0},
    };
    return cases;
}

class SetupChoiceTable : public testing::TestWithParam<ChoiceCase> {};

TEST_P(SetupChoiceTable, ChoosesModeFormatConfigurationAndSurfaceSize) {
    const ChoiceCase& c = GetParam();
    SetupChoice choice = chooseDecoderSetup(c.codec, c.width, c.height, c.device);
    EXPECT_EQ(choice.refusal, c.refusal) << refusalText(choice.refusal);
    ASSERT_EQ(choice.setup.has_value(), c.refusal == SetupRefusal::Accepted);
    if (!choice.setup)
        return;
    EXPECT_EQ(choice.setup->mode, c.mode);
    EXPECT_EQ(choice.setup->format, c.format);
    EXPECT_EQ(choice.setup->configIndex, c.configIndex);
    EXPECT_EQ(choice.setup->surfaceWidth, c.surfaceWidth);
    EXPECT_EQ(choice.setup->surfaceHeight, c.surfaceHeight);
    EXPECT_EQ(choice.setup->surfaceCount, 19);
}

INSTANTIATE_TEST_SUITE_P(Devices, SetupChoiceTable, testing::ValuesIn(choiceCases()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(SurfaceFormats, FourccsAreTheDevicesCodes) {
    EXPECT_EQ(fourcc(SurfaceFormat::Yv12), 0x32315659u); // "YV12" little-endian
    EXPECT_EQ(fourcc(SurfaceFormat::Nv12), 0x3231564Eu); // "NV12"
}

// ---- the software stand-in of the hardware road, end to end ----

// The picture area of a surface as planar 4:2:0 rows packed without padding: the
// layout ffmpeg's framemd5 hashes.
std::string pictureMd5(const Picture& p) {
    return mediatest::packedMd5(p.planes, p.pitches, p.width, p.height, p.format == SurfaceFormat::Nv12);
}

// Keeps every picture, as a window still showing one would.
class RecordingChannel : public PicturePresenter {
public:
    PresentResult present(std::shared_ptr<const Picture> p) override {
        hashes.push_back(pictureMd5(*p));
        last = p;
        kept.push_back(p);
        ++count;
        return answer;
    }
    std::vector<std::string> hashes;
    std::shared_ptr<const Picture> last;
    std::vector<std::shared_ptr<const Picture>> kept;
    size_t count = 0;
    PresentResult answer = PresentResult::Shown;
};

std::unique_ptr<VaapiDevice> noDevice(DeviceOpenError& error, std::string&) {
    error = DeviceOpenError::NoRenderNode;
    return nullptr;
}

struct StreamCase {
    const char* name;
    const char* size;
    const char* video;
    uint32_t videoType;
    SurfaceFormat format;
    bool held; // the decoded picture is already in the surface's layout
};

// Live streams have no B-frames; the low-delay decoder shows each picture as its
// frame comes in.
const StreamCase kStreamCases[] = {
    {"h264_yv12", "320x240", "-c:v libx264 -preset ultrafast -bf 0 -g 10", 2, SurfaceFormat::Yv12, true},
    {"h264_nv12", "320x240", "-c:v libx264 -preset ultrafast -bf 0 -g 10", 2, SurfaceFormat::Nv12, false},
    {"h265_yv12", "320x240", "-c:v libx265 -preset ultrafast -g 10 -x265-params bframes=0:log-level=error", 3,
     SurfaceFormat::Yv12, true},
    {"mpeg2_nv12", "352x288", "-c:v mpeg2video -bf 0 -g 10", 1, SurfaceFormat::Nv12, false},
    {"h264_10bit_yv12", "320x240", "-c:v libx264 -preset ultrafast -bf 0 -pix_fmt yuv420p10le", 2, SurfaceFormat::Yv12,
     false},
    {"h264_444_nv12", "320x240", "-c:v libx264 -preset ultrafast -bf 0 -pix_fmt yuv444p", 2, SurfaceFormat::Nv12,
     false},
    {"h265_odd_size_yv12", "322x242", "-c:v libx265 -preset ultrafast -x265-params bframes=0:log-level=error", 3,
     SurfaceFormat::Yv12, true},
};

int codecOf(uint32_t videoType) {
    return videoType == 1 ? kDeviceCodecMpeg2 : videoType == 2 ? kDeviceCodecH264 : kDeviceCodecHevc;
}

class SoftwareStandIn : public testing::TestWithParam<StreamCase> {};

TEST_P(SoftwareStandIn, SurfacesHoldFfmpegsPicturesFromTheFirstKeyFrameOn) {
    const StreamCase& c = GetParam();
    auto v = mediatest::makeVideoUnderTest(mediatest::streamFolder() / (std::string("device_") + c.name + ".ts"),
                                           c.size, c.video, c.videoType);
    const auto& frames = v.frames;
    const auto& reference = v.reference;
    ASSERT_GE(frames.size(), 15u);
    ASSERT_GE(reference.size(), frames.size());
    const int w = v.width, h = v.height;

    StreamFigures figures;
    DeviceVideoDecoder decoder(&figures, nullptr, nullptr, noDevice);
    DeviceCapabilities table = softwareCapabilities();
    table.formats = {c.format};
    decoder.setSoftwareCapabilities(table);
    RecordingChannel channel;
    decoder.attachRenderChannel(&channel);
    decoder.attachRenderChannel(&channel); // listed once
    ASSERT_EQ(decoder.openDecoder(codecOf(c.videoType), w, h), 0);
    EXPECT_FALSE(decoder.onDevice());
    for (const auto& f : frames)
        EXPECT_EQ(decoder.decode(f.data(), f.size()), 0);
    // Low delay: a picture for every frame, as the frame comes in.
    ASSERT_EQ(channel.hashes.size(), frames.size());
    for (size_t i = 0; i < channel.hashes.size(); ++i)
        EXPECT_EQ(channel.hashes[i], reference[i]) << "picture " << i;
    // Pictures kept past later decodes and the decoder's end still hold their own.
    decoder.close();
    for (size_t i = 0; i < channel.kept.size(); ++i)
        EXPECT_EQ(pictureMd5(*channel.kept[i]), reference[i]) << "picture " << i << " after the decoder";
    // Pictures already in the surface's layout are the decoder's own, held.
    EXPECT_EQ(channel.last->frame != nullptr, c.held);
    EXPECT_EQ(channel.last->format, c.format);
    EXPECT_EQ(channel.last->width, w);
    EXPECT_EQ(channel.last->height, h);
    int align = c.videoType == 2 ? 16 : 32;
    EXPECT_EQ(channel.last->surfaceWidth, (w + align - 1) / align * align);
    EXPECT_EQ(channel.last->surfaceHeight, (h + align - 1) / align * align);
    EXPECT_EQ(figures.decodeCount, frames.size());
    EXPECT_EQ(figures.renderCount, frames.size());
}

INSTANTIATE_TEST_SUITE_P(Streams, SoftwareStandIn, testing::ValuesIn(kStreamCases),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- the road decoder ----

class CountingSink : public PicturePresenter {
public:
    PresentResult present(std::shared_ptr<const Picture>) override {
        ++*count;
        return PresentResult::Queued;
    }
    std::shared_ptr<size_t> count = std::make_shared<size_t>(0);
};

struct RoadFixture {
    explicit RoadFixture(bool software) {
        auto sinkOwned = std::make_unique<CountingSink>();
        sinkCount = sinkOwned->count;
        auto channelOwned = std::make_unique<RecordingChannel>();
        channel = channelOwned.get();
        road = std::make_unique<RoadVideoDecoder>(
            std::move(sinkOwned), nullptr, nullptr, [software] { return software; }, std::move(channelOwned), noDevice);
    }
    std::shared_ptr<size_t> sinkCount;
    RecordingChannel* channel = nullptr;
    std::unique_ptr<RoadVideoDecoder> road;
};

const std::vector<nimbo::media::Frame>& h264Frames() {
    static const auto frames = [] {
        auto path = mediatest::streamFolder() / "road_device_h264.ts";
        EXPECT_TRUE(mediatest::makeStream(path, "320x240", "-c:v libx264 -preset ultrafast -bf 0 -g 5", "", 0.6));
        return videoFrames(path, 2);
    }();
    return frames;
}

TEST(HardwareRoad, TakesTheChannelWhenTheSoftwareFlagIsClear) {
    const auto& frames = h264Frames();
    ASSERT_GE(frames.size(), 10u);
    for (bool software : {false, true}) {
        SCOPED_TRACE(software ? "software flag set" : "software flag clear");
        RoadFixture f(software);
        ASSERT_TRUE(f.road->init(kCodecH264, 320, 240));
        EXPECT_EQ(f.road->hardwareRoad(), !software);
        for (const auto& frame : frames)
            f.road->decode(frame.data(), frame.size());
        EXPECT_EQ(f.channel->count, software ? 0u : frames.size());
        EXPECT_EQ(*f.sinkCount, software ? frames.size() : 0u);
    }
}

TEST(HardwareRoad, HoldDropsFramesUntilTheNextSetUpWhichOpensAgainWithTheNewSize) {
    const auto& frames = h264Frames();
    RoadFixture f(false);
    ASSERT_TRUE(f.road->init(kCodecH264, 320, 240));
    f.road->decode(frames[0].data(), frames[0].size());
    EXPECT_EQ(f.channel->count, 1u);
    f.road->hold();
    for (size_t i = 1; i < 5; ++i)
        f.road->decode(frames[i].data(), frames[i].size());
    EXPECT_EQ(f.channel->count, 1u);
    // The re-probe: a new size opens the same decoder again, with new surfaces.
    ASSERT_TRUE(f.road->init(kCodecH264, 320, 250));
    EXPECT_FALSE(f.road->held());
    ASSERT_NE(f.road->deviceDecoder(), nullptr);
    EXPECT_EQ(f.road->deviceDecoder()->setup()->surfaceHeight, 256);
    for (size_t i = 5; i < frames.size(); ++i) // from the next key frame
        f.road->decode(frames[i].data(), frames[i].size());
    EXPECT_EQ(f.channel->count, 1 + frames.size() - 5);
}

TEST(HardwareRoad, SizesTheDeviceCannotTakeAreRefusedOnlyThere) {
    for (auto [w, h] : {std::pair{5001, 720}, std::pair{1280, 5001}, std::pair{7, 720}}) {
        SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h));
        RoadFixture hardware(false);
        EXPECT_FALSE(hardware.road->init(kCodecH264, w, h));
        EXPECT_FALSE(hardware.road->deviceDecoder()->isOpen());
        RoadFixture software(true);
        EXPECT_EQ(software.road->init(kCodecH264, w, h), w <= 8192 && h <= 8192);
    }
}

TEST(HardwareRoad, AChannelWithNothingToShowOnFailsTheFrameButDecodingGoesOn) {
    const auto& frames = h264Frames();
    DeviceVideoDecoder decoder(nullptr, nullptr, nullptr, noDevice);
    RecordingChannel channel;
    channel.answer = PresentResult::Failed;
    decoder.attachRenderChannel(&channel);
    ASSERT_EQ(decoder.openDecoder(kDeviceCodecH264, 320, 240), 0);
    for (size_t i = 0; i < 4; ++i)
        EXPECT_EQ(decoder.decode(frames[i].data(), frames[i].size()), -1);
    EXPECT_EQ(channel.count, 4u);
    channel.answer = PresentResult::Dropped;
    EXPECT_EQ(decoder.decode(frames[4].data(), frames[4].size()), 0);
    decoder.detachRenderChannel(&channel);
    EXPECT_EQ(decoder.decode(frames[5].data(), frames[5].size()), 0);
    EXPECT_EQ(channel.count, 5u);
}

TEST(HardwareRoad, DecodersThatCannotOpenAreReportedAndDropFrames) {
    const auto& frames = h264Frames();
    DeviceVideoDecoder decoder(nullptr, nullptr, nullptr, noDevice);
    RecordingChannel channel;
    decoder.attachRenderChannel(&channel);
    EXPECT_EQ(decoder.openDecoder(0, 320, 240), -1);
    EXPECT_EQ(decoder.openDecoder(kDeviceCodecVc1, 320, 240), -1); // not in the stand-in's table
    EXPECT_FALSE(decoder.isOpen());
    EXPECT_EQ(decoder.decode(frames[0].data(), frames[0].size()), 0);
    EXPECT_EQ(channel.count, 0u);
}

// The hardware road's channel hands each picture to the window thread and waits for
// it on the screen. This one shows a picture only once the test opens it, standing in
// for a window thread busy with something else (the host's hold message); its wait
// ends at the suite's bound, so a test that fails does not hang.
class WindowWaitChannel : public PicturePresenter {
public:
    PresentResult present(std::shared_ptr<const Picture>) override {
        std::unique_lock lock(lock_);
        ++waiting_;
        changed_.notify_all();
        const bool shown = changed_.wait_for(lock, testsupport::waitBound(), [&] { return open_; });
        --waiting_;
        results.push_back(shown ? PresentResult::Shown : PresentResult::TimedOut);
        return results.back();
    }
    bool waitForAPresent() {
        std::unique_lock lock(lock_);
        return changed_.wait_for(lock, testsupport::waitBound(), [&] { return waiting_ > 0; });
    }
    bool presentWaiting() {
        std::lock_guard guard(lock_);
        return waiting_ > 0;
    }
    void open() {
        {
            std::lock_guard guard(lock_);
            open_ = true;
        }
        changed_.notify_all();
    }
    std::vector<PresentResult> results; // read once the decodes have ended

private:
    std::mutex lock_;
    std::condition_variable changed_;
    int waiting_ = 0;
    bool open_ = false;
};

// While a decode waits for the window thread to show its picture, the window thread's
// hold (the host's message) and a set-up on the thread that receives the stream (the
// re-probe after it) both return: neither waits behind the picture, whose wait they
// would otherwise spend and lose.
TEST(HardwareRoad, NeitherHoldNorSetUpWaitsBehindAPictureWaitingForTheWindowThread) {
    const auto& frames = h264Frames();
    ASSERT_GE(frames.size(), 2u);
    struct Case {
        const char* what;
        std::function<void(RoadVideoDecoder&)> call;
        bool heldAfter;
    } cases[] = {
        {"the window thread's hold", [](RoadVideoDecoder& road) { road.hold(); }, true},
        {"a re-probe's set-up", [](RoadVideoDecoder& road) { EXPECT_TRUE(road.init(kCodecH264, 320, 250)); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto channelOwned = std::make_unique<WindowWaitChannel>();
        WindowWaitChannel* channel = channelOwned.get();
        RoadVideoDecoder road(
            std::make_unique<CountingSink>(), nullptr, nullptr, [] { return false; }, std::move(channelOwned),
            noDevice);
        ASSERT_TRUE(road.init(kCodecH264, 320, 240));
        std::thread video([&] { road.decode(frames[0].data(), frames[0].size()); });
        // The test's threads end however the case goes.
        struct Ends {
            WindowWaitChannel* channel;
            std::thread& video;
            std::thread other;
            ~Ends() {
                channel->open();
                if (video.joinable())
                    video.join();
                if (other.joinable())
                    other.join();
            }
        } ends{channel, video, {}};
        ASSERT_TRUE(channel->waitForAPresent());

        std::mutex lock;
        std::condition_variable returned;
        bool done = false;
        ends.other = std::thread([&] {
            c.call(road);
            {
                std::lock_guard guard(lock);
                done = true;
            }
            returned.notify_all();
        });
        {
            std::unique_lock wait(lock);
            EXPECT_TRUE(returned.wait_for(wait, testsupport::waitBound(), [&] { return done; }))
                << "it waited for the picture on the screen";
        }
        EXPECT_TRUE(channel->presentWaiting());
        channel->open();
        video.join();
        ends.other.join();
        EXPECT_EQ(channel->results, std::vector<PresentResult>{PresentResult::Shown});
        EXPECT_EQ(road.held(), c.heldAfter);
    }
}

// A device open that does not answer (a driver that hangs) holds the set-up, and with
// it the thread that receives the stream, only for the open's wait: the road then
// decodes in software, and the open finishes alone on its thread, which the leftovers
// join once it has ended.
TEST(HardwareRoad, ADeviceOpenThatHangsIsLeftAfterItsWaitAndTheRoadDecodesInSoftware) {
    struct Held {
        std::mutex lock;
        std::condition_variable released;
        bool open = false;
        int calls = 0;
        void release() {
            {
                std::lock_guard guard(lock);
                open = true;
            }
            released.notify_all();
        }
    };
    auto held = std::make_shared<Held>();
    auto opener = [held](DeviceOpenError& error, std::string&) -> std::unique_ptr<VaapiDevice> {
        std::unique_lock wait(held->lock);
        ++held->calls;
        held->released.wait(wait, [&] { return held->open; });
        error = DeviceOpenError::NoRenderNode;
        return nullptr;
    };
    LeftoverThreads leftovers;
    // However the test ends, the open is let go before the leftovers wait for it.
    struct ReleaseAtEnd {
        std::shared_ptr<Held> held;
        ~ReleaseAtEnd() { held->release(); }
    } releaseAtEnd{held};

    const auto& frames = h264Frames();
    ASSERT_GE(frames.size(), 10u);
    auto channelOwned = std::make_unique<RecordingChannel>();
    RecordingChannel* channel = channelOwned.get();
    RoadVideoDecoder road(
        std::make_unique<CountingSink>(), nullptr, nullptr, [] { return false; }, std::move(channelOwned), opener,
        &leftovers);
    const auto wait = std::chrono::milliseconds(DeviceVideoDecoder::kDeviceOpenWaitMs);
    auto before = std::chrono::steady_clock::now();
    ASSERT_TRUE(road.init(kCodecH264, 320, 240));
    auto took = std::chrono::steady_clock::now() - before;
    EXPECT_GE(took, wait);
    EXPECT_LT(took, testsupport::scaledBound(wait + std::chrono::seconds(1)));
    ASSERT_NE(road.deviceDecoder(), nullptr);
    EXPECT_FALSE(road.deviceDecoder()->onDevice());
    for (const auto& frame : frames)
        road.decode(frame.data(), frame.size());
    EXPECT_EQ(channel->count, frames.size());

    // The open is still under way on its own thread.
    EXPECT_EQ(leftovers.reap(), 1u);
    held->release();
    leftovers.waitAll();
    EXPECT_EQ(leftovers.count(), 0u);
    // A second set-up does not open again.
    ASSERT_TRUE(road.init(kCodecH264, 320, 240));
    std::lock_guard guard(held->lock);
    EXPECT_EQ(held->calls, 1);
}

} // namespace

namespace {

// A decoder that cannot be set up for the probed stream is a decoder error for the
// session, not a success.
class SetUpAnswer : public nimbo::media::VideoDecoder {
public:
    explicit SetUpAnswer(bool answer) : answer_(answer) {}
    bool init(int, int, int) override { return answer_; }
    void decode(const uint8_t*, size_t) override {}

private:
    bool answer_;
};

TEST(DecoderSetUp, AFailedSetUpIsReportedAsADecoderError) {
    auto path = mediatest::streamFolder() / "setup_answer.ts";
    ASSERT_TRUE(mediatest::makeStream(path, "320x240", "-c:v libx264 -preset ultrafast -bf 0", "", 0.3));
    auto bytes = mediatest::readBytes(path);
    for (bool answer : {false, true}) {
        SCOPED_TRACE(answer ? "set up" : "not set up");
        nimbo::media::TsPlayer player;
        player.setDecoderFactory({[answer] { return std::make_unique<SetUpAnswer>(answer); }, {}});
        AvPlayIpParam param{};
        param.videoType = 2;
        param.videoPid = 0x100;
        player.setStreamInfo(param);
        player.inputData(bytes.data(), static_cast<uint32_t>(bytes.size()));
        EXPECT_EQ(player.state(), nimbo::media::kSizeKnown);
        EXPECT_EQ(Vesp_GetDecoderStatus(0), answer ? nimbo::media::kDecoderOk : nimbo::media::kDecoderError);
    }
}

} // namespace

namespace {

// The device is taken only when a render node opens with a working driver; on a
// machine without one, opening says why, so that the road decodes in software.
TEST(VaapiDeviceOpen, ARenderNodeOpensOrTheReasonIsGiven) {
    bool anyNode = false;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/dev/dri", ec))
        anyNode = anyNode || entry.path().filename().string().rfind("renderD", 0) == 0;
    nimbo::media::DeviceOpenError error = nimbo::media::DeviceOpenError::Opened;
    std::string detail;
    auto device = nimbo::media::VaapiDevice::open(error, detail);
    if (!anyNode) {
        EXPECT_EQ(device, nullptr);
        EXPECT_EQ(error, nimbo::media::DeviceOpenError::NoRenderNode);
        return;
    }
    if (!device) {
        EXPECT_EQ(error, nimbo::media::DeviceOpenError::DriverFailed) << detail;
        return;
    }
    // A device that opened describes itself; the choice runs over what it offers.
    nimbo::media::DeviceCapabilities caps = device->capabilities(nimbo::media::kDeviceCodecH264);
    auto choice = nimbo::media::chooseDecoderSetup(nimbo::media::kDeviceCodecH264, 1920, 1080, caps);
    if (choice.setup) {
        EXPECT_EQ(choice.setup->surfaceHeight, 1088);
    }
}

} // namespace
