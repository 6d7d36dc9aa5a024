#pragma once
#include <atomic>
#include <condition_variable>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <thread>

// The threads of one module. Every job runs on a thread of its own and may be asked
// to stop through the flag it is given; its blocking steps look at the flag at least
// every 100 ms and all have time limits. The module's owner stops and joins them all
// before the module goes, so no worker outlives what it reports to.
namespace tollis {

using CancelFlag = std::atomic<bool>;

class WorkerThreads {
public:
    using Job = std::function<void(const CancelFlag& cancel)>;

    explicit WorkerThreads(const char* kind);
    ~WorkerThreads();
    WorkerThreads(const WorkerThreads&) = delete;
    WorkerThreads& operator=(const WorkerThreads&) = delete;

    // Starts the job on a new thread and returns at once; threads that have ended are
    // joined here. Refused (false) once stopAll has run.
    bool start(Job job);
    // Asks every job to stop, waits up to boundMs for them to end, then joins them
    // (a job past the bound is logged and still joined: each one ends promptly once
    // asked). True when all ended within the bound.
    bool stopAll(int boundMs);
    int running() const;

private:
    struct Worker {
        std::thread thread;
        bool done = false;
    };
    void reapFinished(std::unique_lock<std::mutex>& lock);

    const char* kind_;
    mutable std::mutex mutex_;
    std::condition_variable ended_;
    std::list<Worker> workers_;
    CancelFlag cancel_{false};
    bool stopped_ = false;
};

} // namespace tollis
