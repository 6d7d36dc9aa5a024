/*
 * Converts raw SDL readings into GamepadState and then into the 16-byte pad record. Sticks and
 * triggers are scaled to 0..255, buttons become the record's kPad bits, and the d-pad or hat
 * becomes one hat value. gamepadRecord lays out handle, slot, axes, hat and buttons in that order.
 */
#include "gamepad_mapping.h"

#include <algorithm>

#include "input/input_records.h"

namespace nimbo::input {

uint8_t stickAxis(int16_t value) {
    if (value == 0)
        return 127;
    // Division truncates toward zero, so -255..-1 land on 128 like 1..255.
    return static_cast<uint8_t>(value / 256 + 128);
}

uint8_t triggerAxis(int16_t value) {
    const int v = std::max<int>(value, 0);
    // Negative values are clamped to 0 and the result is rounded to nearest: 32767 gives 255, and
    // a trigger reads 0 until its raw value reaches 65.
    return static_cast<uint8_t>((v * 255 + 16383) / 32767);
}

uint8_t hatFromDirections(bool up, bool right, bool down, bool left) {
    const int dx = int{right} - int{left};
    const int dy = int{up} - int{down};
    // Indexed by (dy + 1) * 3 + (dx + 1): rows down, rest, up; columns left, rest, right.
    static constexpr uint8_t kHat[9] = {5, 4, 3, 6, kHatNone, 2, 7, 0, 1};
    // Opposite directions held together cancel: up with down gives dy 0, the rest row.
    return kHat[(dy + 1) * 3 + (dx + 1)];
}

GamepadState controllerState(const ControllerInput& in) {
    GamepadState s;
    s.x = stickAxis(in.axes[0]);
    s.y = stickAxis(in.axes[1]);
    s.z = stickAxis(in.axes[2]);
    s.rz = stickAxis(in.axes[3]);
    s.rx = triggerAxis(in.axes[4]);
    s.ry = triggerAxis(in.axes[5]);
    uint16_t b = 0;
    b |= in.a ? kPadA : 0;
    b |= in.b ? kPadB : 0;
    b |= in.x ? kPadX : 0;
    b |= in.y ? kPadY : 0;
    b |= in.leftShoulder ? kPadLeftShoulder : 0;
    b |= in.rightShoulder ? kPadRightShoulder : 0;
    // Trigger bits come from the scaled trigger value, so any reading above 0 counts as pressed.
    b |= s.rx ? kPadLeftTrigger : 0;
    b |= s.ry ? kPadRightTrigger : 0;
    b |= in.back ? kPadBack : 0;
    b |= in.start ? kPadStart : 0;
    b |= in.leftStick ? kPadLeftStick : 0;
    b |= in.rightStick ? kPadRightStick : 0;
    s.buttons = b;
    s.hat = hatFromDirections(in.up, in.right, in.down, in.left);
    return s;
}

GamepadState joystickState(const JoystickInput& in) {
    GamepadState s;
    s.x = stickAxis(in.axes[0]);
    s.y = stickAxis(in.axes[1]);
    s.z = stickAxis(in.axes[2]);
    // The raw joystick's axes 3 and 4 are not used; its triggers show only as buttons 6 and 7.
    s.rz = stickAxis(in.axes[5]);
    s.rx = 0;
    s.ry = 0;
    // Joystick button n → record bit; the face buttons come in Y, B, A, X order.
    static constexpr struct {
        int button;
        uint16_t bit;
    } kButtons[] = {{0, kPadY},
                    {1, kPadB},
                    {2, kPadA},
                    {3, kPadX},
                    {4, kPadLeftShoulder},
                    {5, kPadRightShoulder},
                    {6, kPadLeftTrigger},
                    {7, kPadRightTrigger},
                    {8, kPadBack},
                    {9, kPadStart},
                    {13, kPadLeftStick},
                    {14, kPadRightStick}};
    for (const auto& m : kButtons)
        if (in.buttons & (1u << m.button))
            s.buttons |= m.bit;
    // SDL's hat bits are up 1, right 2, down 4 and left 8, which is the argument order here.
    s.hat = hatFromDirections(in.hatBits & 1, in.hatBits & 2, in.hatBits & 4, in.hatBits & 8);
    return s;
}

std::array<uint8_t, 16> gamepadRecord(int slot, const GamepadState& state) {
    std::array<uint8_t, 16> record{};
    const uint32_t handle = kFirstPadHandle + static_cast<uint32_t>(slot);
    for (int i = 0; i < 4; ++i)
        record[i] = static_cast<uint8_t>(handle >> (8 * i));
    record[4] = static_cast<uint8_t>(slot);
    record[5] = state.x;
    record[6] = state.y;
    record[7] = state.z;
    record[8] = state.rx;
    record[9] = state.ry;
    record[10] = state.rz;
    record[11] = state.hat;
    record[12] = static_cast<uint8_t>(state.buttons);
    record[13] = static_cast<uint8_t>(state.buttons >> 8);
    return record;
}

} // namespace nimbo::input
