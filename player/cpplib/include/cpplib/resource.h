#pragma once
#include <condition_variable>
#include <mutex>
#include <string>

namespace cpplib {

namespace concept_ {
// Owners of a system resource are never copied: two owners would release it twice.
class NonCopyable {
public:
    NonCopyable() = default;
    virtual ~NonCopyable() = default;
    NonCopyable(const NonCopyable&) = delete;
    NonCopyable& operator=(const NonCopyable&) = delete;
};
} // namespace concept_

namespace resource {

// A lock the same thread may take again (callers nest it, e.g. a logger that logs
// from inside its own locked section).
class Mutex : public concept_::NonCopyable {
public:
    explicit Mutex(std::string name = {}) : name_(std::move(name)) {}
    void lock() { mutex_.lock(); }
    void unlock() { mutex_.unlock(); }
    const std::string& name() const { return name_; }

private:
    std::string name_;
    std::recursive_mutex mutex_;
};

class MutexLock : public concept_::NonCopyable {
public:
    explicit MutexLock(Mutex& mutex) : mutex_(mutex) { mutex_.lock(); }
    ~MutexLock() override { mutex_.unlock(); }

private:
    Mutex& mutex_;
};

// Manual-reset event: once set it stays set, and every waiter passes, until reset.
class Event : public concept_::NonCopyable {
public:
    void set();
    void reset();
    bool isSet() const;
    // True when the event is set, false when the time ran out first.
    bool wait(unsigned timeoutMs) const;
    void wait() const;

private:
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    bool set_ = false;
};

} // namespace resource
} // namespace cpplib
