// The player against real streams made by ffmpeg: every access unit and audio frame
// it queues must be, in number, order and bytes, what ffprobe lists for the stream;
// the picture size it finds must be the encoded one; lost packets must be counted.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "stream_figures.h"
#include "test_streams.h"
#include "ts_player.h"
#include "vesp.h"
#include "vesp_session.h"

namespace {

using mediatest::ProbedPacket;
using nimbo::media::Frame;
using nimbo::media::TsPlayer;

class RecordingVideo : public nimbo::media::VideoDecoder {
public:
    explicit RecordingVideo(std::vector<std::tuple<int, int, int>>* inits) : inits_(inits) {}
    bool init(int codec, int width, int height) override {
        inits_->emplace_back(codec, width, height);
        return true;
    }
    void decode(const uint8_t*, size_t) override {}

private:
    std::vector<std::tuple<int, int, int>>* inits_;
};

AvPlayIpParam streamParam(uint32_t videoType, uint16_t videoPid, uint32_t audioType, uint16_t audioPid) {
    AvPlayIpParam p{};
    p.videoType = videoType;
    p.videoPid = videoPid;
    p.audioType = audioType;
    p.audioPid = audioPid;
    return p;
}

// ffmpeg's transport streams carry video on PID 0x100 and audio on 0x101.
constexpr uint16_t kVideoPid = 0x100;
constexpr uint16_t kAudioPid = 0x101;

struct Drained {
    std::vector<Frame> video;
    std::vector<Frame> audio;
};

// Feeds the file in network-sized runs and takes every frame out as it is queued, so
// the audio queue's limit never drops one.
Drained feed(TsPlayer& player, const std::vector<uint8_t>& bytes, size_t run = 1316) {
    Drained out;
    for (size_t at = 0; at < bytes.size(); at += run) {
        size_t n = std::min(run, bytes.size() - at);
        player.inputData(bytes.data() + at, static_cast<uint32_t>(n));
        Frame f;
        while (player.takeVideoFrame(f))
            out.video.push_back(f);
        while (player.takeAudioFrame(f))
            out.audio.push_back(f);
    }
    return out;
}

std::vector<ProbedPacket> ofType(const std::vector<ProbedPacket>& all, const std::string& type) {
    std::vector<ProbedPacket> out;
    std::copy_if(all.begin(), all.end(), std::back_inserter(out), [&](const auto& p) { return p.codecType == type; });
    return out;
}

// A frame leaves the player when the next PES of its stream begins, so the last of
// each stream stays behind; audio is taken up from the first video PES on.
void expectFramesMatch(const Drained& got, const std::vector<ProbedPacket>& probed) {
    auto video = ofType(probed, "video");
    auto audio = ofType(probed, "audio");
    ASSERT_GE(video.size(), 2u);
    ASSERT_EQ(got.video.size(), video.size() - 1);
    for (size_t i = 0; i < got.video.size(); ++i) {
        const Frame& f = got.video[i];
        ASSERT_GE(f.size(), nimbo::media::kFrameHeaderSize);
        EXPECT_EQ(f.size() - nimbo::media::kFrameHeaderSize, video[i].size) << "video " << i;
        EXPECT_EQ(
            mediatest::md5Hex(f.data() + nimbo::media::kFrameHeaderSize, f.size() - nimbo::media::kFrameHeaderSize),
            video[i].md5)
            << "video " << i;
        EXPECT_EQ(nimbo::media::frameField(f, nimbo::media::kFramePtsOffset), static_cast<uint64_t>(video[i].pts / 90))
            << "video " << i;
        EXPECT_GE(nimbo::media::frameField(f, nimbo::media::kFramePushOffset),
                  nimbo::media::frameField(f, nimbo::media::kFrameArrivalOffset));
    }
    std::vector<ProbedPacket> expectedAudio;
    for (size_t i = 0; i + 1 < audio.size(); ++i)
        if (audio[i].pos > video.front().pos)
            expectedAudio.push_back(audio[i]);
    ASSERT_FALSE(expectedAudio.empty());
    ASSERT_EQ(got.audio.size(), expectedAudio.size());
    for (size_t i = 0; i < got.audio.size(); ++i) {
        EXPECT_EQ(got.audio[i].size(), expectedAudio[i].size) << "audio " << i;
        EXPECT_EQ(mediatest::md5Hex(got.audio[i].data(), got.audio[i].size()), expectedAudio[i].md5) << "audio " << i;
    }
}

struct DemuxCase {
    const char* name;
    const char* video;
    const char* audio;
    uint32_t videoType;
    uint32_t audioType;
    int audioCodec;
};

const DemuxCase kDemuxCases[] = {
    {"h264_aac", "-c:v libx264 -preset ultrafast -g 10 -x264-params repeat-headers=1", "-c:a aac -b:a 64k", 2, 3,
     nimbo::media::kAudioAac},
    {"h265_mp2", "-c:v libx265 -preset ultrafast -g 10 -x265-params repeat-headers=1:log-level=error",
     "-c:a mp2 -b:a 128k", 3, 1, nimbo::media::kAudioMpeg},
    {"mpeg2_mp3", "-c:v mpeg2video -g 10 -b:v 800k", "-c:a libmp3lame -b:a 96k", 1, 2, nimbo::media::kAudioMp3},
};

class Demux : public testing::TestWithParam<DemuxCase> {
protected:
    static std::filesystem::path stream(const DemuxCase& c) {
        auto path = mediatest::streamFolder() / (std::string("demux_") + c.name + ".ts");
        if (!std::filesystem::exists(path)) {
            EXPECT_TRUE(mediatest::makeStream(path, "320x240", c.video, c.audio, 1.2)) << c.name;
        }
        return path;
    }
};

TEST_P(Demux, FramesEqualWhatFfprobeLists) {
    const DemuxCase& c = GetParam();
    auto path = stream(c);
    auto probed = mediatest::probePackets(path);
    nimbo::media::StreamFigures figures;
    TsPlayer player(&figures);
    player.setStreamInfo(streamParam(c.videoType, kVideoPid, c.audioType, kAudioPid));
    EXPECT_EQ(player.state(), nimbo::media::kPidsKnown);
    EXPECT_EQ(player.audioCodec(), c.audioCodec);
    Drained got = feed(player, mediatest::readBytes(path));
    EXPECT_EQ(player.state(), nimbo::media::kSizeKnown);
    EXPECT_EQ(figures.videoWidth, 320);
    EXPECT_EQ(figures.videoHeight, 240);
    EXPECT_EQ(figures.videoCodec, c.videoType == 3 ? 3 : 2);
    EXPECT_EQ(figures.receivedFrames, got.video.size());
    EXPECT_EQ(player.lostPackets(), 0);
    expectFramesMatch(got, probed);
}

// With both PIDs 0 the player reads the PAT and the PMT of the stream itself, and
// then queues exactly what it queues when told the PIDs.
TEST_P(Demux, PidsOfZeroSearchTheProgrammeTables) {
    const DemuxCase& c = GetParam();
    auto path = stream(c);
    TsPlayer player;
    player.setStreamInfo(streamParam(2, 0, c.audioType, 0));
    EXPECT_EQ(player.state(), nimbo::media::kWaitPat);
    Drained got = feed(player, mediatest::readBytes(path));
    EXPECT_EQ(player.pmtPid(), 0x1000u);
    EXPECT_EQ(player.videoPid(), kVideoPid);
    EXPECT_EQ(player.audioPid(), kAudioPid);
    EXPECT_EQ(player.videoCodec(), static_cast<int>(c.videoType));
    EXPECT_EQ(player.state(), nimbo::media::kSizeKnown);
    expectFramesMatch(got, mediatest::probePackets(path));
}

INSTANTIATE_TEST_SUITE_P(Streams, Demux, testing::ValuesIn(kDemuxCases),
                         [](const auto& info) { return std::string(info.param.name); });

struct SizeCase {
    const char* name;
    const char* size;
    const char* video;
    uint32_t videoType;
    int width, height; // what the decoder is set up with
    int shownHeight;   // what the session hears
};

const SizeCase kSizeCases[] = {
    {"h264_720p", "1280x720", "-c:v libx264 -preset ultrafast", 2, 1280, 720, 720},
    {"h264_1080_cropped", "1920x1080", "-c:v libx264 -preset ultrafast", 2, 1920, 1080, 1080},
    {"h264_1088_uncropped", "1920x1088", "-c:v libx264 -preset ultrafast", 2, 1920, 1088, 1080},
    {"h264_10bit", "1280x720", "-c:v libx264 -preset ultrafast -pix_fmt yuv420p10le", 2, 1280, 720, 720},
    {"h264_interlaced", "720x576", "-c:v libx264 -preset ultrafast -flags +ildct+ilme -x264-params tff=1", 2, 720, 576,
     576},
    {"h265_2160p", "3840x2160", "-c:v libx265 -preset ultrafast -x265-params log-level=error", 3, 3840, 2160, 2160},
    {"h265_cropped", "640x358", "-c:v libx265 -preset ultrafast -x265-params log-level=error", 3, 640, 358, 358},
    {"h265_10bit", "1280x720", "-c:v libx265 -preset ultrafast -pix_fmt yuv420p10le -x265-params log-level=error", 3,
     1280, 720, 720},
    {"mpeg2_576", "720x576", "-c:v mpeg2video", 1, 720, 576, 576},
};

class ProbeSize : public testing::TestWithParam<SizeCase> {};

TEST_P(ProbeSize, DecoderAndSessionGetTheEncodedSize) {
    const SizeCase& c = GetParam();
    auto path = mediatest::streamFolder() / (std::string("size_") + c.name + ".ts");
    ASSERT_TRUE(mediatest::makeStream(path, c.size, std::string(c.video) + " -frames:v 3", "", 1));
    std::vector<std::tuple<int, int, int>> inits;
    nimbo::media::StreamFigures figures;
    TsPlayer player(&figures);
    player.setDecoderFactory({[&] { return std::make_unique<RecordingVideo>(&inits); }, {}});
    player.setStreamInfo(streamParam(c.videoType, kVideoPid, 3, kAudioPid));
    Drained got = feed(player, mediatest::readBytes(path));
    EXPECT_EQ(player.state(), nimbo::media::kSizeKnown);
    ASSERT_EQ(inits.size(), 1u);
    EXPECT_EQ(inits[0], std::make_tuple(static_cast<int>(c.videoType), c.width, c.height));
    EXPECT_EQ(figures.videoWidth, c.width);
    EXPECT_EQ(figures.videoHeight, c.shownHeight);
    EXPECT_EQ(Vesp_GetDecoderStatus(0), nimbo::media::kDecoderOk);
    EXPECT_EQ(got.video.size(), 2u); // the third waits for a PES that never comes
}

INSTANTIATE_TEST_SUITE_P(Streams, ProbeSize, testing::ValuesIn(kSizeCases),
                         [](const auto& info) { return std::string(info.param.name); });

// An A/V restart hands the player a new stream record. A record with another codec
// makes it find the size again from that stream and set the decoder up for it; the
// same codec keeps the size it found (a size change within one codec is the host's
// message to hold and probe again).
struct RestartCase {
    const char* name;
    const char* secondSize;
    const char* secondVideo;
    uint32_t secondType;
    std::vector<std::tuple<int, int, int>> inits;
};

class CodecRestart : public testing::TestWithParam<RestartCase> {};

TEST_P(CodecRestart, AnotherCodecProbesAgain) {
    const RestartCase& c = GetParam();
    auto first = mediatest::streamFolder() / "restart_first_h264.ts";
    auto second = mediatest::streamFolder() / (std::string("restart_second_") + c.name + ".ts");
    ASSERT_TRUE(mediatest::makeStream(first, "320x240", "-c:v libx264 -preset ultrafast -g 5", "", 0.5));
    ASSERT_TRUE(mediatest::makeStream(second, c.secondSize, c.secondVideo, "", 0.5));
    std::vector<std::tuple<int, int, int>> inits;
    nimbo::media::StreamFigures figures;
    TsPlayer player(&figures);
    player.setDecoderFactory({[&] { return std::make_unique<RecordingVideo>(&inits); }, {}});
    player.setStreamInfo(streamParam(2, kVideoPid, 3, kAudioPid));
    feed(player, mediatest::readBytes(first));
    ASSERT_EQ(player.state(), nimbo::media::kSizeKnown);
    player.setStreamInfo(streamParam(c.secondType, kVideoPid, 3, kAudioPid));
    EXPECT_EQ(player.state(), nimbo::media::kPidsKnown);
    feed(player, mediatest::readBytes(second));
    EXPECT_EQ(player.state(), nimbo::media::kSizeKnown);
    EXPECT_EQ(inits, c.inits);
    EXPECT_EQ(player.videoCodec(), static_cast<int>(c.secondType));
}

INSTANTIATE_TEST_SUITE_P(
    Streams, CodecRestart,
    testing::Values(RestartCase{"h265",
                                "160x120",
                                "-c:v libx265 -preset ultrafast -g 5 -x265-params log-level=error",
                                3,
                                {{2, 320, 240}, {3, 160, 120}}},
                    RestartCase{"same_codec", "160x120", "-c:v libx264 -preset ultrafast -g 5", 2, {{2, 320, 240}}}),
    [](const auto& info) { return std::string(info.param.name); });

// A player that makes its own video decoders queues a video frame only while it
// holds one: without a window there is none, and nothing would ever take the frame.
// Audio keeps its short queue.
TEST(DecoderlessPlayer, QueuesNoVideoFrameWhileItsFactoryMakesNoDecoder) {
    auto path = mediatest::streamFolder() / "decoderless_h264.ts";
    ASSERT_TRUE(mediatest::makeStream(path, "320x240", "-c:v libx264 -preset ultrafast -g 5", "-c:a aac", 0.5));
    auto bytes = mediatest::readBytes(path);
    nimbo::media::StreamFigures figures;
    TsPlayer player(&figures);
    bool windowBound = false;
    std::vector<std::tuple<int, int, int>> inits;
    player.setDecoderFactory({[&]() -> std::unique_ptr<nimbo::media::VideoDecoder> {
                                  if (!windowBound)
                                      return nullptr;
                                  return std::make_unique<RecordingVideo>(&inits);
                              },
                              {}});
    player.setStreamInfo(streamParam(2, kVideoPid, 3, kAudioPid));
    for (int round = 0; round < 3; ++round)
        player.inputData(bytes.data(), static_cast<uint32_t>(bytes.size()));
    EXPECT_EQ(player.state(), nimbo::media::kSizeKnown);
    EXPECT_GT(figures.receivedFrames, 10u); // the frames were assembled, and dropped
    EXPECT_EQ(player.queuedVideoFrames(), 0u);
    EXPECT_GT(player.queuedAudioFrames(), 0u);

    // Once a decoder is there, it is set up from the stream's next parameter sets, and
    // frames queue for it.
    windowBound = true;
    player.inputData(bytes.data(), static_cast<uint32_t>(bytes.size()));
    EXPECT_EQ(inits, (std::vector<std::tuple<int, int, int>>{{2, 320, 240}}));
    EXPECT_GT(player.queuedVideoFrames(), 5u);
}

// A stop lets the decoders go, and the next start's data makes new ones: each is set up
// from a probe of the stream before frames queue for it, and the session plugs its
// devices again, whether the start hands the stream record over again (an A/V start)
// or not.
class ReleasedDecoders : public testing::TestWithParam<bool> {};

TEST_P(ReleasedDecoders, EachNewDecoderIsSetUpFromAFreshProbe) {
    const bool recordAgain = GetParam();
    auto path = mediatest::streamFolder() / "released_h264.ts";
    ASSERT_TRUE(mediatest::makeStream(path, "320x240", "-c:v libx264 -preset ultrafast -g 5", "-c:a aac", 0.5));
    auto bytes = mediatest::readBytes(path);
    nimbo::media::StreamFigures figures;
    int connects = 0;
    figures.onConnectDevices = [&] { ++connects; };
    TsPlayer player(&figures);
    std::vector<std::tuple<int, int, int>> inits;
    player.setDecoderFactory({[&] { return std::make_unique<RecordingVideo>(&inits); }, {}});
    player.setStreamInfo(streamParam(2, kVideoPid, 3, kAudioPid));
    for (int start = 1; start <= 3; ++start) {
        SCOPED_TRACE("start " + std::to_string(start));
        if (start > 1) {
            player.releaseDecoders();
            if (recordAgain)
                player.setStreamInfo(streamParam(2, kVideoPid, 3, kAudioPid));
        }
        Drained got = feed(player, bytes);
        EXPECT_EQ(inits.size(), static_cast<size_t>(start));
        EXPECT_EQ(inits.back(), std::make_tuple(2, 320, 240));
        EXPECT_EQ(connects, start);
        EXPECT_GT(got.video.size(), 5u);
        EXPECT_EQ(player.state(), nimbo::media::kSizeKnown);
    }
}

INSTANTIATE_TEST_SUITE_P(Starts, ReleasedDecoders, testing::Bool(),
                         [](const auto& info) { return info.param ? "stream_record_again" : "same_record"; });

// Lost packets inside one frame: one gap is counted and forgiven, two gaps in the
// same frame mark the decoder status as damaged until a picture decodes again.
struct LossCase {
    const char* name;
    std::vector<int> drops; // continuation packets of the chosen frame left out
    int lostCount;
    int statusAfterFrame;
};

class ContinuityLoss : public testing::TestWithParam<LossCase> {};

TEST_P(ContinuityLoss, CountedAndReported) {
    const LossCase& c = GetParam();
    auto path = mediatest::streamFolder() / "loss_h264.ts";
    if (!std::filesystem::exists(path)) {
        ASSERT_TRUE(mediatest::makeStream(path, "640x480", "-c:v libx264 -preset ultrafast -g 10", "", 0.4));
    }
    auto bytes = mediatest::readBytes(path);
    // The video packets, and the frame (between two unit starts) with the most of them.
    const mediatest::PidPackets video = mediatest::pidPackets(bytes, kVideoPid);
    const std::vector<size_t>& videoPackets = video.packets;
    const std::vector<size_t>& starts = video.starts;
    ASSERT_GE(starts.size(), 3u);
    size_t best = video.largestPes(1, starts.size());
    ASSERT_GT(starts[best + 1] - starts[best], 6u);
    std::vector<size_t> dropped;
    for (int d : c.drops)
        dropped.push_back(videoPackets[starts[best] + static_cast<size_t>(d)]);
    size_t nextStart = videoPackets[starts[best + 1]];

    TsPlayer player;
    player.setStreamInfo(streamParam(2, kVideoPid, 3, kAudioPid));
    auto feedUntil = [&](size_t from, size_t to) {
        for (size_t at = from; at < to; at += 188)
            if (std::find(dropped.begin(), dropped.end(), at) == dropped.end())
                player.inputData(bytes.data() + at, 188);
    };
    feedUntil(0, nextStart);
    EXPECT_EQ(player.lostPackets(), c.lostCount);
    EXPECT_EQ(Vesp_GetDecoderStatus(0), nimbo::media::kDecoderOk); // nothing pushed yet
    feedUntil(nextStart, nextStart + 188);                         // the next PES pushes the damaged frame
    EXPECT_EQ(Vesp_GetDecoderStatus(0), c.statusAfterFrame);
    EXPECT_EQ(player.lostPackets(), 0); // counted per frame
    // Only a picture of a frame after the damaged one ends the status; pictures of the
    // frames queued before it, or of the damaged frame itself, still show the damage.
    std::vector<uint64_t> stamps;
    for (nimbo::media::Frame frame; player.takeVideoFrame(frame);)
        stamps.push_back(nimbo::media::frameField(frame, nimbo::media::kFrameSequenceOffset));
    ASSERT_GE(stamps.size(), 2u);
    const uint64_t damaged = stamps.back(), before = stamps[stamps.size() - 2];
    ASSERT_LT(before, damaged);
    player.pictureDecoded(before);
    EXPECT_EQ(Vesp_GetDecoderStatus(0), c.statusAfterFrame);
    player.pictureDecoded(damaged);
    EXPECT_EQ(Vesp_GetDecoderStatus(0), c.statusAfterFrame);
    player.pictureDecoded(damaged + 1);
    EXPECT_EQ(Vesp_GetDecoderStatus(0), nimbo::media::kDecoderOk);
}

INSTANTIATE_TEST_SUITE_P(Streams, ContinuityLoss,
                         testing::Values(LossCase{"one_gap", {2}, 1, nimbo::media::kDecoderOk},
                                         LossCase{"one_gap_of_two", {2, 3}, 1, nimbo::media::kDecoderOk},
                                         LossCase{"two_gaps", {2, 4}, 2, nimbo::media::kDecoderError}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
