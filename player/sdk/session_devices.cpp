// The session's end of the virtual devices and the vendor channels: plugging them in
// when the picture size is known, the senders on the channels, and what the cloud
// sends back on them. Typed text and key codes are never logged; a handle and a
// length at most.
#include <cstring>

#include "input/input_records.h"
#include "player_windows.h"
#include "session_user.h"

namespace nimbo::sdk {

namespace {
// A channel's device record before its descriptor: commit, device id, handle (u32
// each) and the descriptor's length (u16).
constexpr size_t kRecordHeadLength = 14;
} // namespace

int CUser::onKey(uint32_t type, uint32_t length, const uint8_t* data) {
    if (!env_.cloud || !env_.cloud->onKey)
        return 0;
    return env_.cloud->onKey(type, length, data);
}

void CUser::connectDevices() {
    if (!env_.cloud || !env_.cloud->deviceConnect)
        return;
    auto plug = [this](uint32_t kind, uint32_t handle) {
        CustomHidDevice block{handle, 0};
        env_.cloud->deviceConnect(kind, &block);
    };
    plug(input::kKindKeyboard, input::kKeyboardHandle);
    // A Shift press and release first, so the game machine starts from a known state.
    // The link drops reports for a device its server has not yet confirmed, and the
    // keyboard was announced only just now: this pair never reaches the game machine.
    // It is still sent, in this order, and not held back until the confirmation nor
    // repeated after it: the link's rule holds for every report, and a later Shift
    // press would reach a game that is already running, where it is a key of its own.
    input::KeyboardReport report{};
    report[0] = 0x02;
    auto shifted = input::keyboardRecord(report);
    onKey(input::kRecordKeyboard, shifted.size(), shifted.data());
    auto released = input::keyboardRecord({});
    onKey(input::kRecordKeyboard, released.size(), released.data());

    plug(input::kKindWheelMouse, input::kWheelMouseHandle);
    plug(input::kKindMouse, input::kMouseHandle);
    for (int slot = 0; slot < input::kPadSlots; ++slot) {
        {
            std::lock_guard lock(padStateLock_);
            padState_[static_cast<size_t>(slot)] = input::GamepadState{};
        }
        plug(input::kKindGamepad, input::kFirstPadHandle + static_cast<uint32_t>(slot));
        devicesConnected_ = true;
        log(kInfo, "ConnectJoyStick\n");
    }
    for (input::Channel channel : input::kChannelPlugOrder) {
        std::vector<uint8_t> record = input::customDeviceRecord(channel);
        CustomHidDevice block{reinterpret_cast<uintptr_t>(record.data()), static_cast<uint32_t>(record.size())};
        env_.cloud->deviceConnect(input::kKindCustom, &block);
    }
}

void CUser::disconnectDevices() {
    auto unplug = [this](uint32_t kind, CustomHidDevice block) {
        if (env_.cloud && env_.cloud->deviceDisconnect)
            env_.cloud->deviceDisconnect(kind, &block);
    };
    auto unplugHandle = [&](uint32_t kind, uint32_t handle) { unplug(kind, CustomHidDevice{handle, 0}); };
    unplugHandle(input::kKindKeyboard, input::kKeyboardHandle);
    log(kInfo, "DisconnectKeyInput\n");
    unplugHandle(input::kKindWheelMouse, input::kWheelMouseHandle);
    unplugHandle(input::kKindMouse, input::kMouseHandle);
    log(kInfo, "DisconnectMouse\n");
    for (int slot = 0; slot < input::kPadSlots; ++slot) {
        unplugHandle(input::kKindGamepad, input::kFirstPadHandle + static_cast<uint32_t>(slot));
        // From here the pad thread, the window's senders and the live-push exports
        // leave the library alone: it is about to stop.
        devicesConnected_ = false;
        log(kInfo, "DisconnectJoyStick\n");
    }
    for (input::Channel channel : input::kChannelPlugOrder) {
        // A channel is withdrawn by its id and handle alone: the plug-in record's head
        // (commit, id, handle) with a descriptor length of 0 and no descriptor.
        std::vector<uint8_t> record = input::customDeviceRecord(channel);
        record.resize(kRecordHeadLength);
        record[kRecordHeadLength - 2] = 0;
        record[kRecordHeadLength - 1] = 0;
        unplug(input::kKindCustom,
               CustomHidDevice{reinterpret_cast<uintptr_t>(record.data()), static_cast<uint32_t>(record.size())});
    }
}

bool CUser::sendChannelReport(uint32_t handle, std::span<const uint8_t> report) {
    std::optional<std::vector<uint8_t>> batch = input::hidReportBatch(handle, report);
    if (!batch) {
        log(kWarn, "report of %zu bytes for 0x%08x is too long for one report; not sent", report.size(), handle);
        return false;
    }
    input::HidBatchRef ref{batch->data(), static_cast<uint16_t>(batch->size())};
    onKey(input::kRecordBatch, input::batchRecordLength(batch->size()), reinterpret_cast<const uint8_t*>(&ref));
    return true;
}

void CUser::sendMouseReport(const input::MouseChannelReport& report) {
    auto bytes = input::encodeMouseChannelReport(report);
    sendChannelReport(input::kMouseChannel, bytes);
}

void CUser::sendImeText(const std::string& utf8) {
    // Text longer than one report goes in several, each ending on a whole character.
    std::vector<std::string_view> pieces = input::splitUtf8(utf8, input::kMaxReportLength);
    log(kTrace, "input method text, %zu bytes in %zu reports", utf8.size(), pieces.size());
    for (std::string_view piece : pieces)
        sendChannelReport(input::kImChannel, std::span(reinterpret_cast<const uint8_t*>(piece.data()), piece.size()));
}

void CUser::sendLiveCommand(const std::string& url) {
    // A cut URL would push to another address: a URL too long for one report is refused.
    std::vector<uint8_t> report = input::liveGameReport(url);
    if (!sendChannelReport(input::kLiveChannel, report)) {
        if (auto cb = callbacks.onLiveResult.load())
            cb(0, "直播开启失败");
    }
}

void CUser::onLiveResult(const uint8_t* data, uint16_t length) {
    auto cb = callbacks.onLiveResult.load();
    if (!cb || !data || length < 2)
        return;
    if (data[1] == 0)
        cb(1, "直播开启成功");
    else
        cb(0, "直播开启失败");
}

void CUser::onInputMethodRequest(const uint8_t* data, uint16_t length) {
    if (!data || length < 2)
        return;
    const bool show = data[1] == 1;
    log(kInfo, show ? "show input method\n" : "hide input method\n");
    if (env_.postToWindow)
        env_.postToWindow(window::kMsgInputMethodBox, 0, show ? 1 : 0);
}

} // namespace nimbo::sdk
