/*
 * Starts one thread per job and tracks them in a list, with a done flag that each thread sets
 * under the shared mutex. Finished threads are joined lazily when the next job starts. stopAll
 * refuses new jobs, raises the cancel flag every job was given, waits within the bound and then
 * joins the rest.
 */
#include "worker_threads.h"

#include <QDebug>

#include <chrono>
#include <vector>

namespace tollis {

WorkerThreads::WorkerThreads(const char* kind) : kind_(kind) {}

// Even an owner that never calls stopAll gets all threads joined.
WorkerThreads::~WorkerThreads() { stopAll(5000); }

// The joins run with the mutex released, so workers marking themselves done and calls to running()
// are not held up.
void WorkerThreads::reapFinished(std::unique_lock<std::mutex>& lock) {
    std::vector<std::thread> ended;
    for (auto it = workers_.begin(); it != workers_.end();) {
        if (it->done) {
            ended.push_back(std::move(it->thread));
            it = workers_.erase(it);
        } else {
            ++it;
        }
    }
    lock.unlock();
    for (std::thread& t : ended)
        t.join();
    lock.lock();
}

bool WorkerThreads::start(Job job) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (stopped_)
        return false;
    reapFinished(lock);
    workers_.emplace_back();
    // A std::list keeps this element's address fixed while other entries are added or erased, so
    // the thread can keep a pointer to it.
    Worker* self = &workers_.back();
    // The thread registers itself only after the entry exists; it marks itself done
    // under the same mutex, so the owner sees every end.
    self->thread = std::thread([this, self, job = std::move(job)] {
        job(cancel_);
        std::lock_guard<std::mutex> guard(mutex_);
        self->done = true;
        ended_.notify_all();
    });
    return true;
}

bool WorkerThreads::stopAll(int boundMs) {
    std::unique_lock<std::mutex> lock(mutex_);
    stopped_ = true;
    cancel_ = true;
    auto allDone = [this] {
        for (const Worker& w : workers_)
            if (!w.done)
                return false;
        return true;
    };
    // The bounded wait only decides whether to warn; the second, unbounded wait guarantees that
    // every thread has ended before the reap joins it.
    const bool inTime = ended_.wait_for(lock, std::chrono::milliseconds(boundMs), allDone);
    if (!inTime)
        qWarning().noquote() << kind_ << "workers still running after" << boundMs << "ms; waiting for them";
    ended_.wait(lock, allDone);
    reapFinished(lock);
    return inTime;
}

int WorkerThreads::running() const {
    std::lock_guard<std::mutex> lock(mutex_);
    int n = 0;
    for (const Worker& w : workers_)
        if (!w.done)
            ++n;
    return n;
}

} // namespace tollis
