// The player on packets written by hand: programme tables, PES headers, the end
// marker, the audio queue's limit, damaged lengths, and the pacing of the decode step
// on a clock the test moves.
#include <gtest/gtest.h>

#include <cmath>

#include "synthetic_ts.h"
#include "ts_player.h"
#include "vesp.h"
#include "vesp_session.h"

namespace {

using mediatest::Bytes;
using mediatest::SyntheticTs;
using nimbo::media::Frame;
using nimbo::media::TsPlayer;

constexpr uint16_t kVideo = 0x100, kAudio = 0x101;

AvPlayIpParam mpeg2Stream(uint16_t videoPid = kVideo, uint16_t audioPid = kAudio) {
    AvPlayIpParam p{};
    p.videoType = 1;
    p.videoPid = videoPid;
    p.audioType = 3;
    p.audioPid = audioPid;
    return p;
}

Bytes section(Bytes body) {
    body.insert(body.begin(), 0x00); // pointer field
    return body;
}

void input(TsPlayer& player, const Bytes& bytes) {
    player.inputData(bytes.data(), static_cast<uint32_t>(bytes.size()));
}

Bytes join(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

const Bytes kMarker = {0x00, 0x00, 0x00, 0x01, 0x1E, 'H',  'S',  'P',  'I',
                       'C',  'E',  'N',  'D',  0x00, 0x00, 0x00, 0x01, 0x00};

class Packets : public testing::Test {
protected:
    // A player past its size probe: one MPEG-2 picture has started.
    void startPlaying(TsPlayer& player) {
        player.setStreamInfo(mpeg2Stream());
        input(player, ts.packets(kVideo, SyntheticTs::pes(0xE0, 1000, SyntheticTs::mpeg2Picture(720, 576, 300))));
        ASSERT_EQ(player.state(), nimbo::media::kSizeKnown);
    }
    Bytes picture(int64_t pts, size_t fill, uint8_t value = 0x55) {
        return ts.packets(kVideo, SyntheticTs::pes(0xE0, pts, SyntheticTs::mpeg2Picture(720, 576, fill, value)));
    }
    Bytes audio(uint8_t value, size_t size = 200) {
        return ts.packets(kAudio, SyntheticTs::pes(0xC0, 0, Bytes(size, value)));
    }
    SyntheticTs ts;
};

TEST_F(Packets, RunsShorterThanAPacketAndTailsAreIgnored) {
    TsPlayer player;
    player.setStreamInfo(mpeg2Stream());
    Bytes first = picture(1000, 300);
    input(player, Bytes(first.begin(), first.begin() + 187));
    EXPECT_EQ(player.state(), nimbo::media::kPidsKnown);
    EXPECT_FALSE(player.probedOnce());
    // A whole packet followed by a partial one: the whole one is read, the rest not.
    Bytes withTail(first.begin(), first.begin() + 188 + 100);
    input(player, withTail);
    EXPECT_EQ(player.state(), nimbo::media::kSizeKnown);
    EXPECT_EQ(player.pictureSize().width, 720);
    EXPECT_EQ(player.pictureSize().height, 576);
}

struct PatCase {
    const char* name;
    std::vector<std::pair<uint16_t, uint16_t>> programs;
    int state;
    uint32_t pmtPid;
};

class PatSearch : public testing::TestWithParam<PatCase> {};

TEST_P(PatSearch, ChoosesTheProgrammeMap) {
    SyntheticTs ts;
    TsPlayer player;
    player.setStreamInfo(mpeg2Stream(0, 0));
    input(player, ts.packets(0, section(SyntheticTs::pat(GetParam().programs))));
    EXPECT_EQ(player.state(), GetParam().state);
    EXPECT_EQ(player.pmtPid(), GetParam().pmtPid);
}

INSTANTIATE_TEST_SUITE_P(
    Tables, PatSearch,
    testing::Values(PatCase{"network_entry_then_program", {{0, 0x10}, {1, 0x20}}, nimbo::media::kWaitPmt, 0x20},
                    PatCase{"two_programs_take_the_last", {{1, 0x20}, {2, 0x30}}, nimbo::media::kWaitPmt, 0x30},
                    PatCase{"network_entry_only", {{0, 0x10}}, nimbo::media::kWaitPat, 0},
                    PatCase{"no_entries", {}, nimbo::media::kWaitPat, 0}),
    [](const auto& info) { return std::string(info.param.name); });

struct PmtCase {
    const char* name;
    std::vector<std::pair<uint8_t, uint16_t>> streams;
    uint32_t videoPid, audioPid;
    int videoCodec;
};

class PmtSearch : public testing::TestWithParam<PmtCase> {};

TEST_P(PmtSearch, ChoosesTheStreams) {
    SyntheticTs ts;
    TsPlayer player;
    player.setStreamInfo(mpeg2Stream(0, 0));
    input(player, join({ts.packets(0, section(SyntheticTs::pat({{1, 0x1000}}))),
                        ts.packets(0x1000, section(SyntheticTs::pmt(GetParam().streams)))}));
    EXPECT_EQ(player.state(), nimbo::media::kPidsKnown);
    EXPECT_EQ(player.videoPid(), GetParam().videoPid);
    EXPECT_EQ(player.audioPid(), GetParam().audioPid);
    EXPECT_EQ(player.videoCodec(), GetParam().videoCodec);
}

INSTANTIATE_TEST_SUITE_P(
    Tables, PmtSearch,
    testing::Values(PmtCase{"h264_aac", {{0x1B, 0x100}, {0x0F, 0x101}}, 0x100, 0x101, 2},
                    PmtCase{"h265_private_audio", {{0x24, 0x200}, {0x06, 0x201}, {0x0F, 0x202}}, 0x200, 0x201, 3},
                    PmtCase{"mpeg2_video", {{0x02, 0x300}, {0x03, 0x301}}, 0x300, 0x301, 1},
                    PmtCase{
                        "second_mpeg_audio_with_video_1248", {{0x1B, 1248}, {0x03, 1249}, {0x04, 1250}}, 1248, 1250, 2},
                    PmtCase{"second_mpeg_audio_other_video", {{0x1B, 1300}, {0x03, 1249}, {0x04, 1250}}, 1300, 1249, 2},
                    PmtCase{"unknown_types_ignored", {{0x99, 0x400}, {0x42, 0x401}, {0x81, 0x402}}, 0x400, 0x402, 1}),
    [](const auto& info) { return std::string(info.param.name); });

// The old reading took a PID of 0 for the video stream, so the PAT itself was
// assembled as pictures and the size probe never passed.
TEST_F(Packets, PidZeroIsNeverTakenAsAStream) {
    TsPlayer player;
    player.setStreamInfo(mpeg2Stream(0, 0));
    input(player,
          join({ts.packets(0, section(SyntheticTs::pat({{1, 0x1000}}))),
                ts.packets(0x1000, section(SyntheticTs::pmt({{0x02, kVideo}, {0x0F, kAudio}}))),
                ts.packets(0, section(SyntheticTs::pat({{1, 0x1000}}))), picture(2000, 300), picture(2040, 300)}));
    Frame f;
    ASSERT_TRUE(player.takeVideoFrame(f));
    EXPECT_EQ(nimbo::media::frameField(f, 0), 2000u);
    EXPECT_EQ(f.size(), nimbo::media::kFrameHeaderSize + SyntheticTs::mpeg2Picture(720, 576, 300).size());
}

TEST_F(Packets, PesWithoutPtsQueuesPtsZero) {
    TsPlayer player;
    startPlaying(player);
    input(player, join({picture(-1, 250), picture(1080, 250)}));
    Frame f;
    ASSERT_TRUE(player.takeVideoFrame(f)); // the probe's picture
    EXPECT_EQ(nimbo::media::frameField(f, 0), 1000u);
    ASSERT_TRUE(player.takeVideoFrame(f));
    EXPECT_EQ(nimbo::media::frameField(f, 0), 0u);
}

TEST_F(Packets, EndMarkerPushesTheFrameAtOnce) {
    TsPlayer player;
    startPlaying(player);
    // The marker elsewhere in a frame changes nothing: only the previous frame leaves.
    Bytes inside = SyntheticTs::mpeg2Picture(720, 576, 100);
    inside.insert(inside.end(), kMarker.begin(), kMarker.end());
    inside.insert(inside.end(), 60, 0x55);
    input(player, ts.packets(kVideo, SyntheticTs::pes(0xE0, 1040, inside)));
    EXPECT_EQ(player.queuedVideoFrames(), 1u);
    // Ending with it, the frame leaves before the next PES begins.
    Bytes ending = SyntheticTs::mpeg2Picture(720, 576, 400);
    ending.insert(ending.end(), kMarker.begin(), kMarker.end());
    input(player, ts.packets(kVideo, SyntheticTs::pes(0xE0, 1080, ending)));
    EXPECT_EQ(player.queuedVideoFrames(), 3u);
    Frame f;
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(player.takeVideoFrame(f));
    EXPECT_EQ(nimbo::media::frameField(f, 0), 1080u);
    EXPECT_EQ(f.size(), nimbo::media::kFrameHeaderSize + ending.size());
    // Stray continuation bytes after the marker make no frame of their own.
    input(player, ts.packets(kVideo, Bytes(100, 0x11), false));
    input(player, picture(1120, 100));
    EXPECT_EQ(player.queuedVideoFrames(), 0u);
}

TEST_F(Packets, AudioQueueKeepsTheNewestTen) {
    TsPlayer player;
    startPlaying(player);
    for (uint8_t i = 1; i <= 12; ++i)
        input(player, audio(i));
    EXPECT_EQ(player.queuedAudioFrames(), 10u); // 11 pushed (the 12th still assembling)
    Frame f;
    ASSERT_TRUE(player.takeAudioFrame(f));
    EXPECT_EQ(f, Bytes(200, 2));
}

// An audio PES that began before the picture size was known would otherwise be
// queued without its beginning.
TEST_F(Packets, AudioBegunBeforeTheProbeIsNotTakenHalfway) {
    TsPlayer player;
    player.setStreamInfo(mpeg2Stream());
    Bytes first = ts.packets(kAudio, SyntheticTs::pes(0xC0, 0, Bytes(400, 7))); // three packets
    input(player, Bytes(first.begin(), first.begin() + 188));
    input(player, picture(1000, 300));
    input(player, Bytes(first.begin() + 188, first.end()));
    input(player, audio(8));
    EXPECT_EQ(player.queuedAudioFrames(), 0u);
    input(player, audio(9));
    Frame f;
    ASSERT_TRUE(player.takeAudioFrame(f));
    EXPECT_EQ(f, Bytes(200, 8));
}

// Lengths that point past the packet: nothing is read beyond its 188 bytes.
TEST_F(Packets, DamagedLengthsStayInsideThePacket) {
    TsPlayer player;
    startPlaying(player);
    Bytes p = picture(1040, 100); // one packet, stuffed
    ASSERT_EQ(p.size(), 188u);
    ASSERT_TRUE(p[3] & 0x20);
    size_t payload = 5 + p[4];
    Bytes adaptationTooLong = p;
    adaptationTooLong[4] = 200;
    Bytes pesHeaderTooLong = p;
    pesHeaderTooLong[payload + 8] = 0xFF; // PES_header_data_length
    Bytes shortPes = p;
    shortPes[4] = 178; // five payload bytes: 00 00 01 and two more
    shortPes[183] = 0, shortPes[184] = 0, shortPes[185] = 1;
    for (const Bytes& bad : {adaptationTooLong, pesHeaderTooLong, shortPes})
        input(player, bad);
    input(player, picture(1080, 100));
    Frame f;
    ASSERT_TRUE(player.takeVideoFrame(f)); // the probe's picture, whole
    EXPECT_EQ(nimbo::media::frameField(f, 0), 1000u);
    EXPECT_EQ(f.size(), nimbo::media::kFrameHeaderSize + SyntheticTs::mpeg2Picture(720, 576, 300).size());
    ASSERT_TRUE(player.takeVideoFrame(f)); // the PES whose header claimed more than its packet
    EXPECT_EQ(nimbo::media::frameField(f, 0), 1040u);
    EXPECT_EQ(f.size(), nimbo::media::kFrameHeaderSize);
    EXPECT_FALSE(player.takeVideoFrame(f));
}

// The damage mark (decoder status 2 after a frame with two gaps) ends with the picture
// of a frame after the damaged one, told apart by the player's own sequence numbers,
// also in a stream without PTS. A restart ends it too: the damaged stream is over, and
// the new one's stamps may begin below the damaged one.
TEST_F(Packets, DamageMarkEndsWithTheFirstPictureAfterTheDamagedFrameOrARestart) {
    using nimbo::media::kDecoderError;
    using nimbo::media::kDecoderOk;
    struct Case {
        const char* name;
        int64_t ptsBefore, ptsAfter; // -1: no PTS
        bool restart;
        int statusAfterOldPictures; // once the pictures up to the damaged one are shown
    } cases[] = {
        {"no PTS", -1, -1, false, kDecoderError},
        {"restart 5 s below the damage", 20000, 15000, true, kDecoderOk},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        vesp::setDecoderStatus(kDecoderOk);
        TsPlayer player;
        startPlaying(player);
        auto stamp = [](int64_t base, int i) { return base < 0 ? base : base + 40 * i; };
        // Two of the damaged picture's seven packets are lost.
        Bytes damaged = picture(stamp(c.ptsBefore, 1), 1100);
        ASSERT_GE(damaged.size(), 7 * 188u);
        damaged.erase(damaged.begin() + 4 * 188, damaged.begin() + 5 * 188);
        damaged.erase(damaged.begin() + 2 * 188, damaged.begin() + 3 * 188);
        input(player, join({picture(stamp(c.ptsBefore, 0), 300), damaged, picture(stamp(c.ptsBefore, 2), 300)}));
        ASSERT_EQ(Vesp_GetDecoderStatus(0), kDecoderError);
        if (c.restart)
            player.setStreamInfo(mpeg2Stream());
        input(player, join({picture(stamp(c.ptsAfter, 0), 300), picture(stamp(c.ptsAfter, 1), 300)}));

        std::vector<uint64_t> sequences;
        for (Frame f; player.takeVideoFrame(f);)
            sequences.push_back(nimbo::media::frameField(f, nimbo::media::kFrameSequenceOffset));
        // The probe's picture, the one before the damage, the damaged one, the one after
        // it (which a restart drops unfinished), the first of the new stream.
        ASSERT_EQ(sequences.size(), c.restart ? 4u : 5u);
        for (size_t i = 1; i < sequences.size(); ++i)
            EXPECT_GT(sequences[i], sequences[i - 1]);
        player.pictureDecoded(sequences[1]);
        player.pictureDecoded(sequences[2]);
        EXPECT_EQ(Vesp_GetDecoderStatus(0), c.statusAfterOldPictures);
        player.pictureDecoded(sequences.back());
        EXPECT_EQ(Vesp_GetDecoderStatus(0), kDecoderOk);
    }
}

// The feedback reads the decoder status once a second, far less often than pictures
// come: a damaged frame's mark outlives the good pictures after it until a read has
// seen it, and ends with the first good picture after that read. A second damage
// before that picture is read on its own again.
TEST_F(Packets, DamageMarkStaysUntilTheFeedbackHasReadIt) {
    using nimbo::media::kDecoderError;
    using nimbo::media::kDecoderOk;
    vesp::setDecoderStatus(kDecoderOk);
    TsPlayer player;
    startPlaying(player);
    auto damagedPicture = [&](int64_t pts) {
        Bytes damaged = picture(pts, 1100);
        damaged.erase(damaged.begin() + 4 * 188, damaged.begin() + 5 * 188);
        damaged.erase(damaged.begin() + 2 * 188, damaged.begin() + 3 * 188);
        return damaged;
    };
    // The player's first picture, one before the damage, the damaged one, two after.
    input(player,
          join({picture(1040, 300), damagedPicture(1080), picture(1120, 300), picture(1160, 300), picture(1200, 300)}));
    auto taken = [&] {
        std::vector<uint64_t> sequences;
        for (Frame f; player.takeVideoFrame(f);)
            sequences.push_back(nimbo::media::frameField(f, nimbo::media::kFrameSequenceOffset));
        return sequences;
    };
    std::vector<uint64_t> sequences = taken();
    ASSERT_EQ(sequences.size(), 5u); // the last picture waits for the next PES
    // Good pictures after the damaged one, before any read: the mark stays.
    player.pictureDecoded(sequences[3]);
    player.pictureDecoded(sequences[4]);
    EXPECT_EQ(Vesp_GetDecoderStatus(1), kDecoderError);
    // Read: the next good picture ends it.
    player.pictureDecoded(sequences[4] + 1);
    EXPECT_EQ(Vesp_GetDecoderStatus(1), kDecoderOk);

    // A damage read, and a second one before a good picture ended the first.
    input(player, join({damagedPicture(1240), picture(1280, 300)}));
    ASSERT_EQ(Vesp_GetDecoderStatus(1), kDecoderError);
    input(player, join({damagedPicture(1320), picture(1360, 300)}));
    sequences = taken();
    ASSERT_EQ(sequences.size(), 4u);
    const uint64_t second = sequences.back();
    player.pictureDecoded(second + 1);
    EXPECT_EQ(Vesp_GetDecoderStatus(1), kDecoderError) << "the second damage ended before it was read";
    player.pictureDecoded(second + 2);
    EXPECT_EQ(Vesp_GetDecoderStatus(1), kDecoderOk);
}

// The hold of message 1124 before the programme tables are read (local playback and a
// cable assignment give no video PID): the player goes on reading them and plays.
TEST_F(Packets, HoldBeforeTheTablesAreReadKeepsReadingThem) {
    const Bytes pat = ts.packets(0, section(SyntheticTs::pat({{1, 0x1000}})));
    const Bytes pmt = ts.packets(0x1000, section(SyntheticTs::pmt({{0x02, kVideo}, {0x0F, kAudio}})));
    struct Case {
        const char* name;
        Bytes before;
        int stateAtHold;
    } cases[] = {
        {"before the PAT", {}, nimbo::media::kWaitPat},
        {"between PAT and PMT", pat, nimbo::media::kWaitPmt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TsPlayer player;
        player.setStreamInfo(mpeg2Stream(0, 0));
        input(player, c.before);
        player.holdForReprobe();
        EXPECT_EQ(player.state(), c.stateAtHold);
        input(player, join({pat, pmt, picture(2000, 300), picture(2040, 300)}));
        EXPECT_EQ(player.state(), nimbo::media::kSizeKnown);
        Frame f;
        ASSERT_TRUE(player.takeVideoFrame(f));
        EXPECT_EQ(nimbo::media::frameField(f, 0), 2000u);
    }
}

// ---- pacing -------------------------------------------------------------------

class FakeClock : public nimbo::media::MediaClock {
public:
    uint64_t nowMs() override { return now; }
    void sleepMs(unsigned ms) override { sleeps.push_back(ms); }
    uint64_t now = 0;
    std::vector<unsigned> sleeps;
};

class RecordingVideo : public nimbo::media::VideoDecoder {
public:
    explicit RecordingVideo(std::vector<uint64_t>* decoded) : decoded_(decoded) {}
    bool init(int, int, int) override { return true; }
    void decode(const uint8_t* frame, size_t length) override {
        decoded_->push_back(nimbo::media::frameField(Frame(frame, frame + length), 0));
    }

private:
    std::vector<uint64_t>* decoded_;
};

// PES of PTS 1000, 1040, ... begin 40 ms apart from t = 100; each frame is pushed when
// the next begins. The reference is the second frame (1040, pushed at 180), the
// variance stays 4 and the mean 0, so a frame waits 2 + (pts - 1040) - (now - 180) ms.
TEST(Pacing, WaitsOnlyForTheLastFramesAndResyncsWhenLate) {
    FakeClock clock;
    std::vector<uint64_t> decoded;
    TsPlayer player(nullptr, nullptr, &clock);
    player.setDecoderFactory({[&] { return std::make_unique<RecordingVideo>(&decoded); }, {}});
    player.setStreamInfo(mpeg2Stream());
    SyntheticTs ts;
    for (int i = 0; i < 6; ++i) {
        clock.now = 100 + 40 * static_cast<uint64_t>(i);
        Bytes p = ts.packets(kVideo, SyntheticTs::pes(0xE0, 1000 + 40 * i, SyntheticTs::mpeg2Picture(720, 576, 100)));
        player.inputData(p.data(), static_cast<uint32_t>(p.size()));
    }
    ASSERT_EQ(player.queuedVideoFrames(), 5u);
    auto f = player.estimator().figures();
    EXPECT_EQ(f.referencePts, 1040);
    EXPECT_EQ(f.referenceArrival, 180);

    Frame dropped;
    ASSERT_TRUE(player.takeVideoFrame(dropped));
    ASSERT_TRUE(player.takeVideoFrame(dropped));
    clock.now = 218;
    clock.sleeps.clear();
    player.decodeVideoStep(); // 1080: wait 4, but two more are queued
    EXPECT_TRUE(clock.sleeps.empty());
    EXPECT_FALSE(player.estimator().resyncRequested());
    player.decodeVideoStep(); // 1120: wait 44, over the limit
    EXPECT_TRUE(clock.sleeps.empty());
    EXPECT_TRUE(player.estimator().resyncRequested());
    clock.now = 298;
    player.decodeVideoStep(); // 1160: wait 4, the last one: slept
    EXPECT_EQ(clock.sleeps, std::vector<unsigned>{4});
    player.decodeVideoStep(); // nothing queued
    EXPECT_EQ(clock.sleeps, (std::vector<unsigned>{4, 1}));
    EXPECT_EQ(decoded, (std::vector<uint64_t>{1080, 1120, 1160}));
}

TEST(Pacing, NothingDecodedWithoutADecoder) {
    FakeClock clock;
    TsPlayer player(nullptr, nullptr, &clock);
    player.setStreamInfo(mpeg2Stream());
    SyntheticTs ts;
    for (int i = 0; i < 3; ++i) {
        Bytes p = ts.packets(kVideo, SyntheticTs::pes(0xE0, 1000 + 40 * i, SyntheticTs::mpeg2Picture(720, 576, 100)));
        player.inputData(p.data(), static_cast<uint32_t>(p.size()));
    }
    player.decodeVideoStep();
    EXPECT_EQ(player.queuedVideoFrames(), 2u);
    EXPECT_EQ(clock.sleeps, std::vector<unsigned>{1});
}

// ---- the estimator ------------------------------------------------------------

struct EstimatorCase {
    const char* name;
    std::vector<std::pair<double, double>> samples; // (pts, arrival)
    bool resyncBeforeLast;
    uint64_t count;
    double variance, mean, referencePts, referenceArrival;
};

// alpha = (n - 1) / n; an outlier counts as the spread 1.5 * sqrt(4) + 0 = 3, so the
// third sample of a 40 ms stream that is 10 ms late (or 5 ms early) gives
// v = (1/3) * 3^2 + (2/3) * 4 and mean = (1/3) * 3.
const double kOneOutlierVariance = 9.0 / 3 + 2.0 / 3 * 4;

const EstimatorCase kEstimatorCases[] = {
    {"steady", {{1000, 5000}, {1040, 5040}, {1080, 5080}}, false, 3, 4, 0, 1040, 5040},
    {"late", {{1000, 5000}, {1040, 5040}, {1080, 5090}}, false, 3, kOneOutlierVariance, 1, 1040, 5040},
    {"early_counts_as_late", {{1000, 5000}, {1040, 5040}, {1080, 5075}}, false, 3, kOneOutlierVariance, 1, 1040, 5040},
    // A repeated PTS makes every non-zero difference an outlier that is not counted.
    {"repeated_pts", {{1000, 5000}, {1040, 5040}, {1040, 5080}}, false, 2, 4, 0, 1040, 5040},
    // Off by more than 2 x the PTS step: not counted at all.
    {"far_off", {{1000, 5000}, {1040, 5040}, {1080, 5200}}, false, 2, 4, 0, 1040, 5040},
    // The resync flag moves the reference at the next sample that is on time.
    {"resync", {{1000, 5000}, {1040, 5040}, {1080, 5080}}, true, 3, 4, 0, 1080, 5080},
    // A late sample does not move the reference however far the stream drifted.
    {"drift_needs_a_punctual_sample",
     {{1000, 5000}, {1040, 5040}, {1080, 5060}},
     true,
     3,
     9.0 / 3 + 2.0 / 3 * 4,
     1,
     1040,
     5040},
};

class Estimator : public testing::TestWithParam<EstimatorCase> {};

TEST_P(Estimator, Figures) {
    const EstimatorCase& c = GetParam();
    nimbo::media::JitterEstimator e;
    for (size_t i = 0; i < c.samples.size(); ++i) {
        if (c.resyncBeforeLast && i + 1 == c.samples.size())
            e.requestResync();
        e.update(c.samples[i].first, c.samples[i].second);
    }
    auto f = e.figures();
    EXPECT_EQ(f.samples, c.count);
    EXPECT_NEAR(f.variance, c.variance, 1e-9);
    EXPECT_NEAR(f.mean, c.mean, 1e-9);
    EXPECT_EQ(f.referencePts, c.referencePts);
    EXPECT_EQ(f.referenceArrival, c.referenceArrival);
}

INSTANTIATE_TEST_SUITE_P(Table, Estimator, testing::ValuesIn(kEstimatorCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(EstimatorAlpha, SettlesAfter400Samples) {
    nimbo::media::JitterEstimator e;
    for (int i = 0; i < 399; ++i)
        e.update(1000 + 40.0 * i, 5000 + 40.0 * i);
    EXPECT_NEAR(e.figures().alpha, 398.0 / 399, 1e-12);
    e.update(1000 + 40.0 * 399, 5000 + 40.0 * 399);
    EXPECT_EQ(e.figures().alpha, 0.9975);
    EXPECT_EQ(e.figures().variance, 4); // punctual samples never lower it
}

} // namespace
