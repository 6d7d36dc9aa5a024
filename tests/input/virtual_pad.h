// SDL virtual pads for the tests: a game controller or a plain joystick the test moves
// by hand, which records the vibration it is asked for.
#pragma once

#include <SDL.h>

#include <cstdint>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace virtualpad {

// Starts SDL's game-controller support for the test program, if it is not up.
bool startSdl();

class Pad {
public:
    enum Kind { Controller, Joystick };
    Pad(Kind kind, std::string name);
    ~Pad(); // unplugs it
    Pad(const Pad&) = delete;
    Pad& operator=(const Pad&) = delete;

    bool attached() const { return joystick_ != nullptr; }
    // Controllers take SDL's controller axis and button numbers.
    void axis(int axis, int16_t value);
    void button(int button, bool down);
    void hat(uint8_t bits);
    void unplug();

    // Every (left, right) vibration asked of the pad so far.
    std::vector<std::pair<uint16_t, uint16_t>> rumbles() const;
    // Waits (testsupport::waitUntil) for a vibration of these values.
    bool waitForRumble(uint16_t left, uint16_t right) const;

private:
    static int onRumble(void* self, Uint16 low, Uint16 high);
    std::string name_;
    SDL_Joystick* joystick_ = nullptr;
    SDL_JoystickID id_ = -1;
    mutable std::mutex lock_;
    std::vector<std::pair<uint16_t, uint16_t>> rumbles_;
};

} // namespace virtualpad
