#pragma once
#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "cpplib/resource.h"

namespace cpplib {

namespace apptool {
class ILogger;
}

// A thread with a cooperative stop: run() polls or waits on the stop event and
// returns once it is set. The thread is never killed: a stop that times out logs,
// leaves the thread to finish on its own and reports false.
//
// A derived class must call stop() in its own destructor, because run() belongs to
// the derived part and is gone once the base destructor runs.
//
// start() and stop() may be called from any threads at once: they take turns, and
// of two starts that meet, one starts the thread and the other finds it running.
class Thread : public concept_::NonCopyable {
public:
    static constexpr unsigned kWaitForever = 0xFFFFFFFFu;
    // Creation is retried this many times, 10 ms apart, before start() gives up.
    static constexpr int kStartAttempts = 5;

    explicit Thread(std::string name, apptool::ILogger* logger = nullptr);
    ~Thread() override;

    virtual bool start();
    virtual bool stop(unsigned timeoutMs);
    // Returns once the stop event is set or the thread has ended.
    virtual void wait();

    bool running() const;
    // Waits for run() to have returned; true when it has. Useful after a stop that
    // timed out, before the object goes.
    bool waitEnded(unsigned timeoutMs) const;
    int id() const { return tid_.load(); }
    const std::string& name() const { return name_; }

protected:
    virtual void run() = 0;
    resource::Event& stopEvent() { return stop_; }
    bool stopRequested() const { return stop_.isSet(); }

private:
    struct Lifetime {
        resource::Event ended;
    };

    std::string name_;
    apptool::ILogger* logger_;
    // Held by start() and stop() for their whole work: thread_ and lifetime_ change
    // only under it.
    std::mutex lifeLock_;
    // The running thread's id, for stop()'s test against its own thread without the lock.
    std::atomic<std::thread::id> runner_{};
    std::atomic<int> tid_{0};
    resource::Event stop_;
    std::thread thread_;
    std::shared_ptr<Lifetime> lifetime_;
};

} // namespace cpplib
