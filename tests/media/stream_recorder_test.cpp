// Stream saving: what the session receives reaches the save files byte for byte,
// whatever state the session is in, and a file that cannot be opened loses only its
// own copy.
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "cloud_double.h"
#include "session_user.h"
#include "stream_recorder.h"
#include "support/temp_dir.h"
#include "support/time_bounds.h"
#include "test_streams.h"

namespace {

using nimbo::media::StreamRecorder;

class Recorder : public testing::Test {
protected:
    void SetUp() override {
        previous_ = std::filesystem::current_path();
        std::filesystem::current_path(dir_.path()); // the files go into the current folder
        stream_ = mediatest::streamFolder() / "save_h264.ts";
        if (!std::filesystem::exists(stream_)) {
            ASSERT_TRUE(
                mediatest::makeStream(stream_, "320x240", "-c:v libx264 -preset ultrafast -g 5", "-c:a aac", 0.5));
        }
        bytes_ = mediatest::readBytes(stream_);
    }
    void TearDown() override {
        StreamRecorder::instance().init(false, false);
        std::filesystem::current_path(previous_);
    }
    std::vector<uint8_t> file(const char* name) { return mediatest::readBytes(dir_.path() / name); }

    testsupport::TempDir dir_;
    std::filesystem::path previous_;
    std::filesystem::path stream_;
    std::vector<uint8_t> bytes_;
};

// A session that never started (state 9) still saves what it receives, and its
// player is not fed.
TEST_F(Recorder, SessionSavesTheStreamInEveryState) {
    nimbo::sdk::CUser user{nimbo::sdk::SessionEnvironment{}};
    user.streamSaveInit(true, false);
    for (size_t at = 0; at < bytes_.size(); at += 1316)
        user.onTsData(bytes_.data() + at, static_cast<unsigned>(std::min<size_t>(1316, bytes_.size() - at)));
    StreamRecorder::instance().drain();
    EXPECT_EQ(file("all_record.ts"), bytes_);
    EXPECT_EQ(file("0_record.ts"), bytes_);
    EXPECT_FALSE(std::filesystem::exists(dir_.path() / "all_record.es"));
    EXPECT_FALSE(user.tsPlayer().probedOnce());
}

// The player is fed only while the session plays. Without a window nothing is
// decoded, so however far the player got, no first picture is reported.
TEST_F(Recorder, SessionFeedsThePlayerOnlyWhilePlaying) {
    static std::atomic<int> firstPictures{0};
    firstPictures = 0;
    nimbo::sdk::CUser user{nimbo::sdk::SessionEnvironment{}};
    user.callbacks.onFirstPicture = [] { ++firstPictures; };
    AvPlayIpParam param{};
    param.videoType = 2;
    param.videoPid = 0x100;
    param.audioType = 3;
    param.audioPid = 0x101;
    user.startAvPlay(&param);
    EXPECT_EQ(user.state(), nimbo::sdk::kStatePrepared); // A/V start raises only states below 2
    size_t half = bytes_.size() / 2 / 188 * 188;
    user.onTsData(bytes_.data(), static_cast<unsigned>(half));
    EXPECT_FALSE(user.tsPlayer().probedOnce());
    user.setState(nimbo::sdk::kStatePlaying);
    for (size_t at = half; at < bytes_.size(); at += 1316)
        user.onTsData(bytes_.data() + at, static_cast<unsigned>(std::min<size_t>(1316, bytes_.size() - at)));
    EXPECT_EQ(user.tsPlayer().state(), nimbo::media::kSizeKnown);
    EXPECT_GT(user.tsPlayer().queuedVideoFrames(), 0u);
    EXPECT_EQ(firstPictures, 0);
}

// A picture sink that shows nothing and says each picture was shown.
class ShownPictures : public nimbo::media::PicturePresenter {
public:
    ShownPictures(std::atomic<int>* count, nimbo::media::PictureShown onPresented)
        : count_(count), onPresented_(std::move(onPresented)) {}
    nimbo::media::PresentResult present(std::shared_ptr<const nimbo::media::Picture> picture) override {
        ++*count_;
        onPresented_(picture->pts);
        return nimbo::media::PresentResult::Shown;
    }

private:
    std::atomic<int>* count_;
    nimbo::media::PictureShown onPresented_;
};

// The host hears of the first picture once, when the first picture has been shown.
TEST_F(Recorder, FirstPictureIsReportedOnceWhenShown) {
    static std::atomic<int> firstPictures{0};
    firstPictures = 0;
    std::atomic<int> shown{0};
    nimbo::sdk::SessionEnvironment env;
    env.makePictureSink = [&shown](nimbo::media::StreamFigures*, nimbo::media::PictureShown onPresented) {
        return std::make_unique<ShownPictures>(&shown, std::move(onPresented));
    };
    env.softwareRoad = [] { return true; };
    nimbo::sdk::CUser user{env};
    user.callbacks.onFirstPicture = [] { ++firstPictures; };
    AvPlayIpParam param{};
    param.videoType = 2;
    param.videoPid = 0x100;
    user.startAvPlay(&param);
    user.setState(nimbo::sdk::kStatePlaying);
    ASSERT_TRUE(user.startDecode());
    for (size_t at = 0; at < bytes_.size(); at += 1316)
        user.onTsData(bytes_.data() + at, static_cast<unsigned>(std::min<size_t>(1316, bytes_.size() - at)));
    testsupport::waitUntil([&] { return shown >= 5; });
    EXPECT_GE(shown, 5);
    EXPECT_EQ(firstPictures, 1);
    user.stop();
}

// Local playback feeds data, and may show a picture, before the session's thread
// runs at all (the window thread's timer ticks on its own). Here every tick up to the
// first shown picture comes before the thread starts; the pictures after it, with the
// thread running, tell the host nothing more.
TEST_F(Recorder, LocalPlaybackReportsTheFirstPictureOncePerStart) {
    static std::atomic<int> firstPictures{0};
    firstPictures = 0;
    std::atomic<int> shown{0};
    std::function<void()> tick;
    nimbo::sdk::SessionEnvironment env;
    env.makePictureSink = [&shown](nimbo::media::StreamFigures*, nimbo::media::PictureShown onPresented) {
        return std::make_unique<ShownPictures>(&shown, std::move(onPresented));
    };
    env.softwareRoad = [] { return true; };
    env.playParam = [] {
        AvPlayIpParam param{};
        param.videoType = 2;
        param.videoPid = 0x100;
        param.audioType = 3;
        param.audioPid = 0x101;
        return param;
    };
    env.startPlayTimer = [&](std::function<void()> procedure) {
        tick = std::move(procedure);
        testsupport::waitUntil([&] {
            if (shown > 0)
                return true;
            tick();
            return false;
        });
    };
    env.stopPlayTimer = [] {};
    env.cloud = &clouddouble::api(); // ends the session at the stop
    nimbo::sdk::CUser user{env};
    user.callbacks.onFirstPicture = [] { ++firstPictures; };
    user.startPlayFile(stream_.string());
    ASSERT_GT(shown, 0);
    EXPECT_EQ(firstPictures, 1);
    // The thread runs now; many more pictures are shown, round after round.
    const int before = shown;
    testsupport::waitUntil([&] {
        if (shown >= before + 30)
            return true;
        tick();
        return false;
    });
    EXPECT_GE(shown, before + 30);
    EXPECT_EQ(firstPictures, 1);
    user.stop();
}

struct RoadCase {
    const char* name;
    bool ts, es;
};

class Roads : public Recorder, public testing::WithParamInterface<RoadCase> {};

TEST_P(Roads, EachRoadWritesOnlyItsFiles) {
    const RoadCase& c = GetParam();
    StreamRecorder& r = StreamRecorder::instance();
    r.init(c.ts, c.es);
    const std::vector<uint8_t> es = {0, 0, 0, 1, 0x65, 1, 2, 3};
    for (size_t at = 0; at < bytes_.size(); at += 188) {
        r.postTs(bytes_.data() + at, 188);
        r.postEs(es.data(), es.size());
    }
    r.drain();
    std::vector<uint8_t> allEs;
    for (size_t at = 0; at < bytes_.size(); at += 188)
        allEs.insert(allEs.end(), es.begin(), es.end());
    EXPECT_EQ(std::filesystem::exists(dir_.path() / "all_record.ts"), c.ts);
    EXPECT_EQ(std::filesystem::exists(dir_.path() / "0_record.ts"), c.ts);
    EXPECT_EQ(std::filesystem::exists(dir_.path() / "all_record.es"), c.es);
    if (c.ts) {
        EXPECT_EQ(file("all_record.ts"), bytes_);
    }
    if (c.es) {
        EXPECT_EQ(file("all_record.es"), allEs);
    }
}

INSTANTIATE_TEST_SUITE_P(Save, Roads,
                         testing::Values(RoadCase{"ts_only", true, false}, RoadCase{"es_only", false, true},
                                         RoadCase{"both", true, true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Recorder, AFileThatCannotBeOpenedLosesOnlyItsCopy) {
    std::filesystem::create_directory(dir_.path() / "all_record.ts");
    StreamRecorder& r = StreamRecorder::instance();
    r.init(true, false);
    r.postTs(bytes_.data(), bytes_.size());
    r.drain();
    EXPECT_TRUE(std::filesystem::is_directory(dir_.path() / "all_record.ts"));
    EXPECT_EQ(file("0_record.ts"), bytes_);
}

TEST_F(Recorder, InitAgainBeginsTheFilesAgain) {
    StreamRecorder& r = StreamRecorder::instance();
    r.init(true, false);
    r.postTs(bytes_.data(), 1880);
    r.drain();
    r.init(true, false);
    r.postTs(bytes_.data() + 1880, 188);
    r.drain();
    EXPECT_EQ(file("all_record.ts"), std::vector<uint8_t>(bytes_.begin() + 1880, bytes_.begin() + 2068));
}

} // namespace
