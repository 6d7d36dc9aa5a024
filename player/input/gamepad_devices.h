// The local game controllers and joysticks, through SDL: SDL's game controllers read
// as pads with a known layout, every other joystick by its raw axes, buttons and hat.
// All pads share the slots 0..3 (the pad's handle is 0xff000004 + slot): a pad keeps
// its slot while plugged, a new one takes the lowest free slot, and when several
// appear at once the game controllers are taken first. Used by one thread only.
#pragma once

#include <SDL.h>

#include <array>
#include <cstdint>
#include <functional>

#include "cpplib/logger.h"
#include "input/gamepad_mapping.h"

namespace nimbo::input {

class GamepadDevices {
public:
    static constexpr int kSlots = 4;

    // Starts SDL's game-controller support (kept for the process, gamepad_support.h).
    explicit GamepadDevices(cpplib::apptool::ILogger* logger = nullptr);
    ~GamepadDevices();
    GamepadDevices(const GamepadDevices&) = delete;
    GamepadDevices& operator=(const GamepadDevices&) = delete;

    // False when SDL could not start its game-controller support: no pad is seen.
    bool ok() const { return ok_; }
    // Reads the devices afresh: takes in pads plugged since the last call and lets go
    // of those unplugged.
    void refresh();
    // The state of each open pad, in slot order.
    void read(const std::function<void(int slot, const GamepadState&)>& each) const;
    // Runs both motors of the pad in `slot` (left the low-frequency one) for up to
    // `durationMs`; false when no pad holds the slot or it cannot rumble.
    bool rumble(int slot, uint16_t left, uint16_t right, uint32_t durationMs);
    int count() const;

private:
    struct Pad {
        SDL_JoystickID id = -1;
        SDL_GameController* controller = nullptr; // null for a plain joystick
        SDL_Joystick* joystick = nullptr;
    };
    bool isOpen(SDL_JoystickID id) const;
    void open(int index, bool asController);
    void close(int slot);

    cpplib::apptool::ILogger* logger_;
    bool ok_ = false;
    std::array<Pad, kSlots> pads_{};
};

} // namespace nimbo::input
