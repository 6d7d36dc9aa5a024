// Local playback through the exported function: a transport-stream file made by
// ffmpeg reaches the session's queues in order, from its start again once it ends,
// and the session runs one set of decode threads.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include <X11/Xutil.h>

#include "exports_fixture.h"
#include "session_user.h"
#include "support/temp_dir.h"
#include "support/time_bounds.h"
#include "test_streams.h"

namespace {

using mediatest::ProbedPacket;
using nimbo::media::Frame;
using nimbo::sdk::library;

using testsupport::waitUntil;

class PlayFile : public exportstest::HostFixture {
protected:
    void SetUp() override {
        HostFixture::SetUp();
        library().logFolder = logs_.path().string();
    }
    testsupport::TempDir logs_;
};

// Decoders that keep a digest of each frame they are given, in place of the
// window's: what the local player hands its decoders, in order.
struct Digests {
    std::mutex lock;
    std::vector<std::string> video, audio;
    size_t videoCount() {
        std::lock_guard guard(lock);
        return video.size();
    }
    size_t audioCount() {
        std::lock_guard guard(lock);
        return audio.size();
    }
};

class DigestVideo : public nimbo::media::VideoDecoder {
public:
    explicit DigestVideo(std::shared_ptr<Digests> d) : d_(std::move(d)) {}
    bool init(int, int, int) override { return true; }
    void decode(const uint8_t* frame, size_t length) override {
        std::lock_guard guard(d_->lock);
        d_->video.push_back(
            mediatest::md5Hex(frame + nimbo::media::kFrameHeaderSize, length - nimbo::media::kFrameHeaderSize));
    }

private:
    std::shared_ptr<Digests> d_;
};

class DigestAudio : public nimbo::media::AudioDecoder {
public:
    explicit DigestAudio(std::shared_ptr<Digests> d) : d_(std::move(d)) {}
    void decode(const uint8_t* frame, size_t length) override {
        std::lock_guard guard(d_->lock);
        d_->audio.push_back(mediatest::md5Hex(frame, length));
    }

private:
    std::shared_ptr<Digests> d_;
};

TEST_F(PlayFile, FramesReachTheDecodersInOrderAndTheFileLoops) {
    auto path = mediatest::streamFolder() / "play_h264_aac.ts";
    ASSERT_TRUE(mediatest::makeStream(path, "320x240", "-c:v libx264 -preset ultrafast -g 10", "-c:a aac", 1));
    std::vector<ProbedPacket> video, audio;
    for (const auto& p : mediatest::probePackets(path))
        (p.codecType == "video" ? video : audio).push_back(p);
    ASSERT_GT(video.size(), 10u);

    // No window: the test's decoders stand in for the window's. They are in place
    // before the play timer's first tick, which comes after this task.
    // Shared with the decoders, which a failed check leaves to the fixture's stop.
    auto digests = std::make_shared<Digests>();
    Digests& got = *digests;
    nimbo::sdk::CUser* user = nullptr;
    ASSERT_TRUE(library().windows.ensureThread());
    ASSERT_TRUE(library().windows.thread().call([&] {
        ASSERT_EQ(Nimbo_playfile(path.c_str(), 0, 2, 0x100, 3, 0x101), 0);
        user = dynamic_cast<nimbo::sdk::CUser*>(current());
        ASSERT_NE(user, nullptr);
        user->tsPlayer().setDecoderFactory({[digests] { return std::make_unique<DigestVideo>(digests); },
                                            [digests](int) { return std::make_unique<DigestAudio>(digests); }});
    }));
    ASSERT_NE(user, nullptr);

    // Audio frames come in the file's order, round after round (some may have been
    // dropped while the queue was full): a frame earlier in the file than the one
    // before it begins a new round. Null when a frame is not in the file at all.
    auto audioRounds = [&audio](const std::vector<std::string>& hashes) -> std::optional<size_t> {
        size_t next = 0, rounds = 0;
        for (const std::string& hash : hashes) {
            size_t found = audio.size();
            for (size_t k = 0; k < audio.size(); ++k) {
                size_t at = (next + k) % audio.size();
                if (audio[at].md5 == hash) {
                    found = at;
                    break;
                }
            }
            if (found == audio.size())
                return std::nullopt;
            if (found < next)
                ++rounds;
            next = found + 1;
        }
        return rounds;
    };
    // The audio decoder runs apart from the video one and may be a little behind it
    // at the moment the video enters its second round, and a starved machine drops
    // more audio while its queue is full: both are waited for.
    size_t want = video.size() + 5; // once through, and into the second round
    ASSERT_TRUE(waitUntil([&] {
        std::lock_guard guard(got.lock);
        auto rounds = audioRounds(got.audio);
        return got.video.size() >= want && (!rounds || (*rounds >= 1 && got.audio.size() >= audio.size() / 2));
    })) << got.videoCount()
        << " video frames, " << got.audioCount() << " audio frames";
    std::vector<std::string> gotVideo, gotAudio;
    {
        std::lock_guard guard(got.lock);
        gotVideo = got.video;
        gotAudio = got.audio;
    }
    for (size_t i = 0; i < want; ++i)
        EXPECT_EQ(gotVideo[i], video[i % video.size()].md5) << "frame " << i;
    auto rounds = audioRounds(gotAudio);
    ASSERT_TRUE(rounds.has_value()) << "an audio frame that is not in the file";
    EXPECT_GE(gotAudio.size(), audio.size() / 2);
    EXPECT_GE(*rounds, 1u);

    EXPECT_EQ(user->state(), nimbo::sdk::kStatePlaying);
    EXPECT_EQ(user->streamFigures().videoWidth, 320);
    EXPECT_EQ(user->streamFigures().videoHeight, 240);
    // The session thread asked for the decode threads as well: still one set.
    EXPECT_EQ(user->decodeThreadCount(), 3u);
    EXPECT_FALSE(user->startDecode());
    EXPECT_FALSE(library().sessionStarted);

    std::lock_guard lock(library().sessionLock);
    library().stopCurrentSession();
    EXPECT_EQ(current(), nullptr);
}

// A decode that does not end soon (one huge picture) does not hold the session's end:
// the stop leaves the video thread to finish that decode on its own, with its decoder
// and player still alive; the thread ends once the decode is done, and a release
// returns only after that.
struct HeldDecode {
    std::mutex lock;
    std::condition_variable changed;
    bool entered = false, released = false, destroyed = false;
    void set(bool HeldDecode::*flag) {
        {
            std::lock_guard guard(lock);
            this->*flag = true;
        }
        changed.notify_all();
    }
    bool is(bool HeldDecode::*flag) {
        std::lock_guard guard(lock);
        return this->*flag;
    }
};

class HeldVideo : public nimbo::media::VideoDecoder {
public:
    explicit HeldVideo(std::shared_ptr<HeldDecode> held) : held_(std::move(held)) {}
    ~HeldVideo() override { held_->set(&HeldDecode::destroyed); }
    bool init(int, int, int) override { return true; }
    void decode(const uint8_t*, size_t) override {
        held_->set(&HeldDecode::entered);
        std::unique_lock wait(held_->lock);
        held_->changed.wait(wait, [this] { return held_->released; });
    }

private:
    std::shared_ptr<HeldDecode> held_;
};

TEST_F(PlayFile, AStopLeavesADecodeUnderWayToEndOnItsOwnAndReleaseWaitsForIt) {
    auto path = mediatest::streamFolder() / "play_h264_aac.ts";
    ASSERT_TRUE(mediatest::makeStream(path, "320x240", "-c:v libx264 -preset ultrafast -g 10", "-c:a aac", 1));
    auto held = std::make_shared<HeldDecode>();
    // However the test ends, the decode is let go before the fixture's release.
    struct ReleaseAtEnd {
        std::shared_ptr<HeldDecode> held;
        ~ReleaseAtEnd() { held->set(&HeldDecode::released); }
    } releaseAtEnd{held};
    ASSERT_TRUE(library().windows.ensureThread());
    ASSERT_TRUE(library().windows.thread().call([&] {
        ASSERT_EQ(Nimbo_playfile(path.c_str(), 0, 2, 0x100, 3, 0x101), 0);
        auto* user = dynamic_cast<nimbo::sdk::CUser*>(current());
        ASSERT_NE(user, nullptr);
        user->tsPlayer().setDecoderFactory({[held] { return std::make_unique<HeldVideo>(held); }, nullptr});
    }));
    ASSERT_TRUE(waitUntil([&] { return held->is(&HeldDecode::entered); })) << "no decode began";

    const auto bound = testsupport::scaledBound(std::chrono::seconds(2));
    auto before = std::chrono::steady_clock::now();
    {
        std::lock_guard lock(library().sessionLock);
        library().stopCurrentSession();
    }
    auto took = std::chrono::steady_clock::now() - before;
    EXPECT_LT(took, bound) << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms";
    EXPECT_EQ(current(), nullptr);
    // The decode goes on, with its decoder, on the thread the stop left.
    EXPECT_EQ(library().leftovers.reap(), 1u);
    EXPECT_FALSE(held->is(&HeldDecode::destroyed));

    // The decode ends a little later; the release waits for its thread.
    std::thread later([held] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        held->set(&HeldDecode::released);
    });
    EXPECT_EQ(Nimbo_release(), 0);
    EXPECT_TRUE(held->is(&HeldDecode::destroyed));
    EXPECT_EQ(library().leftovers.count(), 0u);
    later.join();
}

// Without a window the player holds no video decoder: the file plays round after
// round, the size is found, and yet no video frame waits in the queue.
TEST_F(PlayFile, WithoutAWindowNoVideoFrameIsKept) {
    auto path = mediatest::streamFolder() / "play_h264_aac.ts";
    ASSERT_TRUE(mediatest::makeStream(path, "320x240", "-c:v libx264 -preset ultrafast -g 10", "-c:a aac", 1));
    const size_t perRound = mediatest::frameMd5s(path).size();
    ASSERT_GT(perRound, 10u);
    ASSERT_EQ(Nimbo_playfile(path.c_str(), 0, 2, 0x100, 3, 0x101), 0);
    auto* user = dynamic_cast<nimbo::sdk::CUser*>(current());
    ASSERT_NE(user, nullptr);
    // Three rounds of the file went through the player.
    ASSERT_TRUE(waitUntil([&] { return user->streamFigures().receivedFrames >= 3 * perRound; }))
        << user->streamFigures().receivedFrames;
    EXPECT_EQ(user->streamFigures().videoWidth, 320);
    EXPECT_EQ(user->tsPlayer().queuedVideoFrames(), 0u);
    std::lock_guard lock(library().sessionLock);
    library().stopCurrentSession();
}

// Through a window, on either decoding road: a one-colour stream fills the whole
// client area (stretched from its own size) in the colours its stream gives, as
// ffmpeg converts them, again after the window is resized, and the host hears of the
// first picture once it is on the screen.
std::atomic<int> firstPictures{0};

struct RoadCase {
    const char* name;
    bool software;
    const char* colourArgs;
    const char* misread; // an ffmpeg filter that reads the colour wrongly
};

class PlayFileRoads : public PlayFile, public testing::WithParamInterface<RoadCase> {};

TEST_P(PlayFileRoads, PicturesAreShownStretchedToTheWindowInTheirOwnColours) {
    const RoadCase& c = GetParam();
    library().softwareDecode = c.software ? 1 : 0;
    auto path = mediatest::streamFolder() / (std::string("play_colour_") + c.name + ".ts");
    ASSERT_TRUE(mediatest::makeStream(path, "160x120",
                                      std::string("-c:v libx264 -preset ultrafast -g 5 ") + c.colourArgs, "", 1,
                                      "color=c=0x20C040"));
    // ffmpeg's reading of the colour, right and wrong: one pixel of its first picture.
    auto colourOf = [&](const std::string& filter) -> int {
        auto rgb = mediatest::runOutput("ffmpeg -nostdin -v error -i '" + path.string() + "' -frames:v 1 " + filter +
                                        " -pix_fmt bgr0 -f rawvideo -");
        return rgb.size() >= 4 ? rgb[0] | rgb[1] << 8 | rgb[2] << 16 : -1;
    };
    const int expected = colourOf(""), misread = colourOf(std::string("-vf ") + c.misread);
    ASSERT_GE(expected, 0);
    ASSERT_GE(misread, 0);
    auto difference = [](unsigned long a, unsigned long b) {
        int largest = 0;
        for (int shift : {0, 8, 16})
            largest = std::max(largest,
                               std::abs(static_cast<int>((a >> shift) & 0xFF) - static_cast<int>((b >> shift) & 0xFF)));
        return largest;
    };
    constexpr int kTolerance = 2;
    ASSERT_GT(difference(static_cast<unsigned long>(expected), static_cast<unsigned long>(misread)),
              4 * kTolerance + 8);

    ASSERT_EQ(Nimbo_prepare(render, top), 0);
    firstPictures = 0;
    // Started from the window thread, the play timer's first tick comes after this
    // task, so the callback is in place before any picture can be shown.
    ASSERT_TRUE(library().windows.thread().call([&] {
        Nimbo_playfile(path.c_str(), render, 2, 0x100, 3, 0x101);
        Nimbo_setMessageCallback(0, nullptr, nullptr, [] { ++firstPictures; });
    }));
    auto colourAt = [&](int px, int py) { return x.pixel(render, px, py); };
    auto near = [&](unsigned long pixel) {
        return difference(pixel, static_cast<unsigned long>(expected)) <= kTolerance;
    };
    // Samples near the corners and in the middle of a width x height client area.
    auto filled = [&](int width, int height) {
        const std::pair<int, int> points[] = {
            {5, 5}, {width - 6, 5}, {5, height - 6}, {width - 6, height - 6}, {width / 2, height / 2}};
        for (auto [px, py] : points)
            if (!near(colourAt(px, py)))
                return false;
        return true;
    };
    EXPECT_TRUE(waitUntil([&] { return filled(400, 300); }))
        << std::hex << colourAt(200, 150) << " against " << expected;
    EXPECT_TRUE(waitUntil([] { return firstPictures.load() >= 1; }));
    EXPECT_EQ(firstPictures, 1);

    // Larger, so that a picture still drawn at the old size leaves the new part
    // unpainted (the host's top window grows first, so that all of it is seen).
    x.moveResize(top, 50, 50, 600, 450);
    x.moveResize(render, 0, 0, 560, 420);
    EXPECT_TRUE(waitUntil([&] { return filled(560, 420); })) << std::hex << colourAt(554, 414);
    EXPECT_EQ(firstPictures, 1);
    std::lock_guard lock(library().sessionLock);
    library().stopCurrentSession();
}

constexpr const char* kBt709 = "-colorspace bt709 -color_primaries bt709 -color_trc bt709";
constexpr const char* kBt601 = "-colorspace smpte170m -color_primaries smpte170m -color_trc smpte170m";
INSTANTIATE_TEST_SUITE_P(Roads, PlayFileRoads,
                         testing::Values(RoadCase{"software_bt709", true, kBt709, "scale=in_color_matrix=bt601"},
                                         RoadCase{"software_bt601", true, kBt601, "scale=in_color_matrix=bt709"},
                                         RoadCase{"hardware_bt709", false, kBt709, "scale=in_color_matrix=bt601"},
                                         RoadCase{"hardware_bt601", false, kBt601, "scale=in_color_matrix=bt709"}),
                         [](const auto& info) { return std::string(info.param.name); });

// A stream whose pictures the road cannot be set up for (wider than any picture the
// decoders take): on the software road the host hears the road's failure text once,
// however often the file comes round; the hardware road never had one to tell.
std::mutex errorLock;
std::vector<std::string> errors;

class PlayFileTooWide : public PlayFile, public testing::WithParamInterface<bool> {};

TEST_P(PlayFileTooWide, TheSoftwareRoadTellsTheHostItCannotShowThePictures) {
    const bool software = GetParam();
    library().softwareDecode = software ? 1 : 0;
    {
        std::lock_guard lock(errorLock);
        errors.clear();
    }
    auto path = mediatest::streamFolder() / "play_too_wide.ts";
    ASSERT_TRUE(mediatest::makeStream(path, "8208x16", "-c:v libx264 -preset ultrafast -g 5", "", 1));
    const size_t perRound = mediatest::frameMd5s(path).size();
    ASSERT_GT(perRound, 10u);
    ASSERT_EQ(Nimbo_prepare(render, top), 0);
    nimbo::sdk::CUser* user = nullptr;
    ASSERT_TRUE(library().windows.thread().call([&] {
        Nimbo_playfile(path.c_str(), render, 2, 0x100, 3, 0x101);
        Nimbo_setMessageCallback(
            0,
            [](const char* data, int flag, const char* text) {
                std::lock_guard lock(errorLock);
                errors.push_back(std::string(data ? "data " : "") + std::to_string(flag) + " " + text);
            },
            nullptr, nullptr);
        user = dynamic_cast<nimbo::sdk::CUser*>(current());
    }));
    ASSERT_NE(user, nullptr);
    ASSERT_TRUE(waitUntil([&] { return user->streamFigures().receivedFrames >= 3 * perRound; }))
        << user->streamFigures().receivedFrames;
    EXPECT_EQ(user->streamFigures().videoWidth, 8208);
    std::vector<std::string> got;
    {
        std::lock_guard lock(errorLock);
        got = errors;
    }
    if (software)
        EXPECT_EQ(got, std::vector<std::string>{"1 初始化DDraw失败，请确认DirectDraw加速是否已开启"});
    else
        EXPECT_TRUE(got.empty());
    std::lock_guard lock(library().sessionLock);
    library().stopCurrentSession();
}

INSTANTIATE_TEST_SUITE_P(Roads, PlayFileTooWide, testing::Values(true, false),
                         [](const auto& info) { return std::string(info.param ? "software" : "hardware"); });

TEST_F(PlayFile, AFileOfFiveAndAHalfPacketsFeedsItsWholePacketsEveryRead) {
    // Local playback itself: a file of 1,000 bytes gives its 940 whole-packet bytes,
    // then starts over at every read.
    testsupport::TempDir dir;
    auto path = dir.path() / "short.ts";
    std::vector<uint8_t> bytes(1000);
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<uint8_t>(i * 7);
    {
        std::ofstream out(path, std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    nimbo::media::LocalPlayback playback;
    ASSERT_TRUE(playback.open(path.string()));
    std::vector<std::vector<uint8_t>> reads;
    playback.tick([&](const uint8_t* data, size_t length) { reads.emplace_back(data, data + length); });
    ASSERT_EQ(reads.size(), 20u);
    for (const auto& r : reads)
        EXPECT_EQ(r, bytes);
    EXPECT_FALSE(nimbo::media::LocalPlayback().open((dir.path() / "missing.ts").string()));
}

} // namespace
