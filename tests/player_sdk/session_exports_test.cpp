// Nimbo_start and its neighbours driving the session: the start URL as it reaches
// the streaming library for a table of parameter sets, and one whole start on the
// real streaming library, which cannot complete its access step here.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <future>

#include "NimboPlayerSDK.h"
#include "cloud_double.h"
#include "library_object.h"
#include "exports_fixture.h"
#include "session_user.h"
#include "support/time_bounds.h"
#include "vesp.h"

using nimbo::sdk::library;
using testsupport::waitUntil;

namespace {

using exportstest::param;

// Resets the cloud double's call record and host record before each test, and clears the adapter
// variable afterwards so one case's adapter does not leak into the next test.
class SessionExports : public exportstest::HostFixture {
protected:
    void SetUp() override {
        HostFixture::SetUp();
        clouddouble::reset();
        clouddouble::resetHost();
    }
    void TearDown() override {
        HostFixture::TearDown();
        unsetenv("NIMBO_ADAPTER_DESCRIPTION");
    }
    // Binds the fixture's windows and routes errors, infos and play statuses to the double's host
    // record, which tests read through clouddouble::host().
    void prepareWithCallbacks() {
        ASSERT_EQ(Nimbo_prepare(render, top), 0);
        ASSERT_EQ(Nimbo_setMessageCallback(0, clouddouble::onError, clouddouble::onInfo, nullptr), 0);
        ASSERT_EQ(Nimbo_setPlayStatusSyncInterface(clouddouble::onPlayStatus), 0);
    }
    // Screen size as text, for example "1920x1080", which replaces %S in the expected query.
    std::string screen() { return std::to_string(x.screenWidth()) + "x" + std::to_string(x.screenHeight()); }
};

TEST_F(SessionExports, StartUrlReachesTheLibraryForEachParameterSet) {
    struct Case {
        const char* name;
        const char* adapter;
        const char* termType;
        std::vector<PlayURLParam> params;
        // Nimbo_start rewrites the host's own parameter values; in the first case 3840x2160 comes
        // back as 1920x1080.
        std::vector<std::string> hostValuesAfter; // the host's own array after the call
        std::string query;                        // the URL after the fixed head, "%S" for the screen
        // The settings text given to the library. Its termtype can differ from the one passed to
        // initNimboSDK: 0x22011002 becomes 0x22011003 in the second and third cases.
        const char* settings;
        // The zone code expected from Nimbo_getZoneCode: -1, except in the case whose parameters
        // carry NimboEdgeCode 12, which gives 12.
        int zone;
    } cases[] = {
        {"4K lowered on an H.265 adapter outside the 4K list",
         "NVIDIA Corporation GP106 [GeForce GTX 1060 6GB]",
         "0x22011002",
         {param("Resolution", "3840x2160")},
         {"1920x1080"},
         "&Resolution=1920x1080&termResolution=%S",
         "termtype:0x22011002;reportlevel:9;",
         -1},
        {"4K kept on a listed adapter without H.265",
         "AMD Radeon HD 5450",
         "0x22011002",
         {param("Resolution", "3840x2160")},
         {"3840x2160"},
         "&Resolution=3840x2160&termResolution=%S",
         "termtype:0x22011003;reportlevel:9;",
         -1},
        {"software decoding on an unknown model",
         "NVIDIA GeForce GTX 970",
         "0x22011002",
         {param("Resolution", "1920x1080"), param("Other", "kept")},
         {"1280x720", "kept"},
         "&Resolution=1280x720&Other=kept&termResolution=%S",
         "termtype:0x22011003;reportlevel:9;",
         -1},
        {"edge keys given by the host, and a value to encode",
         "Intel(R) UHD Graphics 630",
         "0x22011004",
         {param("NimboEdgeCode", "12"), param("NimboZoneCode", "z9"), param("Game", "a b&c=d")},
         {"12", "z9", "a b&c=d"},
         "&NimboEdgeCode=12&NimboZoneCode=z9&Game=a%20b%26c%3dd&termResolution=%S",
         "termtype:0x22011004;reportlevel:9;",
         12},
        {"a destination resource and a play token",
         "Intel(R) UHD Graphics 630",
         "0x22011002",
         {param("StartDstResCode", "r1"), param("PlayToken", "tok")},
         {"r1", "tok"},
         "&StartDstResCode=r1&PlayToken=tok&termResolution=%S",
         "termtype:0x22011002;reportlevel:9;",
         -1},
    };
    // Each session is made over the cloud double's API, which records the start URLs and settings
    // these checks read.
    nimbo::sdk::setSessionFactory([] { return nimbo::sdk::makeCloudSession(clouddouble::api()); });
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        clouddouble::reset();
        clouddouble::resetHost();
        // The adapter description is set before init because it decides the resolution changes and
        // termtype that each case expects.
        setenv("NIMBO_ADAPTER_DESCRIPTION", c.adapter, 1);
        ASSERT_EQ(initNimboSDK("", c.termType, "tenant-1"), 0);
        prepareWithCallbacks();
        // Start returns 0 before the URL reaches the library; the URL arrives later, hence the
        // waitUntil below.
        ASSERT_EQ(Nimbo_start("127.0.0.1:9", "app-1", "user-1", c.params.data(), static_cast<int>(c.params.size())), 0);
        for (size_t i = 0; i < c.params.size(); ++i)
            EXPECT_EQ(std::string(c.params[i].value), c.hostValuesAfter[i]);
        ASSERT_TRUE(waitUntil([] { return !clouddouble::snapshot().startUrls.empty(); }));
        std::string query = c.query;
        query.replace(query.find("%S"), 2, screen());
        auto record = clouddouble::snapshot();
        // The fixed head holds the address, user, app, the tenant twice and supporttermcmd; after
        // it come the host's parameters in their order with encoded values, then termResolution
        // last.
        EXPECT_EQ(record.startUrls[0], "NimboCloud://127.0.0.1:9?UserID=user-1&StartAppID=app-1&TenantID=tenant-1"
                                       "&StartTenantID=tenant-1&supporttermcmd=true" +
                                           query);
        EXPECT_EQ(record.settings, std::vector<std::string>{c.settings});
        int zone = 0;
        EXPECT_EQ(Nimbo_getZoneCode(&zone), 0);
        EXPECT_EQ(zone, c.zone);
        // Each case stops and releases so that the next case's init starts from nothing.
        EXPECT_EQ(Nimbo_stop(), 0);
        EXPECT_TRUE(clouddouble::host().errors.empty());
        EXPECT_EQ(Nimbo_release(), 0);
    }
}

TEST_F(SessionExports, StartChecksReachTheHostAsOneErrorEach) {
    struct Case {
        const char *appId, *userId, *code;
    } cases[] = {{"", "user-1", "0x00701007"}, {"app-1", "", "0x00701008"}, {nullptr, nullptr, "0x00701007"}};
    nimbo::sdk::setSessionFactory([] { return nimbo::sdk::makeCloudSession(clouddouble::api()); });
    for (const Case& c : cases) {
        clouddouble::reset();
        clouddouble::resetHost();
        ASSERT_EQ(initNimboSDK("", "0x22011003", "tenant-1"), 0);
        prepareWithCallbacks();
        // Start still returns 0; the failed check reaches the host later as an error.
        ASSERT_EQ(Nimbo_start("127.0.0.1:9", c.appId, c.userId, nullptr, 0), 0);
        ASSERT_TRUE(waitUntil([] { return !clouddouble::host().errors.empty(); })) << c.code;
        EXPECT_EQ(Nimbo_stop(), 0);
        EXPECT_EQ(clouddouble::host().errors, std::vector<std::string>{c.code});
        // No init reached the double, so a failed check stops the start before the library is set
        // up.
        EXPECT_EQ(clouddouble::count("init"), 0u);
    }
}

TEST_F(SessionExports, PauseResumeAndFrameRateReachTheLibrary) {
    nimbo::sdk::setSessionFactory([] { return nimbo::sdk::makeCloudSession(clouddouble::api()); });
    ASSERT_EQ(initNimboSDK("", "0x22011003", "tenant-1"), 0);
    prepareWithCallbacks();
    ASSERT_EQ(Nimbo_start("127.0.0.1:9", "app-1", "user-1", nullptr, 0), 0);
    ASSERT_TRUE(waitUntil([this] { return current()->state() == nimbo::sdk::kStateLibraryStarted; }));
    // This pause returns 0 but records nothing; the single pause counted below comes from the
    // later call.
    EXPECT_EQ(Nimbo_pause(), 0); // not playing yet: nothing
    AvPlayIpParam stream{2, 256, 3, 257, 256};
    TsDataCallback sink = nullptr;
    // Play start through the porting layer, as the library would call it, moves the session to
    // playing.
    ASSERT_EQ(Vesp_AvPlayStart(&stream, &sink), 0);
    ASSERT_TRUE(waitUntil([this] { return current()->state() == nimbo::sdk::kStatePlaying; }));
    EXPECT_EQ(Nimbo_pause(), 0);
    EXPECT_EQ(current()->state(), nimbo::sdk::kStatePaused);
    EXPECT_EQ(Nimbo_resume(), 0);
    EXPECT_EQ(current()->state(), nimbo::sdk::kStatePlaying);
    EXPECT_EQ(Nimbo_changeFrame(30), 0);
    EXPECT_EQ(clouddouble::count("pause"), 1u);
    EXPECT_EQ(clouddouble::count("resume"), 1u);
    EXPECT_EQ(clouddouble::count("changeEncoderParameter"), 1u);
    EXPECT_EQ(Nimbo_stop(), 0);
    EXPECT_TRUE(clouddouble::host().errors.empty());
}

TEST_F(SessionExports, TheRealLibraryFailingItsAccessStepGivesOneErrorAndStopsPromptly) {
    ASSERT_EQ(initNimboSDK("", "0x22011003", "tenant-1"), 0);
    prepareWithCallbacks();
    PlayURLParam params[] = {param("Resolution", "1280x720"), param("PlayToken", "tok")};
    ASSERT_EQ(Nimbo_start("127.0.0.1:9", "app-1", "user-1", params, 2), 0);
    ASSERT_TRUE(waitUntil([] { return !clouddouble::host().errors.empty(); }));
    // The session ends its attempt; nothing more reaches the host.
    ASSERT_TRUE(waitUntil([] { return library().session && library().session->state() == nimbo::sdk::kStateEnded; }));
    // The wait gives any late error or play status time to arrive before the test checks for
    // exactly one error.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    auto host = clouddouble::host();
    ASSERT_EQ(host.errors.size(), 1u);
    // The single error code must begin with 0x007.
    EXPECT_EQ(host.errors[0].rfind("0x007", 0), 0u) << host.errors[0];
    EXPECT_TRUE(host.playStatus.empty());

    // Neither stop nor release may hang: each runs with a bound on how long the test waits.
    auto stopped = std::async(std::launch::async, [] { return Nimbo_stop(); });
    ASSERT_EQ(stopped.wait_for(testsupport::waitBound()), std::future_status::ready);
    EXPECT_EQ(stopped.get(), 0);
    // Stop clears the library's session.
    EXPECT_EQ(library().session, nullptr);
    auto released = std::async(std::launch::async, [] { return Nimbo_release(); });
    ASSERT_EQ(released.wait_for(testsupport::waitBound()), std::future_status::ready);
    EXPECT_EQ(released.get(), 0);
    // Release adds no second error.
    EXPECT_EQ(clouddouble::host().errors.size(), 1u);
}

} // namespace
