/*
 * Turns physical key usages into the usages sent and keeps the 8-byte boot report that press and
 * release edit. Byte 0 holds modifier bits, byte 1 the lock bits from setLocks, and bytes 2 to 7
 * six key slots, where 0 marks a free slot.
 */
#include "input/keyboard_report.h"

#include <algorithm>

namespace nimbo::input {

namespace {

constexpr uint8_t kEnter = 0x28;
constexpr uint8_t kKeypadEnter = 0x58;
constexpr uint8_t kKeypad1 = 0x59;
constexpr uint8_t kKeypad0 = 0x62;
constexpr uint8_t kKeypadDecimal = 0x63;
constexpr uint8_t kDelete = 0x4C;
constexpr uint8_t kDigit1 = 0x1E;

// Keypad 1..9 and 0 with Num Lock off: End, Down, Page Down, Left, (none), Right,
// Home, Up, Page Up, Insert.
constexpr uint8_t kKeypadNavigation[10] = {0x4D, 0x51, 0x4E, 0x50, 0x00, 0x4F, 0x4A, 0x52, 0x4B, 0x49};

// 0xE0..0xE6 map to bits 0..6, so 0xE1 gives 0x02. 0xE7 shares 0x08 with 0xE3, so releasing either
// clears the bit for both.
uint8_t modifierBit(uint8_t usage) {
    if (usage == 0xE7)
        return 0x08; // Right GUI travels as Left GUI
    if (usage >= 0xE0 && usage <= 0xE6)
        return static_cast<uint8_t>(1u << (usage - 0xE0));
    return 0;
}

bool passesUnchanged(uint16_t usage) {
    return (usage >= 0x04 && usage <= 0x31) || (usage >= 0x33 && usage <= 0x57) || usage == 0x64 || usage == 0x65 ||
           (usage >= 0x68 && usage <= 0x73) || (usage >= 0xE0 && usage <= 0xE7);
}

} // namespace

uint8_t sentUsage(uint16_t physicalUsage, bool numLockOn) {
    if (physicalUsage == kKeypadEnter)
        return kEnter;
    // The keypad digit usages run in a row, so index 0..9 picks the digit or the navigation entry.
    // Keypad 0 is index 9, giving 0x1E + 9; with Num Lock off, keypad 5 gives 0, which press and
    // release ignore.
    if (physicalUsage >= kKeypad1 && physicalUsage <= kKeypad0) {
        int index = physicalUsage - kKeypad1;
        return numLockOn ? static_cast<uint8_t>(kDigit1 + index) : kKeypadNavigation[index];
    }
    if (physicalUsage == kKeypadDecimal)
        return numLockOn ? kKeypadDecimal : kDelete;
    // Anything outside the listed ranges becomes 0; the ranges end at 0xE7, so the cast loses
    // nothing.
    return passesUnchanged(physicalUsage) ? static_cast<uint8_t>(physicalUsage) : 0;
}

void KeyboardState::press(uint8_t usage) {
    if (usage == 0)
        return;
    if (uint8_t bit = modifierBit(usage)) {
        report_[0] |= bit;
        return;
    }
    auto slots = report_.begin() + 2;
    // A key already held, such as a repeat, is not added twice; with all six slots taken, the key
    // is dropped.
    if (std::find(slots, report_.end(), usage) != report_.end())
        return;
    auto free = std::find(slots, report_.end(), uint8_t{0});
    if (free != report_.end())
        *free = usage;
}

void KeyboardState::release(uint8_t usage) {
    if (usage == 0)
        return;
    if (uint8_t bit = modifierBit(usage)) {
        report_[0] &= static_cast<uint8_t>(~bit);
        return;
    }
    auto slots = report_.begin() + 2;
    auto held = std::find(slots, report_.end(), usage);
    // Cleared in place, leaving a hole that the next press fills first.
    if (held != report_.end())
        *held = 0;
}

} // namespace nimbo::input
