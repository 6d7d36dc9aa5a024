// Audio: the wave player's two slots of two buffers against a device the test drives,
// and decoded sound against what ffmpeg decodes from the same file.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include "audio_decoder.h"
#include "support/time_bounds.h"
#include "test_streams.h"
#include "wave_player.h"

namespace {

using nimbo::media::AudioFormat;
using nimbo::media::WavePlayer;

// A device the test pulls by hand; it records the formats it was opened with.
class ManualOutput : public nimbo::media::AudioOutput {
public:
    struct Shared {
        std::vector<AudioFormat> opened;
        Pull pull = nullptr;
        void* context = nullptr;
        bool refuse = false;
    };
    explicit ManualOutput(std::shared_ptr<Shared> s) : s_(std::move(s)) {}
    bool open(const AudioFormat& f, Pull pull, void* context) override {
        if (s_->refuse)
            return false;
        s_->opened.push_back(f);
        s_->pull = pull;
        s_->context = context;
        return true;
    }
    void close() override { s_->pull = nullptr; }

private:
    std::shared_ptr<Shared> s_;
};

size_t pullFrom(ManualOutput::Shared& s, size_t n, std::vector<uint8_t>* into = nullptr) {
    std::vector<uint8_t> out(n);
    size_t got = s.pull(s.context, out.data(), n);
    if (into)
        into->insert(into->end(), out.begin(), out.begin() + static_cast<long>(got));
    return got;
}

const AudioFormat kStereo48{48000, 16, 2};

TEST(WavePlayer, FramesFillBuffersAndAFullOneGoesToTheDevice) {
    auto shared = std::make_shared<ManualOutput::Shared>();
    WavePlayer wave(std::make_unique<ManualOutput>(shared));
    ASSERT_TRUE(wave.open(kStereo48));
    std::vector<uint8_t> frame(4096, 1); // 1,024 stereo samples
    ASSERT_TRUE(wave.write(frame.data(), frame.size()));
    EXPECT_EQ(wave.outstanding(), 0); // a buffer partly filled
    ASSERT_TRUE(wave.write(frame.data(), frame.size()));
    EXPECT_EQ(wave.outstanding(), 1); // 8,092 bytes went out, 100 begin the next
    EXPECT_EQ(pullFrom(*shared, 10000), WavePlayer::kBufferSize);
    EXPECT_EQ(wave.outstanding(), 0);
}

TEST(WavePlayer, TheDeviceReopensOnlyForANewFormat) {
    auto shared = std::make_shared<ManualOutput::Shared>();
    WavePlayer wave(std::make_unique<ManualOutput>(shared));
    const AudioFormat formats[] = {{44100, 16, 2}, {44100, 16, 2}, {48000, 16, 2}, {48000, 16, 2}, {48000, 16, 1}};
    for (const AudioFormat& f : formats)
        ASSERT_TRUE(wave.open(f));
    EXPECT_EQ(shared->opened, (std::vector<AudioFormat>{{44100, 16, 2}, {48000, 16, 2}, {48000, 16, 1}}));
}

TEST(WavePlayer, AThirdFullBufferWaitsForTheDevice) {
    auto shared = std::make_shared<ManualOutput::Shared>();
    WavePlayer wave(std::make_unique<ManualOutput>(shared));
    ASSERT_TRUE(wave.open(kStereo48));
    std::vector<uint8_t> two(2 * WavePlayer::kBufferSize, 2);
    ASSERT_TRUE(wave.write(two.data(), two.size()));
    EXPECT_EQ(wave.outstanding(), 2);
    std::vector<uint8_t> more(WavePlayer::kBufferSize, 3);
    auto writing = std::async(std::launch::async, [&] { return wave.write(more.data(), more.size()); });
    EXPECT_EQ(writing.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
    EXPECT_EQ(pullFrom(*shared, WavePlayer::kBufferSize), WavePlayer::kBufferSize); // one played through
    EXPECT_TRUE(writing.get());
    EXPECT_EQ(wave.outstanding(), 2);
    EXPECT_EQ(wave.largestOutstanding(), 2);
}

TEST(WavePlayer, NoWaitOutlastsAStalledDeviceOrAShutdown) {
    auto shared = std::make_shared<ManualOutput::Shared>();
    WavePlayer wave(std::make_unique<ManualOutput>(shared));
    ASSERT_TRUE(wave.open(kStereo48));
    std::vector<uint8_t> three(3 * WavePlayer::kBufferSize, 4);
    auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(wave.write(three.data(), three.size())); // nobody pulls: dropped
    EXPECT_LT(std::chrono::steady_clock::now() - start, testsupport::scaledBound(std::chrono::seconds(10)));
    auto writing = std::async(std::launch::async, [&] { return wave.write(three.data(), three.size()); });
    wave.shutdown();
    EXPECT_FALSE(writing.get());
}

TEST(WavePlayer, ADeviceThatCannotOpenSilencesThePlayer) {
    auto shared = std::make_shared<ManualOutput::Shared>();
    shared->refuse = true;
    WavePlayer wave(std::make_unique<ManualOutput>(shared));
    EXPECT_FALSE(wave.open(kStereo48));
    EXPECT_FALSE(wave.enabled());
    shared->refuse = false;
    EXPECT_FALSE(wave.open({44100, 16, 2})); // for good
    std::vector<uint8_t> frame(4096);
    EXPECT_FALSE(wave.write(frame.data(), frame.size()));
}

// A device that takes everything as fast as it comes, on its own thread.
class DrainingOutput : public nimbo::media::AudioOutput {
public:
    explicit DrainingOutput(std::vector<uint8_t>* played, std::vector<AudioFormat>* formats)
        : played_(played), formats_(formats) {}
    ~DrainingOutput() override { close(); }
    bool open(const AudioFormat& f, Pull pull, void* context) override {
        formats_->push_back(f);
        run_ = true;
        thread_ = std::thread([=, this] {
            std::vector<uint8_t> out(4096);
            while (run_) {
                size_t got = pull(context, out.data(), out.size());
                played_->insert(played_->end(), out.begin(), out.begin() + static_cast<long>(got));
                if (got == 0)
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        });
        return true;
    }
    void close() override {
        run_ = false;
        if (thread_.joinable())
            thread_.join();
    }

private:
    std::vector<uint8_t>* played_;
    std::vector<AudioFormat>* formats_;
    std::atomic<bool> run_{false};
    std::thread thread_;
};

struct SoundCase {
    const char* name;
    const char* audio;
    int codec;
    int channels;
    int tolerance; // largest difference of a sample from ffmpeg's, in 16-bit steps
};

int16_t sampleAt(const std::vector<uint8_t>& bytes, size_t index) {
    return static_cast<int16_t>(bytes[2 * index] | bytes[2 * index + 1] << 8);
}

class DecodedSound : public testing::TestWithParam<SoundCase> {};

// Past the first decoded frames (which depend on frames before them: filter state,
// and MP3's bit reservoir) the sound is what ffmpeg decodes from the whole file: byte
// for byte for MP3; for MP2 and AAC some samples come out one 16-bit step away from
// what ffmpeg's command line writes, so those are held to one step.
TEST_P(DecodedSound, EqualsFfmpegsSamples) {
    const SoundCase& c = GetParam();
    auto path = mediatest::streamFolder() / (std::string("sound_") + c.name + ".ts");
    ASSERT_TRUE(mediatest::makeStream(path, "160x120", "-c:v libx264 -preset ultrafast", c.audio, 1.5));
    auto reference = mediatest::runOutput("ffmpeg -nostdin -v error -i '" + path.string() +
                                          "' -map 0:a -f s16le -acodec pcm_s16le -");
    ASSERT_GT(reference.size(), 10000u);

    nimbo::media::TsPlayer player;
    AvPlayIpParam param{};
    param.videoType = 2;
    param.videoPid = 0x100;
    param.audioType = c.codec == nimbo::media::kAudioMpeg ? 1 : c.codec == nimbo::media::kAudioMp3 ? 2 : 3;
    param.audioPid = 0x101;
    player.setStreamInfo(param);
    std::vector<uint8_t> played;
    std::vector<AudioFormat> formats;
    {
        nimbo::media::FfmpegAudioDecoder audio(std::make_unique<DrainingOutput>(&played, &formats));
        ASSERT_TRUE(audio.open(c.codec));
        auto bytes = mediatest::readBytes(path);
        for (size_t at = 0; at < bytes.size(); at += 188) {
            player.inputData(bytes.data() + at, 188);
            nimbo::media::Frame f;
            while (player.takeAudioFrame(f))
                audio.decode(f.data(), f.size());
        }
        testsupport::waitUntil([&] { return audio.wavePlayer().outstanding() == 0; });
    }
    ASSERT_EQ(formats.size(), 1u);
    EXPECT_EQ(formats[0], (AudioFormat{48000, 16, c.channels}));
    // Skip three frames' worth (at most 1,152 samples each), then find the rest.
    size_t skip = 3 * 1152u * static_cast<size_t>(c.channels) * 2;
    ASSERT_GT(played.size(), skip + 4096);
    std::vector<uint8_t> ours(played.begin() + static_cast<long>(skip), played.end());
    // Where our samples begin in ffmpeg's: the offset (in whole sample frames) with
    // the least difference over the first 256 samples.
    size_t step = static_cast<size_t>(c.channels);
    size_t best = 0;
    long bestError = -1;
    for (size_t offset = 0; 2 * (offset + 256) <= reference.size(); offset += step) {
        long error = 0;
        for (size_t i = 0; i < 256; ++i)
            error += std::abs(sampleAt(ours, i) - sampleAt(reference, offset + i));
        if (bestError < 0 || error < bestError) {
            bestError = error;
            best = offset;
        }
    }
    size_t count = ours.size() / 2;
    ASSERT_LE(best + count, reference.size() / 2);
    int largest = 0;
    for (size_t i = 0; i < count; ++i)
        largest = std::max(largest, std::abs(sampleAt(ours, i) - sampleAt(reference, best + i)));
    EXPECT_LE(largest, c.tolerance);
}

INSTANTIATE_TEST_SUITE_P(Streams, DecodedSound,
                         testing::Values(SoundCase{"mp3_stereo", "-c:a libmp3lame -ac 2", nimbo::media::kAudioMp3, 2,
                                                   0},
                                         SoundCase{"mp3_mono", "-c:a libmp3lame -ac 1", nimbo::media::kAudioMp3, 1, 0},
                                         SoundCase{"mp2_mono", "-c:a mp2 -ac 1", nimbo::media::kAudioMpeg, 1, 1},
                                         SoundCase{"aac_stereo", "-c:a aac -ac 2", nimbo::media::kAudioAac, 2, 1}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
