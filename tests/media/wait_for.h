// Bounded wait for what another thread (a decode thread, the window thread, a peer)
// brings about.
#pragma once
#include <chrono>
#include <thread>

namespace mediatest {

// Polls until `done` holds; false once `seconds` have passed without it.
template <typename Condition>
bool waitFor(Condition done, int seconds = 60) {
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (!done()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

} // namespace mediatest
