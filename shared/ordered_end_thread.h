#pragma once
#include <QThread>

#include <atomic>
#include <climits>

namespace nimbo {

// A QThread whose end the thread checker also sees ordered before what follows wait().
// QThread::wait() on a thread that has already ended returns under a futex of Qt's
// own, which the checker cannot see inside the library: what run() did would look
// unordered with what the waiter does next, the thread's delete included. A release
// at the end of run() and an acquire after wait() are a hand-over it sees, for the
// price of one atomic each.
class OrderedEndThread : public QThread {
public:
    using QThread::QThread;

    // Hides QThread's, so that every wait is followed by the acquire.
    bool wait(unsigned long time = ULONG_MAX) {
        const bool ended = QThread::wait(time);
        if (ended)
            (void)ended_.load(std::memory_order_acquire);
        return ended;
    }

protected:
    // What the thread does.
    virtual void work() = 0;

private:
    void run() final {
        work();
        ended_.store(true, std::memory_order_release);
    }

    std::atomic<bool> ended_{false};
};

} // namespace nimbo
