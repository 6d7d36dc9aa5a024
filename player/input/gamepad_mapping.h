// What a local game controller or joystick reads as on the game machine: six axes of
// 0..255, a hat of eight directions, and button bits, as the gamepad record (type 5)
// carries them. Pure functions over the raw values a pad library gives; no SDL here.
#pragma once

#include <array>
#include <cstdint>

namespace nimbo::input {

struct GamepadState {
    uint8_t x = 127, y = 127, z = 127, rx = 127, ry = 127, rz = 127;
    uint8_t hat = 8; // 0 up, clockwise to 7 up-left; 8 none
    uint16_t buttons = 0;
    bool operator==(const GamepadState&) const = default;
};

// Button bits of the record.
enum PadButton : uint16_t {
    kPadA = 0x0001,
    kPadB = 0x0002,
    kPadX = 0x0004,
    kPadY = 0x0008,
    kPadLeftShoulder = 0x0010,
    kPadRightShoulder = 0x0020,
    kPadLeftTrigger = 0x0040,
    kPadRightTrigger = 0x0080,
    kPadBack = 0x0100,
    kPadStart = 0x0200,
    kPadLeftStick = 0x0400,
    kPadRightStick = 0x0800,
};

constexpr uint8_t kHatNone = 8;

// A stick axis of -32768..32767 (down and right positive): 127 at rest, else the
// high byte moved to 0..255.
uint8_t stickAxis(int16_t value);
// A trigger of 0..32767 as 0..255 (anything below 0 is released).
uint8_t triggerAxis(int16_t value);
// The hat from the four directions held. Opposite directions held together cancel,
// so any combination reads as its nearest direction, or none.
uint8_t hatFromDirections(bool up, bool right, bool down, bool left);

// A game controller as read: sticks and triggers in the library's order (left X,
// left Y, right X, right Y, left trigger, right trigger; Y down positive) and the
// buttons held.
struct ControllerInput {
    std::array<int16_t, 6> axes{};
    bool a = false, b = false, x = false, y = false;
    bool leftShoulder = false, rightShoulder = false;
    bool back = false, start = false, leftStick = false, rightStick = false;
    bool up = false, right = false, down = false, left = false;
};
GamepadState controllerState(const ControllerInput& in);

// Any other joystick as read: its first six axes (0 where it has fewer), its buttons
// (bit n = button n) and its first hat as direction bits (1 up, 2 right, 4 down,
// 8 left; 0 when it has none).
struct JoystickInput {
    std::array<int16_t, 6> axes{};
    uint32_t buttons = 0;
    uint8_t hatBits = 0;
};
GamepadState joystickState(const JoystickInput& in);

// Type 5: handle 0xff000004 + slot, pad index, X, Y, Z, Rx, Ry, Rz, hat, buttons, 0.
std::array<uint8_t, 16> gamepadRecord(int slot, const GamepadState& state);

} // namespace nimbo::input
