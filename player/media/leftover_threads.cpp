/*
 * Keeps adopted threads together with their end flags under one lock. reap joins only those whose
 * flag is set, while waitAll and the destructor join every one. Each of them joins outside the
 * lock.
 */
#include "leftover_threads.h"

namespace nimbo::media {

LeftoverThreads::~LeftoverThreads() { waitAll(); }

void LeftoverThreads::adopt(std::thread thread, std::shared_ptr<const std::atomic<bool>> ended) {
    if (!thread.joinable())
        return;
    std::lock_guard guard(lock_);
    entries_.push_back({std::move(thread), std::move(ended)});
}

size_t LeftoverThreads::reap() {
    std::vector<Entry> done;
    size_t left;
    {
        std::lock_guard guard(lock_);
        for (auto it = entries_.begin(); it != entries_.end();) {
            // An entry without a flag is taken as ended and joined at once.
            if (!it->ended || it->ended->load()) {
                done.push_back(std::move(*it));
                it = entries_.erase(it);
            } else {
                ++it;
            }
        }
        left = entries_.size();
    }
    // Each of them has made its last write: the join only sees it leave.
    for (Entry& e : done)
        e.thread.join();
    return left;
}

void LeftoverThreads::waitAll() {
    std::vector<Entry> all;
    {
        std::lock_guard guard(lock_);
        // Swapping the list out under the lock lets adopt and count go on while the joins wait.
        all.swap(entries_);
    }
    for (Entry& e : all)
        e.thread.join();
}

size_t LeftoverThreads::count() const {
    std::lock_guard guard(lock_);
    return entries_.size();
}

bool waitForEnd(const std::atomic<bool>& ended, std::chrono::steady_clock::time_point deadline) {
    while (!ended.load()) {
        // Past the deadline the flag is read once more, so an end that landed during the last
        // sleep still counts.
        if (std::chrono::steady_clock::now() >= deadline)
            return ended.load();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

} // namespace nimbo::media
