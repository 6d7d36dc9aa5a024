/*
 * Runs the gamepad loop on its own thread: start launches run, which opens the devices and polls
 * until stop sets stopping_ and wakes the wait. Each pass calls the host callbacks and reads the
 * pads with lock_ released, then retakes lock_ to apply vibration that rumble stored from any
 * thread, and sleeps up to kPeriodMs. lock_ guards stopping_ and motors_, the only state shared
 * between the loop and its callers.
 */
#include "input/gamepad_thread.h"

#include <system_error>

#include <SDL.h>

#include "input/gamepad_devices.h"

namespace nimbo::input {

using cpplib::apptool::LogError;
using cpplib::apptool::LogInfo;

GamepadThread::GamepadThread(GamepadThreadHost host, cpplib::apptool::ILogger* logger)
    : host_(std::move(host)), logger_(logger) {}

GamepadThread::~GamepadThread() { stop(); }

// A running thread answers true without a second one. stopping_ is reset first because the last
// stop left it true, and the new loop would end at once.
bool GamepadThread::start() {
    if (thread_.joinable())
        return true;
    {
        std::lock_guard guard(lock_);
        stopping_ = false;
    }
    // std::thread reports a failure to make the thread by throwing std::system_error; it is logged
    // and turned into false.
    try {
        thread_ = std::thread([this] { run(); });
    } catch (const std::system_error& e) {
        LogError(logger_, "gamepad thread not started: %s", e.what());
        return false;
    }
    return true;
}

// Harmless without a thread, which lets the destructor call it. The flag is set under lock_ so the
// loop cannot miss it between its check and its wait.
void GamepadThread::stop() {
    {
        std::lock_guard guard(lock_);
        stopping_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable())
        thread_.join();
}

void GamepadThread::rumble(int slot, uint16_t left, uint16_t right) {
    // Checked before locking, against the four slots of motors_.
    if (slot < 0 || slot >= static_cast<int>(motors_.size()))
        return;
    std::lock_guard guard(lock_);
    Motors& m = motors_[static_cast<size_t>(slot)];
    m.left = left;
    m.right = right;
    m.pending = true;
}

void GamepadThread::run() {
    {
        // pads is destroyed at the end of this scope, before the thread's SDL data is freed.
        GamepadDevices pads(logger_);
        poll(pads);
    }
    // SDL frees the per-thread data it keeps (its error text) only for threads it
    // made itself.
    SDL_TLSCleanup();
}

void GamepadThread::poll(GamepadDevices& pads) {
    LogInfo(logger_, "gamepad thread started");
    std::unique_lock guard(lock_);
    while (!stopping_) {
        // Callbacks and device reads run without lock_, so callers of rumble are not held up by
        // them.
        guard.unlock();
        if (host_.takeResumeTick && host_.takeResumeTick(kResumeClickDelayMs) && host_.postResumeClick)
            host_.postResumeClick();
        pads.refresh();
        if (host_.capturing && host_.capturing() && host_.send)
            pads.read(host_.send);
        guard.lock();
        const auto now = std::chrono::steady_clock::now();
        for (size_t slot = 0; slot < motors_.size(); ++slot) {
            Motors& m = motors_[slot];
            // A held nonzero vibration is given again after kRumbleRenewal; a pending request is
            // applied even with both motors at 0, which is how a vibration stops.
            const bool renew = (m.left || m.right) && now - m.given >= kRumbleRenewal;
            if (!m.pending && !renew)
                continue;
            m.pending = false;
            m.given = now;
            if (!pads.rumble(static_cast<int>(slot), m.left, m.right, kRumbleMs))
                m.left = m.right = 0; // no pad to hold it: nothing to renew
        }
        // The predicate ends the wait at once on stop and ignores spurious wakes.
        wake_.wait_for(guard, std::chrono::milliseconds(kPeriodMs), [this] { return stopping_; });
    }
    guard.unlock();
    LogInfo(logger_, "gamepad thread ended");
}

} // namespace nimbo::input
