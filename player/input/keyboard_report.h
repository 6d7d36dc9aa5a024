// The keyboard's boot report as key events change it, and the usages that keys
// become on the way to the game machine.
#pragma once

#include <cstdint>

#include "input/input_records.h"

namespace nimbo::input {

// Lock-state bits of the report's second byte.
constexpr uint8_t kCapsLockBit = 0x01;
constexpr uint8_t kNumLockBit = 0x02;
constexpr uint8_t kScrollLockBit = 0x04;

// The usage a physical key (given as its USB HID usage) is sent as; 0 for a key
// the game machine is not given. Keypad digits and the keypad decimal point follow
// Num Lock: with it on they are the main-row digits and the decimal point, with it
// off the navigation keys printed on them (keypad 5 then is no key). Keypad Enter
// is Enter.
uint8_t sentUsage(uint16_t physicalUsage, bool numLockOn);

class KeyboardState {
public:
    // A key went down (key repeats included); modifiers set their bit, Right GUI the
    // same bit as Left GUI; another key takes the first free slot of six, and a
    // seventh is not recorded.
    void press(uint8_t usage);
    // A key went up: its bit or its slot is cleared; the other slots keep their place.
    void release(uint8_t usage);
    void setLocks(uint8_t lockBits) { report_[1] = lockBits; }
    void clear() { report_ = {}; }
    const KeyboardReport& report() const { return report_; }

private:
    KeyboardReport report_{};
};

} // namespace nimbo::input
