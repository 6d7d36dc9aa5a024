/*
 * Tests the process-wide cloud entry points and the per-instance multi API against a porting probe
 * that captures printed lines and notifications. Each test checks the probe's captured lines and
 * notifications, and compares thread counts with a baseline to show that Cloud_Init adds three
 * threads and that finalising joins them again. The SingleInstance fixture takes that baseline and
 * clears the probe before each test, and afterwards finalises any global instance a test left
 * behind, so an early failed assertion cannot leak an instance into the next test. ClosedPort
 * gives a loopback address that refuses connections, so a start fails the same way on every run.
 */
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <string>

#include "corvane/core/cloud_api.h"
#include "corvane/core/cloud_instance.h"
#include "corvane/core/cloud_multi.h"
#include "corvane/core/dialog.h"
#include "porting_probe.h"
#include "support/threads.h"
#include "support/time_bounds.h"

using testsupport::waitUntil;

namespace {

// Matches by substring, not by whole line, and counts each captured line at most once even if text
// appears in it twice.
int linesContaining(const std::string& text) {
    auto lines = probe::printed();
    return static_cast<int>(std::count_if(lines.begin(), lines.end(),
                                          [&](const std::string& l) { return l.find(text) != std::string::npos; }));
}

// Pads the UserID value with 'a' up to the exact length; for example, 40 gives the 33-character
// prefix plus 7 'a'. A length below 33 cuts the prefix instead.
std::string urlOfLength(size_t length) {
    std::string url = "NimboCloud://127.0.0.1:9?UserID=u";
    url.resize(length, 'a');
    return url;
}

// A loopback port where nothing listens: bound, never listening, so a connect there
// is refused for as long as the object lives.
class ClosedPort {
public:
    // Binding to port 0 lets the kernel choose a free port, and getsockname reads it back. Because
    // listen is never called, connects to that port are refused. If any step fails, port_ stays 0
    // and url() builds a URL with port 0.
    ClosedPort() {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof a;
        if (fd_ >= 0 && ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
            ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &length) == 0)
            port_ = ntohs(a.sin_port);
    }
    // Closing frees the port, so another socket may take it once this object is gone.
    ~ClosedPort() {
        if (fd_ >= 0)
            ::close(fd_);
    }
    // The query is appended after '?' as given, with no escaping.
    std::string url(const std::string& query) const {
        return "NimboCloud://127.0.0.1:" + std::to_string(port_) + "?" + query;
    }

private:
    int fd_ = -1;
    uint16_t port_ = 0;
};

class SingleInstance : public testing::Test {
protected:
    // The baseline is taken before Cloud_Init, so the later checks are deltas. Clearing the probe
    // keeps lines from earlier tests out of the counts.
    void SetUp() override {
        baseThreads = testsupport::threadCount();
        probe::clearPrinted();
        probe::clearNotified();
    }
    void TearDown() override {
        if (Cloud_GlobalInstance())
            Cloud_Final();
    }
    int baseThreads = 0;
};

TEST_F(SingleInstance, InitTwiceKeepsTheFirstInstanceAndFinalJoinsEveryThread) {
    ASSERT_EQ(Cloud_Init(), 0);
    CloudInstance* first = Cloud_GlobalInstance();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(Cloud_GetStatus(first), CLOUD_STATUS_IDLE);
    // The work queue's worker and its timer, and the A/V channel's thread.
    EXPECT_EQ(testsupport::threadCount(), baseThreads + 3);

    // A second init still returns 0. It only logs an error and keeps the first instance, and the
    // unchanged thread count shows no second set of threads was started.
    EXPECT_EQ(Cloud_Init(), 0);
    EXPECT_EQ(Cloud_GlobalInstance(), first);
    EXPECT_EQ(linesContaining("Corvane1.4:Cloud_Init()-->Error! Instance handle exists!\n"), 1);
    EXPECT_EQ(testsupport::threadCount(), baseThreads + 3);

    EXPECT_EQ(Cloud_Final(), 0);
    EXPECT_EQ(Cloud_GlobalInstance(), nullptr);
    EXPECT_EQ(testsupport::threadCountSettledAt(baseThreads), baseThreads);
}

// After Cloud_Final, every entry point reports "Cloud uninit". Start and DebugSet return 1 and the
// others return 0, and only DeviceConnect also prints a Leave line. The expected list is compared
// in exact order.
TEST_F(SingleInstance, EntryErrorAndLeaveLinesGoThroughThePortingPrint) {
    ASSERT_EQ(Cloud_Init(), 0);
    Cloud_RegisterExitCallback([](int, uintptr_t) { return 0; });
    Cloud_Final();
    EXPECT_EQ(Cloud_Start("NimboCloud://127.0.0.1:9?UserID=u"), 1u);
    EXPECT_EQ(Cloud_Stop(), 0);
    EXPECT_EQ(Cloud_DebugSet("reportlevel:0;"), 1);
    EXPECT_EQ(Cloud_Pause(), 0);
    EXPECT_EQ(Cloud_ChangEncoderParameter(0, 0, 30, 8000), 0);
    Cloud_DeviceConnect(1, nullptr);

    std::vector<std::string> expected = {
        "Corvane1.4:Cloud_Init()-->Entry!\n",
        "Corvane1.4:Cloud_Init()-->Leave!\n",
        "Corvane1.4:Cloud_RegisterExitCallback()-->Entry!\n",
        "Corvane1.4:Cloud_RegisterExitCallback()-->Leave!\n",
        "Corvane1.4:Cloud_Final()-->Entry!\n",
        "Corvane1.4:Cloud_Final()-->Leave!\n",
        "Corvane1.4:Cloud_Start()-->Entry!\n",
        "Corvane1.4:Cloud_Start()-->Error! Cloud uninit\n\n",
        "Corvane1.4:Cloud_Stop()-->Entry!\n",
        "Corvane1.4:Cloud_Stop()-->Error! Cloud uninit\n\n",
        "Corvane1.4:Cloud_DebugSet()-->Entry!\n",
        "Corvane1.4:Cloud_DebugSet()-->Error! Cloud uninit\n\n",
        "Corvane1.4:Cloud_Pause()-->Entry!\n",
        "Corvane1.4:Cloud_Pause()-->Error! Cloud uninit\n\n",
        "Corvane1.4:Cloud_ChangEncoderParameter()-->Entry!\n",
        "Corvane1.4:Cloud_ChangEncoderParameter()-->Error! Cloud uninit\n\n",
        "Corvane1.4:Cloud_DeviceConnect()-->Entry!\n",
        "Corvane1.4:Cloud_DeviceConnect()-->Error! Cloud uninit\n\n",
        "Corvane1.4:Cloud_DeviceConnect()-->Leave!\n",
    };
    // The instance's own log lines carry a tick; the entry points' lines do not.
    std::vector<std::string> entryLines;
    // rfind(prefix, 0) == 0 is a starts-with test. It keeps the entry-point lines and drops the
    // instance's lines, which begin with a tick.
    for (const auto& line : probe::printed())
        if (line.rfind("Corvane1.4:Cloud_", 0) == 0)
            entryLines.push_back(line);
    EXPECT_EQ(entryLines, expected);
}

TEST_F(SingleInstance, StartWhileStartedFailsAndAnUnreachableAccessServerFailsTheStart) {
    ASSERT_EQ(Cloud_Init(), 0);
    CloudInstance* instance = Cloud_GlobalInstance();
    // On an idle instance OnKey returns the idle status, and the encoder change is refused with 1.
    EXPECT_EQ(Cloud_OnKey(2, 12, reinterpret_cast<const uint8_t*>("keyboard....")), CLOUD_STATUS_IDLE);
    EXPECT_EQ(Cloud_ChangEncoderParameter(0, 0, 30, 8000), 1);

    probe::clearNotified();
    ClosedPort closed;
    // The token and password here are used later to check that they appear in the log only as ***.
    const std::string first = closed.url("UserID=u&UserToken=secret-token&Password=pw1&ExitBack=x");
    ASSERT_EQ(Cloud_Start(first.c_str()), 0u);
    // A second start while the first is still under way is refused at once with
    // CLOUD_ERR_NOT_IDLE. It does not wait for the first start to fail.
    EXPECT_EQ(Cloud_Start(closed.url("UserID=u").c_str()), CLOUD_ERR_NOT_IDLE);

    // Nothing listens on the access server's port: the exchange fails the start; the
    // error dialog's slot is marked last, after the notification.
    ASSERT_TRUE(waitUntil([&] { return Cloud_GetStatus(instance) == CLOUD_STATUS_FAILED; }));
    ASSERT_TRUE(waitUntil([&] { return ui_button_dialog_shown(instance) == 1; }));
    ASSERT_TRUE(waitUntil([&] {
        // Scans every notification for one that carries both the scene/content pair and the prompt
        // code, because their place in the list is not fixed.
        for (const auto& n : probe::notified())
            if (n.find("\"scene_code\":\"0x1002\",\"content_code\":\"0x00701020\"") != std::string::npos &&
                n.find("\"prompt_code\":\"0x03080100\"") != std::string::npos)
                return true;
        return false;
    }));
    EXPECT_EQ(linesContaining("secret-token"), 0);
    EXPECT_EQ(linesContaining("pw1"), 0);
    // Only the token and password values are masked; UserID and ExitBack are logged unchanged.
    EXPECT_EQ(linesContaining("Entry,URL = " + closed.url("UserID=u&UserToken=***&Password=***&ExitBack=x\n")), 1);
    // The banner comes with each start, the refused one too.
    EXPECT_EQ(linesContaining("print_corvane_info()= SOFT VERSION: Corvane-1.4.4.9300\n"), 2);

    // Clearing here means the Hide check below sees only what Stop sent.
    probe::clearNotified();
    EXPECT_EQ(Cloud_Stop(), 0);
    EXPECT_EQ(Cloud_GetStatus(instance), CLOUD_STATUS_IDLE);
    EXPECT_EQ(instance->dialog.button.shown, 0u);
    EXPECT_EQ(instance->dialog.plain.shown, 0u);
    bool hid = false;
    for (const auto& n : probe::notified())
        hid = hid || n.find("\"action\":\"Hide\"") != std::string::npos;
    EXPECT_TRUE(hid);

    probe::clearPrinted();
    // Stopping an already idle instance still returns 0, but it logs the info line counted below,
    // which is why the printed lines were cleared first.
    EXPECT_EQ(Cloud_Stop(), 0);
    EXPECT_EQ(linesContaining("Cloud_MultiStop()-->Info! No call cloud_start(), cloud_stop() exits. = 2\n"), 1);

    // The same instance starts again after a stop.
    EXPECT_EQ(Cloud_Start(closed.url("UserID=u").c_str()), 0u);
    EXPECT_EQ(Cloud_Stop(), 0);
    EXPECT_EQ(Cloud_Final(), 0);
    EXPECT_EQ(testsupport::threadCountSettledAt(baseThreads), baseThreads);
}

// The limit is exclusive. A URL of exactly CLOUD_START_URL_LIMIT characters is refused with 1 and
// the status stays idle, while one character less is accepted. The log line gives 14336 as the
// maximum size.
TEST_F(SingleInstance, StartUrlLengthLimit) {
    ASSERT_EQ(Cloud_Init(), 0);
    CloudInstance* instance = Cloud_GlobalInstance();
    EXPECT_EQ(Cloud_Start(urlOfLength(CLOUD_START_URL_LIMIT).c_str()), 1u);
    EXPECT_EQ(Cloud_GetStatus(instance), CLOUD_STATUS_IDLE);
    EXPECT_EQ(linesContaining("szCloudInfo is too long, max size is 14336\n"), 1);
    EXPECT_EQ(Cloud_Start(urlOfLength(CLOUD_START_URL_LIMIT - 1).c_str()), 0u);
    // An accepted start leaves the idle status at once, before the outcome of any connection is
    // known.
    EXPECT_NE(Cloud_GetStatus(instance), CLOUD_STATUS_IDLE);
    EXPECT_EQ(Cloud_Stop(), 0);
}

// On an idle instance, Pause and Resume only record a request in eEncoderStatus. Once the instance
// is paused, Pause leaves that field untouched. An encoder change is accepted only while running
// with the feedback channel set up; paused or logged-in instances refuse it with 1.
TEST_F(SingleInstance, PauseAndResumeRequestTheEncoder) {
    ASSERT_EQ(Cloud_Init(), 0);
    CloudInstance* instance = Cloud_GlobalInstance();
    EXPECT_EQ(Cloud_Pause(), 0);
    EXPECT_EQ(instance->stConfigInfo.eEncoderStatus, CLOUD_ENCODER_STOP_REQUESTED);
    EXPECT_EQ(Cloud_Resume(), 0);
    EXPECT_EQ(instance->stConfigInfo.eEncoderStatus, CLOUD_ENCODER_RESUME_REQUESTED);
    instance->stConfigInfo.eCloudStatus = CLOUD_STATUS_PAUSED;
    instance->stConfigInfo.eEncoderStatus = CLOUD_ENCODER_NONE;
    EXPECT_EQ(Cloud_Pause(), 0);
    EXPECT_EQ(instance->stConfigInfo.eEncoderStatus, CLOUD_ENCODER_NONE);
    EXPECT_EQ(Cloud_ChangEncoderParameter(0, 0, 30, 8000), 1);
    instance->stConfigInfo.eCloudStatus = CLOUD_STATUS_LOGGED_IN;
    EXPECT_EQ(Cloud_ChangEncoderParameter(0, 0, 30, 8000), 1);
    instance->stConfigInfo.eCloudStatus = CLOUD_STATUS_RUNNING;
    instance->arsInitialised = 0;                              // as after a failed set-up of the feedback channel
    EXPECT_EQ(Cloud_ChangEncoderParameter(0, 0, 30, 8000), 1); // the feedback channel is not up
    instance->arsInitialised = 1;
    EXPECT_EQ(Cloud_ChangEncoderParameter(0, 0, 30, 8000), 0);
    // Slots 2 and 3 hold the third and fourth arguments, here 30 and 8000, and pending marks the
    // request as waiting.
    EXPECT_EQ(instance->encoderRequest.values[2], 30u);
    EXPECT_EQ(instance->encoderRequest.values[3], 8000u);
    EXPECT_EQ(instance->encoderRequest.pending, 1);
    // Setting the status back to idle lets TearDown's Cloud_Final run from the idle state.
    instance->stConfigInfo.eCloudStatus = CLOUD_STATUS_IDLE;
}

// What the front's callbacks receive, process-wide as the callbacks are.
struct Seen {
    int code = -1;
    uintptr_t argument = 0;
    unsigned values[5] = {};
    void* channel = nullptr;
    int calls = 0;
};
// The callbacks are captureless lambdas converted to function pointers, so they can only record
// into a global. The test resets it before use.
Seen seen;

TEST_F(SingleInstance, CallbacksReachTheFrontOnlyForTheProcessWideInstance) {
    ASSERT_EQ(Cloud_Init(), 0);
    CloudInstance* instance = Cloud_GlobalInstance();
    seen = {};
    Cloud_RegisterExitCallback([](int code, uintptr_t argument) {
        seen.code = code;
        seen.argument = argument;
        ++seen.calls;
        return 0;
    });
    Cloud_RegisterStatisticalDataCallback(
        [](void* channel, unsigned e, unsigned s, unsigned n, unsigned b, unsigned f, char*) {
            seen.channel = channel;
            unsigned v[5] = {e, s, n, b, f};
            std::memcpy(seen.values, v, sizeof v);
            ++seen.calls;
            return 0;
        });
    std::strcpy(instance->exitBackUrl, "http://127.0.0.1/exit");
    std::strcpy(instance->menuBackUrl, "http://127.0.0.1/menu");

    // Release with reason 3: the menu-back URL, as a full pointer.
    dlg_close_callback(instance, 3);
    EXPECT_EQ(seen.code, 2);
    EXPECT_STREQ(reinterpret_cast<const char*>(seen.argument), "http://127.0.0.1/menu");
    // Reason 6 gives code 5 with the exit-back URL, and the release also sets the plain dialog's
    // content to CLOUD_CODE_RELEASED.
    dlg_close_callback(instance, 6);
    EXPECT_EQ(seen.code, 5);
    EXPECT_STREQ(reinterpret_cast<const char*>(seen.argument), "http://127.0.0.1/exit");
    EXPECT_EQ(instance->dialog.plain.content, CLOUD_CODE_RELEASED);

    char text[] = "timing";
    // The instance stores the statistics hook, and calling it passes the five numbers on in order.
    // Slot 4 receives the last one, 5.
    ASSERT_NE(instance->statisticsNotify, nullptr);
    instance->statisticsNotify(instance, 1, 2, 3, 4, 5, text);
    EXPECT_EQ(seen.values[4], 5u);

    // Reason 4 stops the application only in portal mode.
    int calls = seen.calls;
    dlg_close_callback(instance, 4);
    EXPECT_EQ(seen.calls, calls);
    instance->portalFlag = 1;
    dlg_close_callback(instance, 4);
    EXPECT_EQ(seen.code, 3);
    EXPECT_EQ(seen.argument, 0u);

    // Another instance's calls never reach the front.
    CloudInstance* other = nullptr;
    // An instance made through Cloud_MultiInit does not replace the global one. Its hooks return 0
    // but never reach the registered callbacks, as the unchanged call count shows.
    ASSERT_EQ(Cloud_MultiInit(&other), 0u);
    calls = seen.calls;
    EXPECT_EQ(vesp_multi_cloud_exit_notify(other, 1, 0), 0);
    EXPECT_EQ(vesp_multi_get_Statisticaldata_func(other, 1, 2, 3, 4, 5, text), 0);
    EXPECT_EQ(seen.calls, calls);
    Cloud_MultiFinal(other);
}

// Each pass sets a larger failMallocAfter budget before Cloud_MultiInit, until it succeeds or 64
// passes are used. Every failed pass must leave the out-pointer null, return one of the listed
// codes, and leave no extra threads.
TEST(InstanceCreation, AFailedStepLeavesNothingBehind) {
    const int base = testsupport::threadCount();
    bool made = false;
    for (int budget = 0; budget < 64 && !made; ++budget) {
        CloudInstance* instance = nullptr;
        probe::failMallocAfter(budget);
        uint32_t result = Cloud_MultiInit(&instance);
        // Fault injection is switched off before the checks, so the test's own allocations are not
        // made to fail.
        probe::failMallocAfter(-1);
        if (result == 0) {
            made = true;
            Cloud_MultiFinal(instance);
        } else {
            EXPECT_EQ(instance, nullptr) << budget;
            EXPECT_TRUE(result == CLOUD_ERR_MALLOC || result == CLOUD_ERR_WORK_QUEUE ||
                        result == CLOUD_ERR_RECEIVE_THREAD || result == 1)
                << budget;
        }
        EXPECT_EQ(testsupport::threadCountSettledAt(base), base) << budget;
    }
    // Shows that some budget below 64 lets the whole creation succeed, so the failing passes did
    // test real failure points.
    EXPECT_TRUE(made);
}

// With status CREATED, MultiFinal logs "Already Final" and returns 0 without tearing anything
// down. Once the status is idle again the real final runs, and a null instance returns 1.
TEST(InstanceFinal, AnInstanceAlreadyFinalisingIsLeftAlone) {
    CloudInstance* instance = nullptr;
    ASSERT_EQ(Cloud_MultiInit(&instance), 0u);
    instance->stConfigInfo.eCloudStatus = CLOUD_STATUS_CREATED;
    probe::clearPrinted();
    EXPECT_EQ(Cloud_MultiFinal(instance), 0);
    EXPECT_EQ(linesContaining("Cloud_MultiFinal()-->Info! Lib Already Final\n"), 1);
    instance->stConfigInfo.eCloudStatus = CLOUD_STATUS_IDLE;
    EXPECT_EQ(Cloud_MultiFinal(instance), 0);
    EXPECT_EQ(Cloud_MultiFinal(nullptr), 1);
}

// BackHome on a logged-out instance fails with 1. In the RUNNING_USER2 status it returns 0, but
// without portalIdFlag it does not set returningToPortal. With the flag set and userStatus 2,
// close reason 1 sets returningToPortal, sends the listed notification last and marks the plain
// dialog as shown.
TEST(BackHome, OnlyARunningPortalSessionReturnsToThePortal) {
    CloudInstance* instance = nullptr;
    ASSERT_EQ(Cloud_MultiInit(&instance), 0u);
    probe::clearPrinted();
    EXPECT_EQ(Cloud_MultiBackHome(instance), 1);
    EXPECT_EQ(linesContaining("Cloud_MultiBackHome()-->Error! Corvane logged out\n"), 1);

    Cloud_SetStatus(instance, CLOUD_STATUS_RUNNING_USER2);
    EXPECT_EQ(Cloud_MultiBackHome(instance), 0);
    EXPECT_EQ(instance->stResourceInfo.returningToPortal, 0u); // not a portal session

    instance->stConfigInfo.portalIdFlag = 1;
    instance->stResourceInfo.userStatus = 2;
    probe::clearNotified();
    dlg_close_callback(instance, 1);
    EXPECT_EQ(instance->stResourceInfo.returningToPortal, 1u);
    ASSERT_FALSE(probe::notified().empty());
    EXPECT_NE(probe::notified().back().find("\"scene_code\":\"0x2001\",\"content_code\":\"0x0000FF01\""),
              std::string::npos);
    EXPECT_EQ(instance->dialog.plain.shown, 1u);
    Cloud_SetStatus(instance, CLOUD_STATUS_IDLE);
    Cloud_MultiFinal(instance);
}

} // namespace
