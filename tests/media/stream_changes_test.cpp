// A running session whose stream changes under it, seen where it shows: the host's
// window (its pixels) and the stand-in feedback server (the decoder status it is
// sent). The stream reaches the player as the streaming library hands it over, at the
// porting layer's stream sink, or from the stand-in cloud itself.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "NimboPlayerSDK.h"
#include "cloud_double.h"
#include "cloud_fake.h"
#include "exports_fixture.h"
#include "session_user.h"
#include "support/fake_peer.h"
#include "support/files.h"
#include "support/temp_dir.h"
#include "support/time_bounds.h"
#include "test_streams.h"
#include "vesp.h"
#include "window_colour.h"

namespace {

using exportstest::param;
using nimbo::sdk::library;

constexpr uint16_t kVideoPid = 0x100; // where ffmpeg puts the streams
constexpr uint16_t kAudioPid = 0x101;

using testsupport::waitUntil;

using mediatest::Colour;
using mediatest::kBlue;
using mediatest::kOrange;

class StreamChanges : public exportstest::HostFixture {
protected:
    void SetUp() override {
        HostFixture::SetUp();
        clouddouble::reset();
        clouddouble::resetHost();
        library().logFolder = logs_.path().string();
    }

    unsigned long pixel(int px, int py) { return x.pixel(render, px, py); }
    // The whole 400 x 300 client area shows the colour.
    bool filledWith(Colour c) { return mediatest::filledWith(x, render, c); }

    // A session on the stand-in streaming library, playing: its A/V start came and
    // handed over the stream sink.
    nimbo::sdk::CUser* startPlaying(bool softwareRoad, uint32_t videoType) {
        nimbo::sdk::setSessionFactory([] { return nimbo::sdk::makeCloudSession(clouddouble::api()); });
        EXPECT_EQ(initNimboSDK("", "0x22011003", "tenant-1"), 0);
        library().softwareDecode = softwareRoad ? 1 : 0;
        EXPECT_EQ(Nimbo_prepare(render, top), 0);
        PlayURLParam params[] = {param("Resolution", "1280x720")};
        EXPECT_EQ(Nimbo_start("127.0.0.1:9", "app-1", "user-1", params, 1), 0);
        auto* user = dynamic_cast<nimbo::sdk::CUser*>(current());
        if (!user)
            return nullptr;
        if (!waitUntil([&] { return user->state() == nimbo::sdk::kStateLibraryStarted; }))
            return nullptr;
        avStart(videoType);
        if (!waitUntil([&] { return user->state() == nimbo::sdk::kStatePlaying; }))
            return nullptr;
        return user;
    }

    void avStart(uint32_t videoType) {
        AvPlayIpParam p{};
        p.videoType = videoType;
        p.videoPid = kVideoPid;
        p.audioType = 3;
        p.audioPid = kAudioPid;
        EXPECT_EQ(Vesp_AvPlayStart(&p, &sink_), 0);
    }

    // In the streaming library's runs of seven packets.
    void feed(const std::vector<uint8_t>& bytes) {
        ASSERT_NE(sink_, nullptr);
        for (size_t at = 0; at < bytes.size(); at += 1316)
            sink_(bytes.data() + at, static_cast<unsigned>(std::min<size_t>(1316, bytes.size() - at)));
    }

    static std::vector<uint8_t> stream(const std::string& name, const std::string& size, const std::string& video,
                                       Colour c) {
        auto path = mediatest::streamFolder() / name;
        if (!mediatest::makeStream(path, size, video, "-c:a aac", 1, c.source()))
            return {};
        return mediatest::readBytes(path);
    }

    testsupport::TempDir logs_;
    TsDataCallback sink_ = nullptr;
};

const char* const kH264 = "-c:v libx264 -preset ultrafast -g 5";
const char* const kH265 = "-c:v libx265 -preset ultrafast -g 5 -x265-params log-level=error";

// The host's message to hold the video and find the size again, sent as the public
// header says: an X client message on its render window. On the hardware road the
// decoder's surfaces are made for the size it was set up with, so the pictures of a
// stream that grew are shown only once it has been set up again.
TEST_F(StreamChanges, TheHostsHoldMessageShowsAStreamThatGrewOnTheHardwareRoad) {
    const auto small = stream("grow_small.ts", "320x240", kH264, kBlue);
    const auto large = stream("grow_large.ts", "640x480", kH264, kOrange);
    ASSERT_FALSE(small.empty());
    ASSERT_FALSE(large.empty());
    nimbo::sdk::CUser* user = startPlaying(false, 2);
    ASSERT_NE(user, nullptr);
    feed(small);
    ASSERT_TRUE(waitUntil([&] { return filledWith(kBlue); })) << std::hex << pixel(200, 150);
    EXPECT_EQ(user->streamFigures().videoWidth, 320);

    Display* d = x.display();
    XClientMessageEvent message{};
    message.type = ClientMessage;
    message.window = render;
    message.message_type = XInternAtom(d, NIMBO_PLAYER_MESSAGE_ATOM, False);
    message.format = 32;
    message.data.l[0] = NIMBO_MSG_HOLD_VIDEO;
    ASSERT_NE(XSendEvent(d, render, False, StructureNotifyMask, reinterpret_cast<XEvent*>(&message)), 0);
    XSync(d, False);
    // Held: the player waits for the next picture that carries the size.
    ASSERT_TRUE(waitUntil([&] { return user->tsPlayer().state() == nimbo::media::kPidsKnown; }));

    feed(large);
    EXPECT_TRUE(waitUntil([&] { return filledWith(kOrange); })) << std::hex << pixel(200, 150);
    EXPECT_EQ(user->streamFigures().videoWidth, 640);
    EXPECT_EQ(user->streamFigures().videoHeight, 480);
    EXPECT_TRUE(clouddouble::host().errors.empty());
}

// An A/V restart whose stream record names another codec: the player finds the size
// again and sets the decoder up for the new codec, on either road, and the new
// stream's pictures are shown.
class CodecRestart : public StreamChanges, public testing::WithParamInterface<bool> {};

TEST_P(CodecRestart, AStreamInAnotherCodecIsShownAfterTheRestart) {
    const auto first = stream("restart_h264.ts", "320x240", kH264, kBlue);
    const auto second = stream("restart_h265.ts", "320x240", kH265, kOrange);
    ASSERT_FALSE(first.empty());
    ASSERT_FALSE(second.empty());
    nimbo::sdk::CUser* user = startPlaying(GetParam(), 2);
    ASSERT_NE(user, nullptr);
    feed(first);
    ASSERT_TRUE(waitUntil([&] { return filledWith(kBlue); })) << std::hex << pixel(200, 150);

    avStart(3);
    // The new stream keeps coming, as a live one does. Its one second goes in as a
    // burst, and on the hardware road a picture waits for the window thread while the
    // next ones are dropped: on a loaded machine the one in flight can be the first
    // stream's last, with the whole burst dropped behind it.
    auto fed = std::chrono::steady_clock::now();
    feed(second);
    EXPECT_TRUE(waitUntil([&] {
        if (filledWith(kOrange))
            return true;
        if (std::chrono::steady_clock::now() - fed > std::chrono::seconds(1)) {
            fed = std::chrono::steady_clock::now();
            feed(second);
        }
        return false;
    })) << std::hex
        << pixel(200, 150);
    EXPECT_EQ(user->tsPlayer().videoCodec(), 3);
    EXPECT_TRUE(clouddouble::host().errors.empty());
}

INSTANTIATE_TEST_SUITE_P(Roads, CodecRestart, testing::Values(true, false),
                         [](const auto& info) { return std::string(info.param ? "software" : "hardware"); });

// Streams from the stand-in cloud, with the stand-in feedback server: damaged frames
// (two gaps in the packets of each), for which the feedback channel reports a decoder
// error until good pictures are shown again, and frames without a PTS.
class CloudStream : public exportstest::HostFixture {
protected:
    void SetUp() override {
        HostFixture::SetUp();
        clouddouble::resetHost();
        ASSERT_EQ(setLogLevel(0, 9, folder_.path().c_str()), 0);
    }
    // A session at the stand-in cloud playing `file`, whose feedback channel reports
    // to `feedback` every second.
    std::unique_ptr<corvanetest::CloudFake> startSession(const std::string& file, testsupport::FakePeer& feedback) {
        // A heartbeat every second: the feedback channel then sends a full report
        // (with the decoder status) every second too.
        auto cloud = std::make_unique<corvanetest::CloudFake>(
            std::vector<std::string>{"--av", "3", "--stream-file", file, "--interval", "1", "--address",
                                     "3,1,127.0.0.1:" + std::to_string(feedback.port()), "--resources", "5a00020301"});
        EXPECT_EQ(initNimboSDK("", "0x22011003", "tenant-1"), 0);
        EXPECT_EQ(Nimbo_prepare(render, top), 0);
        EXPECT_EQ(Nimbo_setMessageCallback(0, clouddouble::onError, clouddouble::onInfo, nullptr), 0);
        PlayURLParam params[] = {param("Resolution", "1280x720")};
        const std::string access = "127.0.0.1:" + std::to_string(cloud->accessPort());
        EXPECT_EQ(Nimbo_start(access.c_str(), "app-1", "user-1", params, 1), 0);
        EXPECT_NE(cloud->line("av-apply ").find("session ok"), std::string::npos);
        return cloud;
    }
    testsupport::TempDir folder_;
};

// A stream of `seconds` at 25 frames a second whose frames that `damaged` picks (by
// their index among the video PES and the number of them) have two continuation
// packets each left out; empty when ffmpeg made no stream fit for that.
std::string damagedStream(const std::filesystem::path& folder, const std::string& name, double seconds,
                          const std::function<bool(size_t frame, size_t frames)>& damaged) {
    auto clean = folder / ("clean_" + name);
    if (!mediatest::makeStream(clean, "320x240", "-c:v libx264 -preset ultrafast -g 25", "-c:a aac", seconds,
                               "testsrc2"))
        return {};
    auto bytes = mediatest::readBytes(clean);
    const mediatest::PidPackets video = mediatest::pidPackets(bytes, kVideoPid);
    const size_t pes = video.starts.size();
    if (pes < static_cast<size_t>(seconds * 20))
        return {};
    std::set<size_t> drop;
    for (size_t i = 0; i + 1 < pes; ++i) {
        if (!damaged(i, pes))
            continue;
        const size_t first = video.starts[i];
        // The second gap shows at the next frame's first packet at the latest.
        if (video.starts[i + 1] - first < 4)
            return {};
        drop.insert(video.packets[first + 1]);
        drop.insert(video.packets[first + 3]);
    }
    std::string out;
    for (size_t at = 0; at + 188 <= bytes.size(); at += 188)
        if (!drop.count(at))
            out.append(reinterpret_cast<const char*>(bytes.data() + at), 188);
    auto path = folder / name;
    std::ofstream(path, std::ios::binary) << out;
    return path.string();
}

// The feedback stand-in's full reports (with the decoder status: the first value of
// tag a3 is the status less one), as the session sends them once a second.
bool isFeedbackReport(const std::string& line) {
    return line.rfind("recv feedback ", 0) == 0 && line.find(" a3=") != std::string::npos;
}
bool reportsDecoderError(const std::string& line) { return line.find(" a3=1,") != std::string::npos; }

TEST_F(CloudStream, TheFeedbackStopsReportingADecoderErrorOncePicturesAreShownAgain) {
    // Five seconds whose frames from the first to the third fifth are damaged: two
    // seconds of damage, longer than the feedback's report interval, then two seconds
    // of sound pictures.
    const std::string file = damagedStream(folder_.path(), "damaged.ts", 5, [](size_t frame, size_t frames) {
        return frame >= frames / 5 && frame < 3 * frames / 5;
    });
    ASSERT_FALSE(file.empty()) << "ffmpeg made no stream fit for damage";
    testsupport::FakePeer feedback("fake_feedback", {});
    auto cloud = startSession(file, feedback);
    cloud->line("av-done ", testsupport::waitBound() + std::chrono::seconds(40));

    // The damage reached the player, which marked the decoder status.
    library().logger.setAsynchronous(false);
    const std::string log = testsupport::readFile(library().logger.currentFile());
    EXPECT_NE(log.find("DecoderStatusCode_DecodeError2"), std::string::npos);

    // From the end of the stream on, the reports come to show the decoder as sound
    // (the first value of tag a3 is the status less one) once the pictures after the
    // damage are shown, and stay so: the error reports have stopped. Judged on three
    // reports in a row, since the damage may show in reports only now: the player
    // takes the stream in at its own pace, slower than the stand-in sends it in a slow
    // build, and reports made before the damage reached it (sound ones) may still be
    // on their way.
    // What the feedback server printed until now is behind us: read to the end of
    // its pipe (a read that does not wait takes only what was read from it already).
    // Among them, or among those that follow, are reports of the decoder error
    // (status 2, a3=1) from while the damage came.
    bool errorReported = false;
    while (auto l = feedback.readLine(std::chrono::milliseconds(50)))
        errorReported = errorReported || reportsDecoderError(*l);
    std::vector<std::string> reports;
    const auto until = std::chrono::steady_clock::now() + testsupport::waitBound();
    while (reports.size() < 3 && std::chrono::steady_clock::now() < until) {
        auto l = feedback.readLine(std::chrono::milliseconds(200));
        if (!l || !isFeedbackReport(*l))
            continue;
        errorReported = errorReported || reportsDecoderError(*l);
        if (l->find(" a3=0,") == std::string::npos)
            reports.clear(); // the error still shows: the run starts again
        else
            reports.push_back(*l);
    }
    EXPECT_TRUE(errorReported) << "no report of the decoder error reached the feedback server";
    ASSERT_EQ(reports.size(), 3u) << "no three reports in a row of a sound decoder after the damage";
    for (const std::string& r : reports)
        EXPECT_NE(r.find(" a3=0,1 a4=0,1"), std::string::npos) << r;
    EXPECT_TRUE(clouddouble::host().errors.empty());
    EXPECT_EQ(Nimbo_stop(), 0);
    EXPECT_EQ(Nimbo_release(), 0);
}

// The feedback stand-in's full reports in order, read as they come by a thread of
// their own while the stream plays at its own pace: for each, whether it reported a
// decoder error.
class FeedbackReports {
public:
    explicit FeedbackReports(testsupport::FakePeer& feedback)
        : reader_([this, &feedback] {
              while (reading_)
                  if (auto l = feedback.readLine(std::chrono::milliseconds(100)); l && isFeedbackReport(*l)) {
                      std::lock_guard guard(lock_);
                      errors_.push_back(reportsDecoderError(*l));
                  }
          }) {}
    ~FeedbackReports() {
        reading_ = false;
        reader_.join();
    }
    std::vector<bool> errors() {
        std::lock_guard guard(lock_);
        return errors_;
    }

private:
    std::mutex lock_;
    std::vector<bool> errors_;
    std::atomic<bool> reading_{true};
    std::thread reader_;
};

// Single damaged frames far apart, each followed by sound ones: the picture after a
// damaged frame comes 40 ms later, well before the feedback's next collection, yet
// each damage reaches the feedback server as a decoder error of its own, and the
// reports show the decoder sound again in between.
TEST_F(CloudStream, EachIsolatedDamagedFrameReachesTheFeedbackServer) {
    // Eight and a half seconds; frames 56, 118 and 181 (about 2.2, 4.7 and 7.2 s in)
    // damaged, none of them a key frame.
    const std::set<size_t> damaged{56, 118, 181};
    const std::string file = damagedStream(folder_.path(), "isolated.ts", 8.5,
                                           [&](size_t frame, size_t) { return damaged.count(frame) > 0; });
    ASSERT_FALSE(file.empty()) << "ffmpeg made no stream fit for damage";
    testsupport::FakePeer feedback("fake_feedback", {});
    auto cloud = startSession(file, feedback);

    FeedbackReports reports(feedback);
    ASSERT_NE(cloud->line("av-done ", testsupport::waitBound() + std::chrono::seconds(40)), "");
    // Three sound reports in a row after the stream's end: the last damage has been
    // reported and is over.
    auto soundAtEnd = [](const std::vector<bool>& errors) {
        return errors.size() >= 3 && !errors[errors.size() - 1] && !errors[errors.size() - 2] &&
               !errors[errors.size() - 3];
    };
    const size_t atEnd = reports.errors().size();
    ASSERT_TRUE(testsupport::waitUntil([&] {
        const std::vector<bool> errors = reports.errors();
        return errors.size() >= atEnd + 3 && soundAtEnd(errors);
    })) << "no three reports in a row of a sound decoder after the stream";
    const std::vector<bool> errors = reports.errors();

    // Runs of error reports after the first sound one (a status left by an earlier
    // session of the process may show before this stream's first picture).
    size_t runs = 0;
    bool soundSeen = false;
    for (size_t i = 0; i < errors.size(); ++i) {
        if (!errors[i])
            soundSeen = true;
        else if (soundSeen && !errors[i - 1])
            ++runs;
    }
    EXPECT_EQ(runs, damaged.size()) << errors.size() << " reports";
    EXPECT_TRUE(clouddouble::host().errors.empty());
    EXPECT_EQ(Nimbo_stop(), 0);
    EXPECT_EQ(Nimbo_release(), 0);
}

// The video PES of a stream whose index `keep` refuses lose their PTS: the PES
// header's flags say there is none, and its bytes stay as stuffing.
void dropPts(std::vector<uint8_t>& bytes, const std::function<bool(size_t)>& keep) {
    const mediatest::PidPackets video = mediatest::pidPackets(bytes, kVideoPid);
    for (size_t i = 0; i < video.starts.size(); ++i) {
        if (keep(i))
            continue;
        uint8_t* p = bytes.data() + video.packets[video.starts[i]];
        size_t payload = (p[3] & 0x20) ? 5 + size_t{p[4]} : 4;
        if (payload + 9 <= 188 && p[payload] == 0 && p[payload + 1] == 0 && p[payload + 2] == 1)
            p[payload + 7] &= 0x3F;
    }
}

// A stream whose PTS lie 1,000 s in (a long-running game's) and where only some
// frames carry one: the stream-information figures hold decode intervals against PTS
// intervals only between frames that both carry one. No interval between two decodes
// of the session, nor between two PTS of the stream, is longer than the session and
// the stream; a frame without PTS read as PTS 0 would give the next one an interval
// of its whole PTS.
TEST_F(CloudStream, FramesWithoutAPtsStayOutOfTheIntervalFigures) {
    const double seconds = 4;
    auto path = folder_.path() / "some_pts.ts";
    ASSERT_TRUE(mediatest::makeStream(path, "320x240", "-c:v libx264 -preset ultrafast -g 25 -output_ts_offset 1000",
                                      "-c:a aac", seconds, "testsrc2"));
    auto bytes = mediatest::readBytes(path);
    // Every fourth frame carries none: three in a row with one, one without.
    dropPts(bytes, [](size_t frame) { return frame % 4 != 2; });
    std::ofstream(path, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));

    testsupport::FakePeer feedback("fake_feedback", {});
    const auto started = std::chrono::steady_clock::now();
    auto cloud = startSession(path.string(), feedback);
    ASSERT_NE(cloud->line("av-done ", testsupport::waitBound() + std::chrono::seconds(40)), "");
    // The figures count from the session's start: what the stream's frames gave by now.
    std::vector<std::vector<char>> texts(19, std::vector<char>(NIMBO_STREAM_INFO_TEXT_SIZE, 0));
    char* b[19];
    for (size_t i = 0; i < texts.size(); ++i)
        b[i] = texts[i].data();
    ASSERT_TRUE(testsupport::waitUntil([&] {
        return Nimbo_getStreamPrivateInfo(b[0], b[1], b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11],
                                          b[12], b[13], b[14], b[15], b[16], b[17], b[18]) == 0 &&
               std::string(b[14]) != "0";
    })) << "no decode interval was counted";
    const auto sessionMs =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count();
    const long bound = static_cast<long>(sessionMs + seconds * 1000);
    const std::string deviation = b[15];
    const size_t slash = deviation.find('/');
    ASSERT_NE(slash, std::string::npos) << deviation;
    EXPECT_LT(std::stod(deviation.substr(0, slash)), bound) << deviation;
    EXPECT_LT(std::stol(deviation.substr(slash + 1)), bound) << deviation;
    EXPECT_LT(std::stol(b[14]), bound) << "decode interval " << b[14];
    EXPECT_TRUE(clouddouble::host().errors.empty());
    EXPECT_EQ(Nimbo_stop(), 0);
    EXPECT_EQ(Nimbo_release(), 0);
}

} // namespace
