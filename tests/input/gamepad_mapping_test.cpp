// What the pads' raw readings become in the gamepad record.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "input/gamepad_mapping.h"
#include "input/input_records.h"

using namespace nimbo::input;

// The cases fit this rule: zero gives 127, and any other reading gives 128 plus its quotient by
// 256 truncated toward zero. So -255 gives 128, 256 gives 129 and -32768 gives 0, and rest and a
// hair either side land on different bytes.
TEST(GamepadMapping, StickAxisTable) {
    const struct {
        int16_t value;
        uint8_t byte;
    } cases[] = {
        {-32768, 0}, {-32767, 1}, {-256, 127}, {-255, 128},  {-1, 128},    {0, 127},
        {1, 128},    {255, 128},  {256, 129},  {32512, 255}, {32767, 255},
    };
    for (const auto& c : cases)
        EXPECT_EQ(stickAxis(c.value), c.byte) << c.value;
}

// Negative readings give 0. Otherwise the cases fit the reading scaled by 255/32767 and rounded:
// 64 gives 0.498 and so 0, 65 gives 0.506 and so 1, 16384 gives 127.5 and so 128.
TEST(GamepadMapping, TriggerAxisTable) {
    const struct {
        int16_t value;
        uint8_t byte;
    } cases[] = {{-32768, 0}, {-1, 0}, {0, 0}, {64, 0}, {65, 1}, {128, 1}, {16384, 128}, {32767, 255}};
    for (const auto& c : cases)
        EXPECT_EQ(triggerAxis(c.value), c.byte) << c.value;
}

// Hat values run clockwise from 0 for up to 7 for up-left, with 8 for none held.
TEST(GamepadMapping, HatFromDirectionsIncludingCombinationsBetweenTheEight) {
    // up, right, down, left held → hat
    const struct {
        bool up, right, down, left;
        uint8_t hat;
    } cases[] = {
        {0, 0, 0, 0, 8},
        {1, 0, 0, 0, 0},
        {1, 1, 0, 0, 1},
        {0, 1, 0, 0, 2},
        {0, 1, 1, 0, 3},
        {0, 0, 1, 0, 4},
        {0, 0, 1, 1, 5},
        {0, 0, 0, 1, 6},
        {1, 0, 0, 1, 7},
        // Between the eight: opposites cancel, leaving the nearest direction.
        {1, 0, 1, 0, 8},
        {0, 1, 0, 1, 8},
        {1, 1, 1, 0, 2},
        {1, 1, 0, 1, 0},
        {1, 0, 1, 1, 6},
        {0, 1, 1, 1, 4},
        {1, 1, 1, 1, 8},
    };
    for (const auto& c : cases)
        EXPECT_EQ(hatFromDirections(c.up, c.right, c.down, c.left), c.hat) << c.up << c.right << c.down << c.left;
}

TEST(GamepadMapping, ControllerButtonsTriggersAndAxes) {
    ControllerInput in;
    // The axes are left X, left Y, right X, right Y, left trigger, right trigger; the right stick
    // fills z and rz, and the triggers fill rx and ry.
    in.axes = {-32768, 32767, 1, -32768, 32767, 0};
    in.a = in.y = in.rightShoulder = in.start = in.rightStick = true;
    in.down = in.left = true;
    GamepadState s = controllerState(in);
    EXPECT_EQ(s.x, 0);
    EXPECT_EQ(s.y, 255); // down positive, as the record wants it
    EXPECT_EQ(s.z, 128);
    EXPECT_EQ(s.rz, 0);
    EXPECT_EQ(s.rx, 255); // left trigger
    EXPECT_EQ(s.ry, 0);
    EXPECT_EQ(s.hat, 5);
    // kPadLeftTrigger comes from the left trigger axis at full, not from a button field.
    EXPECT_EQ(s.buttons, kPadA | kPadY | kPadRightShoulder | kPadLeftTrigger | kPadStart | kPadRightStick);

    // Every button alone, to its own bit.
    const struct {
        bool ControllerInput::*button;
        uint16_t bit;
    } buttons[] = {
        {&ControllerInput::a, kPadA},
        {&ControllerInput::b, kPadB},
        {&ControllerInput::x, kPadX},
        {&ControllerInput::y, kPadY},
        {&ControllerInput::leftShoulder, kPadLeftShoulder},
        {&ControllerInput::rightShoulder, kPadRightShoulder},
        {&ControllerInput::back, kPadBack},
        {&ControllerInput::start, kPadStart},
        {&ControllerInput::leftStick, kPadLeftStick},
        {&ControllerInput::rightStick, kPadRightStick},
    };
    for (const auto& b : buttons) {
        ControllerInput one;
        one.*b.button = true;
        EXPECT_EQ(controllerState(one).buttons, b.bit);
    }
    ControllerInput rest;
    // An untouched controller, with fields in the order x, y, z, rx, ry, rz, hat, buttons: sticks
    // centred at 127, triggers 0, hat 8.
    EXPECT_EQ(controllerState(rest), (GamepadState{127, 127, 127, 0, 0, 127, 8, 0}));
    rest.axes[5] = 200; // a right trigger barely pressed still counts as pressed
    EXPECT_EQ(controllerState(rest).buttons, kPadRightTrigger);
}

// Buttons 0 to 3 land on Y, B, A and X, 4 to 9 on bits 0x10 to 0x200, and 13 and 14 on 0x400 and
// 0x800; 10 to 12, 15 and 31 set nothing.
TEST(GamepadMapping, JoystickButtonsAxesAndHat) {
    const struct {
        int button;
        uint16_t bit;
    } cases[] = {{0, kPadY}, {1, kPadB},  {2, kPadA},  {3, kPadX}, {4, 0x10}, {5, 0x20},
                 {6, 0x40},  {7, 0x80},   {8, 0x100},  {9, 0x200}, {10, 0},   {11, 0},
                 {12, 0},    {13, 0x400}, {14, 0x800}, {15, 0},    {31, 0}};
    for (const auto& c : cases) {
        JoystickInput in;
        in.buttons = 1u << c.button;
        EXPECT_EQ(joystickState(in).buttons, c.bit) << c.button;
    }
    JoystickInput in;
    // Axis 5 goes through stickAxis into rz, so -32768 gives the last 0; axes 3 and 4 are not
    // read.
    in.axes = {-32768, 32767, 256, 1000, -1000, -32768};
    // Hat bits stand for up 1, right 2, down 4 and left 8; higher bits carry no direction.
    in.hatBits = 2 | 4; // right and down
    GamepadState s = joystickState(in);
    EXPECT_EQ(s, (GamepadState{0, 255, 129, 0, 0, 0, 3, 0})); // Rx and Ry stay 0
    in.hatBits = 1 | 4 | 8;                                   // up, down and left: left
    EXPECT_EQ(joystickState(in).hat, 6);
    in.hatBits = 0xF0; // no direction bit
    EXPECT_EQ(joystickState(in).hat, 8);
}

TEST(GamepadMapping, RecordLayout) {
    GamepadState s{1, 2, 3, 4, 5, 6, 7, 0x0A05};
    auto record = gamepadRecord(2, s);
    // A record is 16 bytes: four leading bytes, the slot, the six axes, the hat, buttons low byte
    // first (0x0A05 as 05 0A), and two zero bytes.
    EXPECT_EQ(std::vector<uint8_t>(record.begin(), record.end()),
              std::vector<uint8_t>({0x06, 0x00, 0x00, 0xff, 2, 1, 2, 3, 4, 5, 6, 7, 0x05, 0x0A, 0, 0}));
    for (int slot = 0; slot < kPadSlots; ++slot)
        EXPECT_EQ(gamepadRecord(slot, GamepadState{}), neutralGamepadRecord(slot));
}
