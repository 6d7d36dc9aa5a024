/*
 * Builds the byte records and reports that carry local input, and reads back the two formats that
 * get parsed: the MOUSE channel report and the HidReportBatch. Anonymous-namespace helpers write
 * and read little-endian 16- and 32-bit fields. Three switches map each vendor channel to its
 * handle, name and descriptor, and customDeviceRecord joins those into a device record. Fixed
 * records are std::array values zero-filled first, so any byte not written is 0.
 */
#include "input/input_records.h"

#include "input/gamepad_mapping.h"

#include <algorithm>
#include <cstring>

namespace nimbo::input {

namespace {

// Vendor usage page and usage, a long item naming the channel, then one application
// collection with 32,768 bytes of input and of output.
constexpr uint8_t kImDescriptor[] = {0x06, 0x11, 0xFF, 0x0A, 0x3A, 0x12, 0xFE, 0x05, 0xFF, 0x49, 0x4D,
                                     0xA1, 0x01, 0x15, 0x00, 0x26, 0xFF, 0x00, 0x75, 0x08, 0x96, 0x00,
                                     0x80, 0x81, 0x02, 0x75, 0x08, 0x96, 0x00, 0x80, 0x91, 0x02, 0xC0};
constexpr uint8_t kMouseDescriptor[] = {0x06, 0x11, 0xFF, 0x0A, 0x3A, 0x12, 0xFE, 0x05, 0xFF, 0x4D, 0x4F, 0x55,
                                        0x53, 0x45, 0xA1, 0x01, 0x15, 0x00, 0x26, 0xFF, 0x00, 0x75, 0x08, 0x96,
                                        0x00, 0x80, 0x81, 0x02, 0x75, 0x08, 0x96, 0x00, 0x80, 0x91, 0x02, 0xC0};
constexpr uint8_t kLiveDescriptor[] = {0x06, 0x11, 0xFF, 0x0A, 0x3A, 0x12, 0xFE, 0x08, 0xFF, 0x4C, 0x69, 0x76, 0x65,
                                       0x47, 0x61, 0x6D, 0x65, 0xA1, 0x01, 0x15, 0x00, 0x26, 0xFF, 0x00, 0x75, 0x08,
                                       0x96, 0x00, 0x80, 0x81, 0x02, 0x75, 0x08, 0x96, 0x00, 0x80, 0x91, 0x02, 0xC0};

// The channel's device id, written after the commit flag in its device record; a value outside the
// three cases gives 0.
uint32_t deviceId(Channel channel) {
    switch (channel) {
    case Channel::Live: return 1;
    case Channel::Im: return 0x5aa50101;
    case Channel::Mouse: return 0x201;
    }
    return 0;
}

// Low byte first: put16(out, 0x1234) writes 0x34, then 0x12.
void put16(uint8_t* out, uint16_t value) {
    out[0] = static_cast<uint8_t>(value);
    out[1] = static_cast<uint8_t>(value >> 8);
}

void put32(uint8_t* out, uint32_t value) {
    for (int i = 0; i < 4; ++i)
        out[i] = static_cast<uint8_t>(value >> (8 * i));
}

uint16_t get16(const uint8_t* in) { return static_cast<uint16_t>(in[0] | in[1] << 8); }

// Each byte is widened to uint32_t before its shift, so the top byte is never shifted within a
// signed int.
uint32_t get32(const uint8_t* in) {
    return uint32_t(in[0]) | uint32_t(in[1]) << 8 | uint32_t(in[2]) << 16 | uint32_t(in[3]) << 24;
}

void append32(std::vector<uint8_t>& out, uint32_t value) {
    uint8_t bytes[4];
    put32(bytes, value);
    out.insert(out.end(), bytes, bytes + 4);
}

} // namespace

// The trailing return covers a value outside the enum, which no case matches.
uint32_t channelHandle(Channel channel) {
    switch (channel) {
    case Channel::Live: return kLiveChannel;
    case Channel::Im: return kImChannel;
    case Channel::Mouse: return kMouseChannel;
    }
    return 0;
}

std::string_view channelName(Channel channel) {
    switch (channel) {
    case Channel::Live: return "LiveGame";
    case Channel::Im: return "IM";
    case Channel::Mouse: return "MOUSE";
    }
    return {};
}

std::span<const uint8_t> channelDescriptor(Channel channel) {
    switch (channel) {
    case Channel::Live: return kLiveDescriptor;
    case Channel::Im: return kImDescriptor;
    case Channel::Mouse: return kMouseDescriptor;
    }
    return {};
}

// Layout: 4-byte 1, 4-byte device id, 4-byte handle, 2-byte descriptor length (low byte first),
// descriptor. The descriptors here are 33, 36 and 39 bytes, so the high length byte is 0.
std::vector<uint8_t> customDeviceRecord(Channel channel) {
    std::span<const uint8_t> descriptor = channelDescriptor(channel);
    std::vector<uint8_t> record;
    append32(record, 1);
    append32(record, deviceId(channel));
    append32(record, channelHandle(channel));
    record.push_back(static_cast<uint8_t>(descriptor.size()));
    record.push_back(static_cast<uint8_t>(descriptor.size() >> 8));
    record.insert(record.end(), descriptor.begin(), descriptor.end());
    return record;
}

// The 8 report bytes follow the 4-byte handle and fill the 12-byte record exactly.
std::array<uint8_t, 12> keyboardRecord(const KeyboardReport& report, uint32_t handle) {
    std::array<uint8_t, 12> record{};
    put32(record.data(), handle);
    std::memcpy(record.data() + 4, report.data(), report.size());
    return record;
}

// Bytes 5 and 11 stay 0 from the zero fill.
std::array<uint8_t, 12> wheelMouseRecord(uint8_t buttons, uint16_t x, uint16_t y, uint8_t wheel, uint32_t handle) {
    std::array<uint8_t, 12> record{};
    put32(record.data(), handle);
    record[4] = buttons;
    put16(record.data() + 6, x);
    put16(record.data() + 8, y);
    record[10] = wheel;
    return record;
}

// A default GamepadState is the rest state, so this is gamepadRecord of that state.
std::array<uint8_t, 16> neutralGamepadRecord(int slot) { return gamepadRecord(slot, GamepadState{}); }

// Bytes 1 to 3 stay 0; the code goes at offset 4.
std::array<uint8_t, 8> remoteKeyRecord(bool pressed, uint32_t code) {
    std::array<uint8_t, 8> record{};
    record[0] = pressed ? 1 : 0;
    put32(record.data() + 4, code);
    return record;
}

// Layout: buttons, x at 1..2, y at 3..4, relX, relY, wheel. Signed motion travels as its
// two's-complement byte, so -1 becomes 0xFF.
std::array<uint8_t, 8> encodeMouseChannelReport(const MouseChannelReport& report) {
    std::array<uint8_t, 8> bytes{};
    bytes[0] = report.buttons;
    put16(bytes.data() + 1, report.x);
    put16(bytes.data() + 3, report.y);
    bytes[5] = static_cast<uint8_t>(report.relX);
    bytes[6] = static_cast<uint8_t>(report.relY);
    bytes[7] = report.wheel;
    return bytes;
}

// Only exactly 8 bytes are read; 0xFF reads back as -1, so decoding an encoded report gives an
// equal report.
std::optional<MouseChannelReport> decodeMouseChannelReport(std::span<const uint8_t> bytes) {
    if (bytes.size() != 8)
        return std::nullopt;
    MouseChannelReport report;
    report.buttons = bytes[0];
    report.x = get16(bytes.data() + 1);
    report.y = get16(bytes.data() + 3);
    report.relX = static_cast<int8_t>(bytes[5]);
    report.relY = static_cast<int8_t>(bytes[6]);
    report.wheel = bytes[7];
    return report;
}

std::vector<uint8_t> liveGameReport(std::string_view url) {
    // Sized once and filled: growing a 7-byte vector by the address makes gcc's
    // optimiser see a copy past the first buffer's end that never happens.
    std::vector<uint8_t> report(7 + url.size(), 0);
    // Bytes 1 to 4 and 6 stay 0 from the sized fill; byte 5 takes the URL length.
    report[0] = url.empty() ? 0 : 1;
    report[5] = static_cast<uint8_t>(url.size());
    std::copy(url.begin(), url.end(), report.begin() + 7);
    return report;
}

std::optional<std::vector<uint8_t>> hidReportBatch(uint32_t handle, std::span<const uint8_t> report) {
    // The length below is one byte followed by 0, read back as a 16-bit value, so no more than 255
    // can be written.
    if (report.size() > kMaxReportLength)
        return std::nullopt;
    std::vector<uint8_t> batch;
    batch.reserve(10 + report.size());
    // Count 1, then one entry: handle, 16-bit length, report. A 3-byte report gives 4 + 4 + 2 + 3
    // = 13 bytes, matching the reserve.
    append32(batch, 1);
    append32(batch, handle);
    batch.push_back(static_cast<uint8_t>(report.size()));
    batch.push_back(0);
    batch.insert(batch.end(), report.begin(), report.end());
    return batch;
}

// Walks count entries of a 6-byte header plus body. at never passes batch.size(), so batch.size()
// - at cannot wrap. Trace: 13 bytes with count 1 and length 3 move at from 4 to 10 to 13, equal to
// the size, so one report returns.
std::optional<std::vector<BatchReport>> readHidReportBatch(std::span<const uint8_t> batch) {
    if (batch.size() < 4)
        return std::nullopt;
    uint32_t count = get32(batch.data());
    size_t at = 4;
    std::vector<BatchReport> reports;
    for (uint32_t i = 0; i < count; ++i) {
        if (batch.size() - at < 6)
            return std::nullopt;
        BatchReport report;
        report.handle = get32(batch.data() + at);
        size_t length = get16(batch.data() + at + 4);
        at += 6;
        if (batch.size() - at < length)
            return std::nullopt;
        report.bytes.assign(batch.begin() + static_cast<std::ptrdiff_t>(at),
                            batch.begin() + static_cast<std::ptrdiff_t>(at + length));
        at += length;
        reports.push_back(std::move(report));
    }
    // Trailing bytes after the counted entries make the whole batch unreadable.
    if (at != batch.size())
        return std::nullopt;
    return reports;
}

// Example: a 13-byte batch gives 15.
uint32_t batchRecordLength(size_t batchLength) { return static_cast<uint32_t>((batchLength + 2) & 0xFF); }

// A limit of 0 gives no pieces, since no cut could advance. Trace "aé" (bytes 61 C3 A9) with limit
// 2: cut 2 lands on A9, a continuation byte, and backs off to 1, giving "a" and then "é".
std::vector<std::string_view> splitUtf8(std::string_view text, size_t limit) {
    std::vector<std::string_view> pieces;
    if (limit == 0)
        return pieces;
    while (!text.empty()) {
        size_t cut = std::min(limit, text.size());
        if (cut < text.size()) {
            // Back off continuation bytes so the next piece starts a character.
            size_t back = cut;
            // Stops at the first byte at or before cut that is not of the form 10xxxxxx, which is
            // where the split character starts.
            while (back > 0 && (static_cast<uint8_t>(text[back]) & 0xC0) == 0x80)
                --back;
            // back reaching 0 means the first character alone is longer than limit: "é" with limit
            // 1 moves cut forward to 2.
            if (back > 0) {
                cut = back;
            } else {
                // One character longer than the limit: kept whole.
                while (cut < text.size() && (static_cast<uint8_t>(text[cut]) & 0xC0) == 0x80)
                    ++cut;
            }
        }
        pieces.push_back(text.substr(0, cut));
        text.remove_prefix(cut);
    }
    return pieces;
}

} // namespace nimbo::input
