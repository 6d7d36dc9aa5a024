// The session's end of the local pads: it runs the gamepad thread for as long as its
// loop runs, sends the thread's readings while its devices are plugged, and hands
// the game machine's vibration requests to the pad they name.
#include "input/gamepad_mapping.h"
#include "player_windows.h"
#include "session_user.h"

namespace nimbo::sdk {

// Runs the gamepad thread and passes its readings on: startJoyStick builds the thread with a send
// hook that lands in sendPad, which keeps each slot's latest state for padState and forwards it as
// a record through onKey. onRumble takes the two vibration levels from the game machine's request
// and hands them to the thread for the named slot. padLock_ guards the thread pointer and
// padStateLock_ the stored states.
void CUser::startJoyStick() {
    if (!env_.inputCaptured)
        return;
    std::lock_guard lock(padLock_);
    if (joyStickThread_)
        return;
    input::GamepadThreadHost host;
    host.capturing = env_.inputCaptured;
    host.takeResumeTick = env_.takeResumeTick;
    if (env_.postToWindow)
        host.postResumeClick = [post = env_.postToWindow] { post(window::kMsgSyntheticClick, 0, 0); };
    host.send = [this](int slot, const input::GamepadState& state) { sendPad(slot, state); };
    auto thread = std::make_unique<input::GamepadThread>(std::move(host), env_.logger);
    // The thread is kept only if it started, so a failed start can be retried by a later call.
    if (thread->start())
        joyStickThread_ = std::move(thread);
}

void CUser::stopJoyStick() {
    std::unique_ptr<input::GamepadThread> thread;
    {
        std::lock_guard lock(padLock_);
        // The thread is taken out under the lock and stopped after it is released, so the lock is
        // not held while the thread stops.
        thread = std::move(joyStickThread_);
    }
    if (thread)
        thread->stop();
}

void CUser::sendPad(int slot, const input::GamepadState& state) {
    // Readings are dropped unless the devices are plugged in, which is before connectDevices and
    // after disconnectDevices.
    if (!devicesConnected_ || slot < 0 || slot >= input::kPadSlots)
        return;
    {
        std::lock_guard lock(padStateLock_);
        padState_[static_cast<size_t>(slot)] = state;
    }
    auto record = input::gamepadRecord(slot, state);
    onKey(input::kRecordGamepad, record.size(), record.data());
}

input::GamepadState CUser::padState(int slot) const {
    if (slot < 0 || slot >= input::kPadSlots)
        return {};
    std::lock_guard lock(padStateLock_);
    return padState_[static_cast<size_t>(slot)];
}

void CUser::onRumble(uint32_t device, const uint8_t* data, uint16_t length) {
    if (!data || length < 10) {
        log(kTrace, "rumble for 0x%08x too short (%u bytes)", device, length);
        return;
    }
    // Each level is a little-endian u16: data[4] = 0x34 and data[5] = 0x12 give 0x1234.
    const uint16_t left = static_cast<uint16_t>(data[4] | data[5] << 8);
    const uint16_t right = static_cast<uint16_t>(data[8] | data[9] << 8);
    log(kInfo, "收到手柄震动回调数据, handle: 0x%x, left: %d, right: %d \n", device, left, right);
    // Unsigned arithmetic: a handle one below kFirstPadHandle wraps to 0xFFFFFFFF and fails the
    // range check.
    const uint32_t slot = device - input::kFirstPadHandle;
    if (slot >= static_cast<uint32_t>(input::kPadSlots)) {
        log(kTrace, "rumble for 0x%08x names no pad", device);
        return;
    }
    std::lock_guard lock(padLock_);
    if (joyStickThread_)
        joyStickThread_->rumble(static_cast<int>(slot), left, right);
}

void CUser::holdForReprobe() {
    log(kInfo, "video held: the picture size is found again");
    tsPlayer_.holdForReprobe();
}

} // namespace nimbo::sdk
