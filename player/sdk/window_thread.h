#pragma once
#include <X11/Xlib.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

#include "cpplib/thread.h"

union SDL_Event;

namespace nimbo::window {

// The player's window thread: it stands where a window procedure and its message
// loop would be. It owns an X connection of its own and SDL video; the host keeps
// its own event loop and connection. Other threads reach it only by posting
// messages (handled in posting order, like posted window messages) or by calling a
// task on it and waiting for it.
class WindowThread : public cpplib::Thread {
public:
    using MessageHandler = std::function<void(uint32_t message, uintptr_t wParam, intptr_t lParam)>;
    using XEventHandler = std::function<void(XEvent&)>;
    using SdlEventHandler = std::function<void(SDL_Event&)>;
    using Teardown = std::function<void()>;

    static constexpr unsigned kStopTimeoutMs = 5000;
    // How long a step of a stop waits for the window thread to answer: a stop returns
    // promptly however long the thread is held up by other work.
    static constexpr std::chrono::milliseconds kStopStepWait{250};

    // What became of a bounded call's task.
    enum class Bounded {
        Ran,     // it ran within the wait
        Pending, // the wait ended first: it runs when the thread comes to it
        Dropped, // the thread does not run: the task never runs
    };

    explicit WindowThread(cpplib::apptool::ILogger* logger = nullptr);
    ~WindowThread() override;

    // Opens the X connection and SDL video on the new thread; false when there is no
    // display or SDL cannot start on it.
    bool start() override;
    bool stop(unsigned timeoutMs) override;
    bool ready() const { return ready_; }

    // Queues a message; false when the thread does not run.
    bool post(uint32_t message, uintptr_t wParam = 0, intptr_t lParam = 0);
    // Runs the task on the window thread, in order with the posted messages, and
    // returns once it ran; false when it could not run. Runs it at once when called
    // on the window thread.
    bool call(const std::function<void()>& task);
    bool onWindowThread() const;
    // Queues a task to run on the window thread in order with the messages, without
    // waiting for it; false when the thread does not run (the task is then dropped).
    bool postTask(std::function<void()> task);
    // Runs the task on the window thread in order with the messages and waits for it
    // at most `bound`. A task the wait gave up on still runs when the thread comes to
    // it, so it must own what it touches (copies, shared ownership, objects that live
    // as long as the thread), never the caller's stack. While such a task is overdue,
    // later bounded calls do not wait at all: they are queued behind it and none could
    // run sooner. Runs the task at once when called on the window thread.
    Bounded callWithin(std::function<void()> task, std::chrono::milliseconds bound);
    // A task that a bounded call gave up on has not run yet: the thread is held up.
    bool heldUp() const { return overdue_.load() > 0; }

    // Calls `proc` on the window thread every `intervalMs` until the timer is killed,
    // like a window timer; a timer of the same id is replaced.
    void setTimer(uint32_t id, unsigned intervalMs, std::function<void()> proc);
    // Once it returns, the timer's procedure neither runs nor will run again. It waits
    // only for a run of that procedure under way, never for other work of the thread.
    void killTimer(uint32_t id);

    // Handlers run on the window thread. Set them before the messages they handle are
    // posted; an unhandled message is dropped.
    void setMessageHandler(uint32_t message, MessageHandler handler);
    void setXEventHandler(XEventHandler handler);
    void setSdlEventHandler(SdlEventHandler handler);
    // Runs on the window thread before SDL and the X connection close.
    void setTeardown(Teardown teardown);

    // The thread's own X connection: to be used on the window thread only.
    Display* display() const { return display_; }
    // Also wakes the thread when this descriptor (SDL's X connection) has input.
    void watchDescriptor(int fd) { watchedFd_ = fd; }

protected:
    void run() override;

private:
    struct Item {
        uint32_t message = 0;
        uintptr_t wParam = 0;
        intptr_t lParam = 0;
        // Called with true to run, or with false to release a waiting caller when the
        // thread closes first.
        std::function<void(bool run)> task;
    };

    bool push(Item item);
    void wake();
    void runQueued();
    void dispatch(Item& item);
    void pumpX();
    void pumpSdl();
    template <typename Handler, typename Event>
    void deliver(const Handler& source, Event& event);
    void waitForWork();
    void runTimers();
    int msToNextTimer();
    bool openVideo();
    void closeVideo();

    std::mutex queueLock_;
    std::deque<Item> queue_;
    bool accepting_ = false; // guarded by queueLock_
    // Other threads wake the loop through this, never through SDL: SDL's own wake-up
    // sends an X event to one of its windows, which may be gone with the host's window.
    int wakeFd_ = -1;
    std::atomic<int> watchedFd_{-1};

    struct Timer {
        unsigned intervalMs = 0;
        uint64_t dueMs = 0;
        uint64_t generation = 0;
        std::function<void()> proc;
    };
    std::mutex timerLock_;
    std::map<uint32_t, Timer> timers_;
    uint64_t timerGeneration_ = 0;
    // The timer whose procedure runs now, if any; killTimer waits on timerIdle_ for it.
    bool timerRunning_ = false;
    uint32_t runningTimer_ = 0;
    std::condition_variable timerIdle_;
    // Tasks of bounded calls that gave up on them, not run yet.
    std::atomic<int> overdue_{0};

    std::mutex handlerLock_;
    std::map<uint32_t, MessageHandler> handlers_;
    XEventHandler xHandler_;
    SdlEventHandler sdlHandler_;
    Teardown teardown_;

    Display* display_ = nullptr;
    std::mutex startLock_; // held by start() for its whole work
    std::atomic<bool> ready_{false};
    std::atomic<bool> startFailed_{false};
    std::shared_ptr<cpplib::resource::Event> started_;
    cpplib::apptool::ILogger* logger_;
};

} // namespace nimbo::window
