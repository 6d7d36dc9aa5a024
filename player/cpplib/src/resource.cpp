/*
 * Event is a manual-reset flag: set wakes every waiter and stays set until reset, so a wait that
 * starts after set returns at once.
 */
#include "cpplib/resource.h"

#include <chrono>

namespace cpplib::resource {

void Event::set() {
    std::lock_guard lock(mutex_);
    set_ = true;
    changed_.notify_all();
}

void Event::reset() {
    std::lock_guard lock(mutex_);
    set_ = false;
}

bool Event::isSet() const {
    std::lock_guard lock(mutex_);
    return set_;
}

bool Event::wait(unsigned timeoutMs) const {
    std::unique_lock lock(mutex_);
    // True when the flag is set within the timeout; the predicate also absorbs spurious wake-ups.
    return changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] { return set_; });
}

void Event::wait() const {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return set_; });
}

} // namespace cpplib::resource
