/*
 * Work items are posted under listLock_ and signalled through workEvent_. The queue's thread
 * wakes, takes items one at a time and runs each outside the lock with its own handler or the
 * default one. The handler owns the item; with neither handler, the item is deleted without being
 * run.
 */
#include "cpplib/work_queue.h"

namespace cpplib {

Work::Work(const void* data, size_t length) {
    if (data && length)
        payload.append(data, length);
}

// Every queue's thread carries the same name; the given one is only a label.
WorkQueue::WorkQueue(const std::string& name) : Thread("<noname>"), listLock_(name) {}

WorkQueue::~WorkQueue() {
    // Stopping first means no handler is running while clear deletes what is left.
    stop(kWaitForever);
    clear();
}

void WorkQueue::post(Work* work) {
    {
        resource::MutexLock lock(listLock_);
        work->queue = this;
        work_.push_back(work);
    }
    workEvent_.set();
}

void WorkQueue::clear() {
    resource::MutexLock lock(listLock_);
    for (Work* work : work_)
        delete work;
    work_.clear();
}

size_t WorkQueue::pending() {
    resource::MutexLock lock(listLock_);
    return work_.size();
}

void WorkQueue::run() {
    while (!stopRequested()) {
        if (!workEvent_.wait(200))
            continue;
        // The reset comes before draining, so a post made during the drain sets the event again
        // and is not missed.
        workEvent_.reset();
        while (!stopRequested()) {
            Work* work = nullptr;
            {
                resource::MutexLock lock(listLock_);
                if (work_.empty())
                    break;
                busy_ = true;
                work = work_.front();
                work_.pop_front();
            }
            WorkHandler handler = work->handler ? work->handler : defaultHandler_;
            if (handler)
                handler(work);
            else
                delete work;
            busy_ = false;
        }
    }
}

} // namespace cpplib
