// The session's pads: records only while its devices are plugged, the last state per
// slot, and the game machine's vibration reaching the pad its handle names.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "input/gamepad_mapping.h"
#include "link_recorder.h"
#include "session_user.h"
#include "support/time_bounds.h"
#include "virtual_pad.h"

using namespace nimbo::input;
using virtualpad::Pad;

namespace {

class SessionPads : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(virtualpad::startSdl());
        linkrecorder::reset();
        nimbo::sdk::SessionEnvironment env;
        env.cloud = &linkrecorder::api();
        env.inputCaptured = [] { return true; };
        env.takeResumeTick = [this](uint32_t) {
            std::lock_guard guard(lock);
            ++passes;
            changed.notify_all();
            return false;
        };
        user = std::make_unique<nimbo::sdk::CUser>(std::move(env));
    }
    void TearDown() override { user.reset(); }

    bool waitForPasses(int n) {
        std::unique_lock guard(lock);
        const int target = passes + n;
        return changed.wait_for(guard, testsupport::waitBound(), [&] { return passes >= target; });
    }
    static std::vector<linkrecorder::Event> padRecords() {
        std::vector<linkrecorder::Event> out;
        for (auto& e : linkrecorder::events())
            if (e.kind == linkrecorder::Event::Key && e.type == kRecordGamepad)
                out.push_back(e);
        return out;
    }
    // Waits for a pad record equal to `record`.
    static bool waitForRecord(const std::array<uint8_t, 16>& record) {
        return testsupport::waitUntil([&] {
            for (auto& e : padRecords())
                if (e.length == 16 && e.bytes == std::vector<uint8_t>(record.begin(), record.end()))
                    return true;
            return false;
        });
    }

    std::mutex lock;
    std::condition_variable changed;
    int passes = 0;
    std::unique_ptr<nimbo::sdk::CUser> user;
};

const GamepadState kStickRest{127, 127, 127, 0, 0, 127, 8, 0};

} // namespace

TEST_F(SessionPads, RecordsOnlyOncePluggedAndTheLastStatePerSlot) {
    Pad controller(Pad::Controller, "session controller");
    Pad stick(Pad::Joystick, "session joystick");
    ASSERT_TRUE(controller.attached() && stick.attached());
    controller.button(SDL_CONTROLLER_BUTTON_A, true);
    user->startJoyStick();
    ASSERT_TRUE(waitForPasses(10));
    EXPECT_TRUE(padRecords().empty()); // the devices are not plugged yet

    user->connectDevices();
    GamepadState a{127, 127, 127, 0, 0, 127, 8, kPadA};
    ASSERT_TRUE(waitForRecord(gamepadRecord(0, a)));
    ASSERT_TRUE(waitForRecord(gamepadRecord(1, kStickRest)));
    EXPECT_EQ(user->padState(0), a);
    EXPECT_EQ(user->padState(1), kStickRest);
    for (auto& e : padRecords()) {
        const uint32_t handle = e.bytes[0] | e.bytes[1] << 8 | e.bytes[2] << 16 | uint32_t(e.bytes[3]) << 24;
        EXPECT_TRUE(handle == 0xff000004 || handle == 0xff000005) << std::hex << handle;
        EXPECT_EQ(e.bytes[4], handle - 0xff000004); // the pad index follows the handle
    }

    // Plugged again (a new edge, a re-probe): every slot starts from neutral.
    user->stopJoyStick();
    user->connectDevices();
    for (int slot = 0; slot < kPadSlots; ++slot)
        EXPECT_EQ(user->padState(slot), GamepadState{}) << slot;
}

TEST_F(SessionPads, VibrationFromTheGameMachineReachesTheNamedPad) {
    Pad controller(Pad::Controller, "session controller");
    Pad stick(Pad::Joystick, "session joystick");
    ASSERT_TRUE(controller.attached() && stick.attached());
    user->startJoyStick();
    user->connectDevices();
    ASSERT_TRUE(waitForRecord(gamepadRecord(1, kStickRest)));

    // Output of the pad device as the link hands it: the report id, then the motors
    // as 16-bit values at bytes 4 and 8.
    const uint8_t toStick[10] = {0, 0, 0, 0, 0x34, 0x12, 0, 0, 0xCD, 0xAB};
    user->onRumble(0xff000005, toStick, sizeof toStick);
    EXPECT_TRUE(stick.waitForRumble(0x1234, 0xABCD));
    const uint8_t toController[10] = {0, 0, 0, 0, 0xFF, 0xFF, 0, 0, 0x01, 0x00};
    user->onRumble(0xff000004, toController, sizeof toController);
    EXPECT_TRUE(controller.waitForRumble(0xFFFF, 0x0001));
    for (const auto& r : controller.rumbles())
        EXPECT_NE(r, std::make_pair(uint16_t{0x1234}, uint16_t{0xABCD}));

    // Handles of no pad slot, and data too short for both motors, move nothing.
    const uint8_t other[10] = {0, 0, 0, 0, 9, 9, 0, 0, 9, 9};
    user->onRumble(0xff000008, other, sizeof other);
    user->onRumble(0xff000003, other, sizeof other);
    user->onRumble(0xff000004, other, 9);
    ASSERT_TRUE(waitForPasses(3));
    for (const auto& r : controller.rumbles())
        EXPECT_NE(r, std::make_pair(uint16_t{0x0909}, uint16_t{0x0909}));
    for (const auto& r : stick.rumbles())
        EXPECT_NE(r, std::make_pair(uint16_t{0x0909}, uint16_t{0x0909}));

    // Without the gamepad thread a request is only logged.
    user->stopJoyStick();
    user->onRumble(0xff000004, toController, sizeof toController);
}
