// The session's gamepad thread: every 8 ms it posts the resume click once a screen
// resume is 2,000 ms old, and while input is taken it sends one record per pad, changed
// or not, so that the game machine always holds the pads' current state. Vibration
// asked for by the game machine is handed to the thread and applied on its next pass,
// since only the thread touches the devices.
#pragma once

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>

#include "cpplib/logger.h"
#include "input/gamepad_mapping.h"

namespace nimbo::input {

class GamepadDevices;

// What the thread needs from the session and the window; each is called on the
// gamepad thread and may be left empty.
struct GamepadThreadHost {
    // Whether the player takes input now.
    std::function<bool()> capturing;
    // True, with the tick cleared, when a screen resume happened more than `ms` ago.
    std::function<bool(uint32_t ms)> takeResumeTick;
    // Posts the resume click to the host window.
    std::function<void()> postResumeClick;
    // One pad's state of this pass.
    std::function<void(int slot, const GamepadState& state)> send;
};

class GamepadThread {
public:
    static constexpr unsigned kPeriodMs = 8;
    static constexpr uint32_t kResumeClickDelayMs = 2000;
    // The longest rumble SDL keeps up is about 65 s; a vibration held longer than the
    // renewal time is given again, since the game machine's request lasts until changed.
    static constexpr uint32_t kRumbleMs = 0xFFFF;
    static constexpr auto kRumbleRenewal = std::chrono::seconds(60);

    explicit GamepadThread(GamepadThreadHost host, cpplib::apptool::ILogger* logger = nullptr);
    ~GamepadThread();
    GamepadThread(const GamepadThread&) = delete;
    GamepadThread& operator=(const GamepadThread&) = delete;

    // False when the thread could not be made.
    bool start();
    // Ends the thread and waits for it; the pads are let go.
    void stop();
    bool running() const { return thread_.joinable(); }

    // Any thread: both motors of the pad in `slot` (0..3; others are ignored).
    void rumble(int slot, uint16_t left, uint16_t right);

private:
    struct Motors {
        uint16_t left = 0, right = 0;
        bool pending = false;
        std::chrono::steady_clock::time_point given{};
    };
    void run();
    void poll(GamepadDevices& pads);

    GamepadThreadHost host_;
    cpplib::apptool::ILogger* logger_;
    std::thread thread_;
    std::mutex lock_;
    std::condition_variable wake_;
    bool stopping_ = false;
    std::array<Motors, 4> motors_{}; // under lock_
};

} // namespace nimbo::input
