/*
 * Drives the porting adaptor's entry points, channel error callbacks and HID heartbeat callback,
 * and checks what each passes on. Adaptor and HID calls reach a RecordingSession, installed as the
 * session hooks for each test and removed after it. Error and heartbeat paths are checked through
 * the probe's notification and printed-line lists, which every fixture clears in SetUp so counts
 * start from zero. ChannelErrors and HidHeartbeat set reportLevel 2 and userStatus 3 before the
 * callbacks run, and the expected scene codes depend on them.
 */
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "corvane/core/channel_errors.h"
#include "corvane/core/cloud_instance.h"
#include "corvane/core/cloud_multi.h"
#include "corvane/core/hid_events.h"
#include "corvane/core/vesp_multi.h"
#include "porting_probe.h"
#include "vesp_session.h"

namespace {

// A session as the porting layer reaches it, recording what arrives.
class RecordingSession : public VespSessionHooks {
public:
    // Keeps the pointer itself, so the test can check that the caller's own parameter block
    // arrived rather than a copy.
    void startAvPlay(AvPlayIpParam* param) override { started = param; }
    void startCablePlay(const VespCableParam&, uint32_t programNumber) override { cableProgram = programNumber; }
    // Replaces rather than appends, so ts holds only the most recent push.
    void onTsData(const unsigned char* data, unsigned length) override { ts.assign(data, data + length); }
    void setTransportKind(int) override {}
    void setDelayStatistics(unsigned, unsigned, unsigned, unsigned, unsigned, const char*) override {}
    void onCloudMessage(const std::string&, const std::string&, const std::string&, const std::string&,
                        const std::string&) override {}
    void onLiveResult(const uint8_t* data, uint16_t length) override { live.assign(data, data + length); }
    void onInputMethodRequest(const uint8_t*, uint16_t) override {}
    void onRumble(uint32_t device, const uint8_t*, uint16_t) override { rumbleDevice = device; }

    // Defaults of null and zero stand for "nothing arrived", which tests compare against after a
    // call.
    AvPlayIpParam* started = nullptr;
    uint32_t cableProgram = 0;
    std::vector<unsigned char> ts;
    std::vector<uint8_t> live;
    uint32_t rumbleDevice = 0;
};

class Adaptor : public testing::Test {
protected:
    // Hooks go in before any Vesp_Multi call, so pushes and starts land in this fixture's session.
    void SetUp() override {
        vesp::setSessionHooks(&session);
        probe::clearNotified();
    }
    // Removes the hooks so no later test reaches this destroyed session, and puts the decoder
    // status back to 1 after ForwardsVolumeAndDecoderStatus sets it to 2.
    void TearDown() override {
        vesp::setSessionHooks(nullptr);
        vesp::setDecoderStatus(1);
    }
    RecordingSession session;
    CloudInstance instance{};
};

TEST_F(Adaptor, PlayStartKeepsTheSinkThatPushesIntoTheSession) {
    // One 188-byte packet starting with the 0x47 sync byte; the remaining bytes are zero.
    const unsigned char packet[188] = {0x47, 0x01, 0x00, 0x10};
    // Nothing started yet in this process: no sink.
    EXPECT_EQ(Vesp_MultiAvPlayPushData(&instance, packet, sizeof packet), 1);

    AvPlayIpParam param{2, 0x100, 3, 0x101, 0x100};
    VespMultiPushData push = nullptr;
    ASSERT_EQ(Vesp_MultiAvPlayStart(&instance, &param, &push), 0);
    // The sink handed back is the same push function, which forwards to onTsData of the installed
    // session.
    EXPECT_EQ(push, &Vesp_MultiAvPlayPushData);
    EXPECT_EQ(session.started, &param);
    EXPECT_EQ(push(&instance, packet, sizeof packet), 0);
    EXPECT_EQ(session.ts, std::vector<unsigned char>(packet, packet + sizeof packet));

    VespCableParam cable{474000, 6875, 3};
    EXPECT_EQ(Vesp_MultiAvPlayStartCable(&instance, &cable, 7), 0);
    EXPECT_EQ(session.cableProgram, 7u);
    EXPECT_EQ(Vesp_MultiAvPlayStop(&instance, reinterpret_cast<uintptr_t>(&instance)), 0);
}

TEST_F(Adaptor, ForwardsVolumeAndDecoderStatus) {
    EXPECT_EQ(Vesp_MultiSetVolume(&instance, 100), 0);
    // 100 is accepted and 101 refused, so the top of the accepted range is 100.
    EXPECT_EQ(Vesp_MultiSetVolume(&instance, 101), 1);
    EXPECT_EQ(Vesp_MultiGetVolume(), 0);
    EXPECT_EQ(Vesp_MultiSetMuteState(&instance, 1), 0);
    EXPECT_EQ(Vesp_MultiGetMuteState(), 0);
    vesp::setDecoderStatus(2);
    EXPECT_EQ(Vesp_MultiGetDecoderStatus(&instance, 0), 2);
}

TEST_F(Adaptor, AnswersWhatThePlatformLacks) {
    // Filled with 0x5A so that a read which writes nothing leaves every byte as it was.
    uint8_t buffer[16];
    std::fill(std::begin(buffer), std::end(buffer), 0x5A);
    // Starts at 99, so the check below shows that the demux receive wrote 0 rather than leaving
    // the value alone.
    uint32_t received = 99;
    EXPECT_EQ(Vesp_MultiDemuxReceive(&instance, 0, buffer, sizeof buffer, &received, 10000), 0);
    EXPECT_EQ(received, 0u);
    EXPECT_EQ(Vesp_MultiFlashRead(&instance, buffer, sizeof buffer), 0);
    for (uint8_t b : buffer)
        EXPECT_EQ(b, 0x5A);
    EXPECT_EQ(Vesp_MultiFlashWrite(&instance, buffer, sizeof buffer), 0);
    VespCableParam cable{};
    EXPECT_EQ(Vesp_MultiTuneCable(&instance, &cable), 0);
    EXPECT_EQ(Vesp_MultiOsdRefreshRect(&instance, 0, 0, 10, 10), 0);
    Vesp_MultiOsdFlush(&instance);
    EXPECT_EQ(Vesp_MultiGetDecodeInfo(&instance, buffer), 0);
    // None of these stubbed calls produces a notification.
    EXPECT_TRUE(probe::notified().empty());
}

TEST_F(Adaptor, VendorDataBecomesANotificationAndOtherOutputGoesToTheDevice) {
    const uint8_t vendor[] = {0xAB, 0x01, 0xFF};
    VespKeyOutputData data{vendor, sizeof vendor};
    // Key 0xB0000007 becomes one notification with scene 0xF001, and the data bytes are printed as
    // lowercase hex in ext_info.
    EXPECT_EQ(Vesp_MultiOnKeyOutput(&instance, 0xB0000007, 1, 8, &data), 0);
    ASSERT_EQ(probe::notified().size(), 1u);
    EXPECT_EQ(probe::notified()[0],
              "{\"scene_code\":\"0xF001\",\"content_code\":\"\",\"prompt_code\":\"\",\"action\":\"\","
              "\"ext_info\":\"ab01ff\" }");
    EXPECT_TRUE(session.live.empty());

    // Key 0xB6000001 goes to onLiveResult instead, and the notification count stays at 1.
    EXPECT_EQ(Vesp_MultiOnKeyOutput(&instance, 0xB6000001, 1, 8, &data), 0);
    EXPECT_EQ(session.live, std::vector<uint8_t>(vendor, vendor + sizeof vendor));
    EXPECT_EQ(probe::notified().size(), 1u);
}

TEST_F(Adaptor, HidEventsReachTheDeviceOutput) {
    const uint8_t rumble[] = {1, 2, 3, 4};
    VespKeyOutputData data{rumble, sizeof rumble};
    // The event bytes are the VespKeyOutputData struct itself, and the device id 0xff000004
    // reaches onRumble.
    usb_hidevent_callback(nullptr, 0xff000004, 5, reinterpret_cast<const uint8_t*>(&data), &instance);
    EXPECT_EQ(session.rumbleDevice, 0xff000004u);
}

class ChannelErrors : public testing::Test {
protected:
    void SetUp() override {
        instance.stConfigInfo.reportLevel = 2;
        instance.stResourceInfo.userStatus = 3;
        probe::clearNotified();
        probe::clearPrinted();
    }
    CloudInstance instance{};
};

TEST_F(ChannelErrors, AFailedChannelShowsOneErrorDialogPerInstance) {
    avplay_error_callback(&instance, 0, 0);
    auto notes = probe::notified();
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_NE(notes[0].find("\"scene_code\":\"0x2001\",\"content_code\":\"0x00703021\",\"prompt_code\":\"0x03080100\""),
              std::string::npos);
    EXPECT_EQ(instance.dialog.button.shown, 1u);

    // Once the A/V error has shown a dialog, errors on the other channels of the same instance add
    // no notification.
    ars_error_callback(&instance, 0, 0);
    mouse_error_callback(&instance, 0, 0);
    EXPECT_EQ(probe::notified().size(), 1u);

    // The A/V channel working again hides what is shown.
    avplay_error_callback(&instance, 0, 1);
    EXPECT_EQ(instance.dialog.button.shown, 0u);
    // The hide counts as a second notification.
    EXPECT_EQ(probe::notified().size(), 2u);
}

TEST_F(ChannelErrors, TheSceneFollowsTheUserStatusAndAClosedEdgeShowsNothing) {
    instance.stResourceInfo.userStatus = 2;
    ars_error_callback(&instance, 0, 0);
    ASSERT_EQ(probe::notified().size(), 1u);
    EXPECT_NE(probe::notified()[0].find("\"scene_code\":\"0x3001\",\"content_code\":\"0x00703005\""),
              std::string::npos);

    // A separate instance with edgeClosed set: the error is only printed, once, and nothing is
    // notified.
    CloudInstance closed{};
    closed.stConfigInfo.reportLevel = 2;
    closed.stResourceInfo.edgeClosed = 1;
    probe::clearNotified();
    mouse_error_callback(&closed, 0, 0);
    EXPECT_TRUE(probe::notified().empty());
    int already = 0;
    for (const auto& l : probe::printed())
        already += l.find("mouse_error_callback()-->Error! already exit!\n") != std::string::npos;
    EXPECT_EQ(already, 1);
}

} // namespace

namespace {

// Every channel is set running, so only the heartbeat timing decides whether a dialog appears.
class HidHeartbeat : public testing::Test {
protected:
    void SetUp() override {
        instance.stConfigInfo.reportLevel = 2;
        // The usbTimeoutMs of 5000 is measured from the first failure: failures at 1000 and 5999
        // are 4999 ms apart and stay silent, while 6000 is exactly 5000 ms past and shows the
        // dialog.
        instance.stConfigInfo.usbTimeoutMs = 5000;
        instance.stResourceInfo.userStatus = 3;
        // Every channel of the session runs.
        instance.stAvplayInfo.eAvplayStatus = 2;
        instance.stArsInfo.link.setRequest(CHANNEL_GRANTED);
        instance.stMouseInfo.eMouseStatus = 2;
        probe::clearNotified();
    }
    CloudInstance instance{};
};

TEST_F(HidHeartbeat, AMissedHeartbeatPastTheTimeOutShowsOneDialogThatAnAnswerHides) {
    usb_netstatus_callback(nullptr, 5, 1000, &instance);
    usb_netstatus_callback(nullptr, 5, 5999, &instance);
    EXPECT_TRUE(probe::notified().empty());
    usb_netstatus_callback(nullptr, 5, 6000, &instance);
    ASSERT_EQ(probe::notified().size(), 1u);
    EXPECT_NE(probe::notified()[0].find("\"scene_code\":\"0x2001\",\"content_code\":\"0x00702001\""),
              std::string::npos);
    EXPECT_EQ(instance.hidFailure.dialogShown, 1u);
    // A further failure while the dialog is up adds nothing.
    usb_netstatus_callback(nullptr, 5, 9000, &instance);
    EXPECT_EQ(probe::notified().size(), 1u);

    // Status 4 is the answer: it clears the failure start, hides the dialog and sends a Hide
    // notification.
    usb_netstatus_callback(nullptr, 4, 0, &instance);
    EXPECT_EQ(instance.hidFailure.dialogShown, 0u);
    EXPECT_EQ(instance.hidFailure.firstFailureTime, 0u);
    EXPECT_EQ(instance.dialog.button.shown, 0u);
    ASSERT_EQ(probe::notified().size(), 2u);
    EXPECT_NE(probe::notified()[1].find("\"action\":\"Hide\""), std::string::npos);
}

TEST_F(HidHeartbeat, NoDialogWhileAChannelIsNotRunning) {
    // With the ARS link only waiting for a grant, a failure 6000 ms past the first still shows
    // nothing.
    instance.stArsInfo.link.setRequest(CHANNEL_APPLY_WAITING);
    usb_netstatus_callback(nullptr, 5, 1000, &instance);
    usb_netstatus_callback(nullptr, 5, 7000, &instance);
    EXPECT_TRUE(probe::notified().empty());
    EXPECT_EQ(instance.hidFailure.dialogShown, 0u);
}

} // namespace
