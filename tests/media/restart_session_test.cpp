// A session that the cloud ended, started again by the host without a new
// Nimbo_prepare: the start must lead to pictures as the first one did. Through the
// exports on the real streaming library, against two stand-in clouds: the first plays
// one colour and ends the session (a forced release, or a stop message) once its
// picture is on the screen; the second, where the host starts again, plays another.
// The host hears of a first picture again and its window shows the second colour.
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "NimboPlayerSDK.h"
#include "cloud_double.h"
#include "cloud_fake.h"
#include "exports_fixture.h"
#include "session.h"
#include "support/temp_dir.h"
#include "support/time_bounds.h"
#include "test_streams.h"
#include "window_colour.h"

namespace {

using exportstest::param;
using mediatest::kBlue;
using mediatest::kOrange;
using nimbo::sdk::library;
using testsupport::waitUntil;

std::atomic<int> firstPictures{0};

const char* const kH264 = "-c:v libx264 -preset ultrafast -g 5";
const char* const kH265 = "-c:v libx265 -preset ultrafast -g 5 -x265-params log-level=error";

struct EndCase {
    const char* name;
    bool softwareRoad;
    const char* kick; // the gateway's forced release: return code and prompt style
    const char* secondVideo; // the encoder of the stream the second start plays
    // What the host hears of the end, besides the first pictures' play status 7.
    std::vector<std::pair<int, std::string>> playStatus;
    std::vector<std::string> errors;
};

class Restart : public exportstest::HostFixture, public testing::WithParamInterface<EndCase> {
protected:
    void SetUp() override {
        HostFixture::SetUp();
        clouddouble::resetHost();
        firstPictures = 0;
        library().logFolder = folder_.path().string();
    }
    // A start of the current session at `cloud`, as the host makes it.
    int start(corvanetest::CloudFake& cloud) {
        PlayURLParam params[] = {param("Resolution", "1280x720")};
        const std::string access = "127.0.0.1:" + std::to_string(cloud.accessPort());
        return Nimbo_start(access.c_str(), "app-1", "user-1", params, 1);
    }
    bool shows(mediatest::Colour c) { return mediatest::filledWith(x, render, c); }

    testsupport::TempDir folder_;
};

TEST_P(Restart, AStartAfterTheCloudEndedTheSessionShowsPicturesAgain) {
    const EndCase& c = GetParam();
    const auto first = mediatest::streamFolder() / "restart_blue.ts";
    const auto second = mediatest::streamFolder() / (std::string("restart_orange_") + c.name + ".ts");
    ASSERT_TRUE(mediatest::makeStream(first, "320x240", kH264, "-c:a aac", 10, kBlue.source()));
    ASSERT_TRUE(mediatest::makeStream(second, "320x240", c.secondVideo, "-c:a aac", 10, kOrange.source()));
    // The first cloud ends the session at the heartbeat after this file appears.
    const std::string endNow = (folder_.path() / "end-now").string();
    corvanetest::CloudFake ending({"--av", "1", "--stream-file", first.string(), "--interval", "1", "--push", "kick@1",
                                   "--kick", c.kick, "--push-after", endNow});

    ASSERT_EQ(initNimboSDK("", "0x22011003", "tenant-1"), 0);
    library().softwareDecode = c.softwareRoad ? 1 : 0;
    ASSERT_EQ(Nimbo_prepare(render, top), 0);
    ASSERT_EQ(Nimbo_setMessageCallback(0, clouddouble::onError, clouddouble::onInfo, [] { ++firstPictures; }), 0);
    ASSERT_EQ(Nimbo_setPlayStatusSyncInterface(clouddouble::onPlayStatus), 0);
    ASSERT_EQ(start(ending), 0);
    ASSERT_TRUE(waitUntil([] { return firstPictures.load() == 1; })) << "no first picture";
    ASSERT_TRUE(waitUntil([&] { return shows(kBlue); })) << std::hex << x.pixel(render, 200, 150);

    std::ofstream(endNow) << "now";
    ASSERT_TRUE(waitUntil([&] { return current() && current()->state() == nimbo::sdk::kStateEnded; }))
        << "the cloud did not end the session";
    EXPECT_EQ(ending.line("sent edge"), "sent edge kick");

    corvanetest::CloudFake playing({"--av", "1", "--stream-file", second.string()});
    ASSERT_EQ(start(playing), 0);
    EXPECT_TRUE(waitUntil([] { return firstPictures.load() == 2; })) << "no first picture after the second start";
    EXPECT_TRUE(waitUntil([&] { return shows(kOrange); })) << std::hex << x.pixel(render, 200, 150);
    ASSERT_TRUE(waitUntil([&] { return clouddouble::host().playStatus.size() >= c.playStatus.size() + 2; }));

    // The first picture of each start is play status 7, without a back URL.
    std::vector<std::pair<int, std::string>> status{{7, "(null)"}};
    status.insert(status.end(), c.playStatus.begin(), c.playStatus.end());
    status.emplace_back(7, "(null)");
    EXPECT_EQ(clouddouble::host().playStatus, status);
    EXPECT_EQ(clouddouble::host().errors, c.errors);
    EXPECT_EQ(firstPictures, 2);

    // A stop deletes the session: a start without a prepare then has none to start.
    EXPECT_EQ(Nimbo_stop(), 0);
    EXPECT_EQ(start(playing), NIMBO_RESULT_BAD_PARAMETERS);
}

INSTANTIATE_TEST_SUITE_P(Ends, Restart,
                         testing::Values(
                             // A forced release: the library's exit, which the host hears as play status 5.
                             EndCase{"forced_release_software", true, "0x34319012", kH264, {{5, ""}}, {}},
                             // The administrator's stop: an error message of the cloud.
                             EndCase{"stop_message_hardware", false, "0x34319002,1", kH264, {}, {"0x34319002"}},
                             // The second start meets the other codec, which the cloud announces.
                             EndCase{"forced_release_to_h265_software", true, "0x34319012", kH265, {{5, ""}}, {}},
                             EndCase{"stop_message_to_h265_hardware", false, "0x34319002,1", kH265, {}, {"0x34319002"}}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
