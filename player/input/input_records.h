// The records that carry local input to the game machine, the virtual devices they
// belong to, and the device records given when a device is plugged in. Every
// multi-byte field is little-endian.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// The block Cloud_DeviceConnect receives. For a vendor channel (kind 1): the address
// of the channel's device record and the record's length; for kinds 2 to 5: the
// device handle and 0.
struct CustomHidDevice {
    uintptr_t device;
    uint32_t length;
};

namespace nimbo::input {

// Virtual device handles.
constexpr uint32_t kKeyboardHandle = 0xff000001;
constexpr uint32_t kWheelMouseHandle = 0xff000002; // absolute position and wheel
constexpr uint32_t kMouseHandle = 0xff000003;
constexpr uint32_t kFirstPadHandle = 0xff000004; // + pad slot
constexpr int kPadSlots = 4;
constexpr uint32_t kImChannel = 0xb2000001;
constexpr uint32_t kLiveChannel = 0xb6000001;
constexpr uint32_t kMouseChannel = 0xb9000001;

// The `uType` of an input record.
enum RecordType : uint32_t {
    kRecordBatch = 1,
    kRecordKeyboard = 2,
    kRecordMouse = 3,
    kRecordWheelMouse = 4,
    kRecordGamepad = 5,
    kRecordVendor = 6,
    kRecordRawVendor = 7,
    kRecordRemoteKey = 8,
};

// Device kinds of Cloud_DeviceConnect.
enum DeviceKind : uint32_t {
    kKindCustom = 1,
    kKindKeyboard = 2,
    kKindMouse = 3,
    kKindWheelMouse = 4,
    kKindGamepad = 5,
};

// The vendor channels, in the order they are plugged in.
enum class Channel { Live, Im, Mouse };
constexpr std::array<Channel, 3> kChannelPlugOrder{Channel::Live, Channel::Im, Channel::Mouse};
uint32_t channelHandle(Channel channel);
// The channel's name as its descriptor carries it: "LiveGame", "IM", "MOUSE".
std::string_view channelName(Channel channel);
// The channel's report descriptor.
std::span<const uint8_t> channelDescriptor(Channel channel);
// The channel's device record: commit flag 1, device id, handle, descriptor length,
// descriptor.
std::vector<uint8_t> customDeviceRecord(Channel channel);

// A keyboard boot report: modifiers, lock states, six key usages.
using KeyboardReport = std::array<uint8_t, 8>;

// Type 2: handle, then the 8-byte report.
std::array<uint8_t, 12> keyboardRecord(const KeyboardReport& report, uint32_t handle = kKeyboardHandle);
// Type 4: handle, buttons, 0, X, Y (0..4096), wheel, 0.
std::array<uint8_t, 12> wheelMouseRecord(uint8_t buttons, uint16_t x, uint16_t y, uint8_t wheel,
                                         uint32_t handle = kWheelMouseHandle);
// Type 5 of a pad at rest: handle, index, six axes at 127, hat 8, buttons 0, 0.
std::array<uint8_t, 16> neutralGamepadRecord(int slot);
// Type 8: pressed, three zero bytes, key code.
std::array<uint8_t, 8> remoteKeyRecord(bool pressed, uint32_t code);

// The 8-byte report of the "MOUSE" channel.
struct MouseChannelReport {
    uint8_t buttons = 0; // bit 0 left, bit 1 right, bit 2 middle
    uint16_t x = 0;      // 0..4096
    uint16_t y = 0;
    int8_t relX = 0; // motion since the last report
    int8_t relY = 0;
    uint8_t wheel = 0; // 1 up, 0xFF down, 0 none
    bool operator==(const MouseChannelReport&) const = default;
};
std::array<uint8_t, 8> encodeMouseChannelReport(const MouseChannelReport& report);
std::optional<MouseChannelReport> decodeMouseChannelReport(std::span<const uint8_t> bytes);

// The "LiveGame" report: start flag (1 when url is not empty), four zero bytes, the
// URL length (one byte, then 0), the URL.
std::vector<uint8_t> liveGameReport(std::string_view url);

// A report's length travels in one byte.
constexpr size_t kMaxReportLength = 255;

// A HidReportBatch holding one report for `handle`; none when the report is longer
// than its one-byte length can say.
std::optional<std::vector<uint8_t>> hidReportBatch(uint32_t handle, std::span<const uint8_t> report);

// One report of a batch as read back.
struct BatchReport {
    uint32_t handle = 0;
    std::vector<uint8_t> bytes;
};
// Reads a HidReportBatch; none when its count or lengths run past its bytes.
std::optional<std::vector<BatchReport>> readHidReportBatch(std::span<const uint8_t> batch);

// What an input record of type 1 carries: the batch and its length.
struct HidBatchRef {
    const uint8_t* batch;
    uint16_t length;
};
// Its `uLen`: the batch length + 2, low 8 bits.
uint32_t batchRecordLength(size_t batchLength);

// Cuts UTF-8 text into pieces of at most `limit` bytes, never inside a character
// (a single character longer than `limit` makes a piece of its own).
std::vector<std::string_view> splitUtf8(std::string_view text, size_t limit);

} // namespace nimbo::input
