#pragma once
#include <atomic>
#include <deque>
#include <string>

#include "cpplib/byte_stream.h"
#include "cpplib/thread.h"

namespace cpplib {

class WorkQueue;
class Work;
using WorkHandler = void (*)(Work*);

// One item of work. The handler that runs it owns it and deletes it.
class Work {
public:
    Work(const void* data = nullptr, size_t length = 0);
    virtual ~Work() = default;

    void* owner = nullptr;
    void* userData = nullptr;
    ByteStream payload;
    WorkHandler handler = nullptr;
    WorkQueue* queue = nullptr;
};

// Runs posted work items one at a time, in posting order, on its own thread.
class WorkQueue : public Thread {
public:
    explicit WorkQueue(const std::string& name = {});
    ~WorkQueue() override;

    void post(Work* work);
    // Deletes every queued item without running it.
    void clear();
    void setDefaultHandler(WorkHandler handler) { defaultHandler_ = handler; }
    size_t pending();
    bool busy() const { return busy_; }

protected:
    void run() override;

private:
    resource::Mutex listLock_;
    resource::Event workEvent_;
    std::deque<Work*> work_;
    WorkHandler defaultHandler_ = nullptr;
    std::atomic<bool> busy_{false};
};

} // namespace cpplib
