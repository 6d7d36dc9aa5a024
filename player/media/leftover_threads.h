#pragma once
// Threads a stop did not wait for to the end. A decode step, or a device open, cannot
// be cut short from outside: the stop waits for it a bounded time and then leaves the
// thread to finish that one step on its own, holding everything the step uses. Such a
// thread is joined here once it has ended: at the next start or stop that looks, and
// always before the library's code goes (release, unload), since code must not be
// unloaded under a running thread.
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace nimbo::media {

class LeftoverThreads {
public:
    LeftoverThreads() = default;
    // Waits for every thread it holds.
    ~LeftoverThreads();
    LeftoverThreads(const LeftoverThreads&) = delete;
    LeftoverThreads& operator=(const LeftoverThreads&) = delete;

    // Takes a running thread; `ended` is the thread's own last write, after which it
    // touches nothing but its exit.
    void adopt(std::thread thread, std::shared_ptr<const std::atomic<bool>> ended);
    // Joins those that have ended; how many still run.
    size_t reap();
    // Joins every one, however long their steps take.
    void waitAll();
    size_t count() const;

private:
    struct Entry {
        std::thread thread;
        std::shared_ptr<const std::atomic<bool>> ended;
    };
    mutable std::mutex lock_;
    std::vector<Entry> entries_;
};

// Waits until `ended` holds or `deadline` has passed, in short slices; true when it
// holds.
bool waitForEnd(const std::atomic<bool>& ended, std::chrono::steady_clock::time_point deadline);

} // namespace nimbo::media
