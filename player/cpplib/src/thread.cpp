#include "cpplib/thread.h"

#include <pthread.h>
#include <unistd.h>

#include <chrono>
#include <system_error>

#include "cpplib/logger.h"

namespace cpplib {

Thread::Thread(std::string name, apptool::ILogger* logger) : name_(std::move(name)), logger_(logger) {}

Thread::~Thread() {
    // A derived class that forgot to stop leaves a running thread behind; it is let go
    // rather than ended by std::terminate.
    if (thread_.joinable()) {
        if (logger_)
            logger_->error("Thread is alive at destruction: %s (id=%d)", name_.c_str(), id());
        thread_.detach();
    }
}

bool Thread::running() const { return lifetime_ && !lifetime_->ended.isSet(); }

bool Thread::waitEnded(unsigned timeoutMs) const {
    if (!lifetime_)
        return true;
    if (timeoutMs == kWaitForever) {
        lifetime_->ended.wait();
        return true;
    }
    return lifetime_->ended.wait(timeoutMs);
}

bool Thread::start() {
    std::lock_guard life(lifeLock_);
    stop_.reset();
    if (running())
        return true; // still running, possibly left running by a timed-out stop
    if (thread_.joinable())
        thread_.join(); // ended on its own since the last start

    // Creation fails only when the system is short of threads or memory; a few
    // retries ride out a short squeeze, more would only hang the caller.
    auto lifetime = std::make_shared<Lifetime>();
    auto started = std::make_shared<resource::Event>();
    // Before the thread exists: its run() may read it at once (wait()).
    lifetime_ = lifetime;
    for (int attempt = 0; attempt < kStartAttempts && !thread_.joinable(); ++attempt) {
        if (attempt > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        try {
            thread_ = std::thread([this, lifetime, started] {
                tid_ = static_cast<int>(gettid());
                runner_ = std::this_thread::get_id();
                pthread_setname_np(pthread_self(), name_.substr(0, 15).c_str());
                started->set();
                run();
                lifetime->ended.set();
            });
        } catch (const std::system_error&) {
        }
    }
    if (!thread_.joinable()) {
        lifetime_.reset();
        if (logger_)
            logger_->error("Cannot start thread: %s", name_.c_str());
        return false;
    }
    started->wait();
    if (logger_)
        logger_->info("Start thread: %s (id=%d)", name_.c_str(), id());
    return true;
}

bool Thread::stop(unsigned timeoutMs) {
    stop_.set();
    // A thread cannot wait for its own end; nor take the lock, which a stop from
    // another thread may hold while it waits for this one.
    if (runner_.load() == std::this_thread::get_id())
        return false;
    std::lock_guard life(lifeLock_);
    if (!lifetime_)
        return true; // never started, or already stopped
    if (logger_)
        logger_->info("Stop thread: %s (id=%d)", name_.c_str(), id());

    if (waitEnded(timeoutMs)) {
        if (thread_.joinable())
            thread_.join();
        runner_ = std::thread::id();
        lifetime_.reset();
        if (logger_)
            logger_->info("Thread is stopped: %s (id=%d)", name_.c_str(), id());
        return true;
    }
    // Killing a thread would leave its locks held and its objects half-changed; it is
    // asked to stop and left to do so.
    if (logger_)
        logger_->error("Thread is alive: %s (id=%d), left to end on its own", name_.c_str(), id());
    if (thread_.joinable())
        thread_.detach();
    runner_ = std::thread::id();
    return false;
}

void Thread::wait() {
    auto lifetime = lifetime_;
    while (!stop_.isSet()) {
        if (!lifetime || lifetime->ended.wait(15))
            return;
    }
}

} // namespace cpplib
