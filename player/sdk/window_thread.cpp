#include "window_thread.h"

#include <SDL.h>
#include <poll.h>

#include <algorithm>
#include <chrono>
#include <vector>
#include <sys/eventfd.h>
#include <unistd.h>

#include "cpplib/logger.h"
#include "x_error_trap.h"

namespace nimbo::window {

using cpplib::apptool::LogError;
using cpplib::apptool::LogInfo;

WindowThread::WindowThread(cpplib::apptool::ILogger* logger)
    : Thread("nimbo_window", logger), wakeFd_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)), logger_(logger) {}

WindowThread::~WindowThread() {
    // A thread left running after a timed-out stop still polls the descriptor.
    if (stop(kStopTimeoutMs) && wakeFd_ >= 0)
        close(wakeFd_);
}

bool WindowThread::start() {
    // Host threads may come here at once (each export that needs the thread starts
    // it): one starts it and waits for its start, the others wait for that.
    std::lock_guard lock(startLock_);
    if (ready_)
        return true;
    startFailed_ = false;
    started_ = std::make_shared<cpplib::resource::Event>();
    auto started = started_;
    if (!Thread::start())
        return false;
    started->wait();
    if (startFailed_) {
        Thread::stop(kStopTimeoutMs);
        return false;
    }
    return true;
}

bool WindowThread::stop(unsigned timeoutMs) {
    stopEvent().set();
    wake();
    return Thread::stop(timeoutMs);
}

bool WindowThread::onWindowThread() const { return id() != 0 && static_cast<int>(gettid()) == id() && ready_; }

void WindowThread::setMessageHandler(uint32_t message, MessageHandler handler) {
    std::lock_guard lock(handlerLock_);
    handlers_[message] = std::move(handler);
}

void WindowThread::setXEventHandler(XEventHandler handler) {
    std::lock_guard lock(handlerLock_);
    xHandler_ = std::move(handler);
}

void WindowThread::setSdlEventHandler(SdlEventHandler handler) {
    std::lock_guard lock(handlerLock_);
    sdlHandler_ = std::move(handler);
}

void WindowThread::setTeardown(Teardown teardown) {
    std::lock_guard lock(handlerLock_);
    teardown_ = std::move(teardown);
}

bool WindowThread::post(uint32_t message, uintptr_t wParam, intptr_t lParam) {
    return push({message, wParam, lParam, {}});
}

bool WindowThread::call(const std::function<void()>& task) {
    if (onWindowThread()) {
        task();
        return true;
    }
    struct Outcome {
        cpplib::resource::Event done;
        std::atomic<bool> ran{false};
    };
    auto outcome = std::make_shared<Outcome>();
    bool queued = push({0, 0, 0, [&task, outcome](bool run) {
                            if (run) {
                                task();
                                outcome->ran = true;
                            }
                            outcome->done.set();
                        }});
    if (!queued)
        return false;
    outcome->done.wait();
    return outcome->ran;
}

WindowThread::Bounded WindowThread::callWithin(std::function<void()> task, std::chrono::milliseconds bound) {
    if (onWindowThread()) {
        task();
        return Bounded::Ran;
    }
    struct Outcome {
        std::mutex lock;
        std::condition_variable done;
        bool finished = false; // ran, or was dropped as the thread closed
        bool ran = false;
        bool abandoned = false; // the caller no longer waits: it counts as overdue
    };
    auto outcome = std::make_shared<Outcome>();
    bool queued = push({0, 0, 0, [this, task = std::move(task), outcome](bool run) {
                            if (run)
                                task();
                            std::lock_guard guard(outcome->lock);
                            outcome->finished = true;
                            outcome->ran = run;
                            if (outcome->abandoned)
                                --overdue_;
                            outcome->done.notify_all();
                        }});
    if (!queued)
        return Bounded::Dropped;
    std::unique_lock guard(outcome->lock);
    if (overdue_.load() == 0)
        outcome->done.wait_for(guard, bound, [&] { return outcome->finished; });
    if (!outcome->finished) {
        outcome->abandoned = true;
        ++overdue_;
        return Bounded::Pending;
    }
    return outcome->ran ? Bounded::Ran : Bounded::Dropped;
}

bool WindowThread::postTask(std::function<void()> task) {
    return push({0, 0, 0, [task = std::move(task)](bool run) {
                     if (run)
                         task();
                 }});
}

bool WindowThread::push(Item item) {
    {
        std::lock_guard lock(queueLock_);
        if (!accepting_)
            return false;
        queue_.push_back(std::move(item));
    }
    wake();
    return true;
}

void WindowThread::wake() {
    uint64_t one = 1;
    if (wakeFd_ >= 0)
        (void)!write(wakeFd_, &one, sizeof one);
}

bool WindowThread::openVideo() {
    // A server busy with many connecting clients may turn one away for a moment.
    for (int attempt = 0; attempt < 3 && !display_; ++attempt) {
        if (attempt)
            usleep(20000);
        display_ = XOpenDisplay(nullptr);
    }
    if (!display_) {
        LogError(logger_, "window thread: no X display");
        return false;
    }
    // Only the X11 driver can sit inside a host's X window; SDL must not take the
    // host's signals either.
    // The trap goes in before SDL starts and comes out after SDL has closed: SDL
    // hands errors it does not expect on to the handler it found, which then is
    // ours rather than Xlib's, which would end the process.
    noteHostErrorHandler();
    installErrorTrap(display_);
    SDL_SetHint(SDL_HINT_VIDEODRIVER, "x11");
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    SDL_SetHint(SDL_HINT_VIDEO_X11_NET_WM_BYPASS_COMPOSITOR, "0");
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
        LogError(logger_, "window thread: SDL video failed: %s", SDL_GetError());
        removeErrorTrap(display_);
        XCloseDisplay(display_);
        display_ = nullptr;
        return false;
    }
    std::lock_guard lock(queueLock_);
    accepting_ = true;
    return true;
}

void WindowThread::closeVideo() {
    {
        std::lock_guard lock(queueLock_);
        accepting_ = false;
    }
    runQueued(); // releases callers still waiting; tasks no longer run
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
    // The last user of SDL ends it; the game-controller support, when started, is
    // ended by the thread that started it (it unloads libraries, which this thread
    // cannot do while the host unloads the player).
    if (SDL_WasInit(0) == 0)
        SDL_Quit();
    else
        SDL_TLSCleanup(); // what SDL keeps for this thread, which SDL_Quit would free
    XSync(display_, False);
    removeErrorTrap(display_);
    XCloseDisplay(display_);
    display_ = nullptr;
}

void WindowThread::run() {
    auto started = started_;
    if (!openVideo()) {
        startFailed_ = true;
        started->set();
        return;
    }
    ready_ = true;
    started->set();
    LogInfo(logger_, "window thread started");

    while (!stopRequested()) {
        waitForWork();
        pumpSdl();
        pumpX();
        runQueued();
        runTimers();
    }
    watchedFd_ = -1;

    Teardown teardown;
    {
        std::lock_guard lock(handlerLock_);
        teardown = teardown_;
    }
    if (teardown)
        teardown();
    XSync(display_, False);
    ready_ = false;
    closeVideo();
}

void WindowThread::waitForWork() {
    if (XPending(display_))
        return;
    {
        std::lock_guard lock(queueLock_);
        if (!queue_.empty())
            return;
    }
    pollfd fds[3] = {{wakeFd_, POLLIN, 0}, {ConnectionNumber(display_), POLLIN, 0}, {watchedFd_, POLLIN, 0}};
    // The time-out bounds how long SDL input already read into its buffers waits.
    poll(fds, fds[2].fd >= 0 ? 3 : 2, std::min(10, msToNextTimer()));
    uint64_t count;
    while (read(wakeFd_, &count, sizeof count) > 0) {
    }
}

namespace {
uint64_t steadyMs() {
    using namespace std::chrono;
    return static_cast<uint64_t>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}
} // namespace

void WindowThread::setTimer(uint32_t id, unsigned intervalMs, std::function<void()> proc) {
    {
        std::lock_guard lock(timerLock_);
        timers_[id] = Timer{intervalMs, steadyMs() + intervalMs, ++timerGeneration_, std::move(proc)};
    }
    wake();
}

void WindowThread::killTimer(uint32_t id) {
    std::unique_lock lock(timerLock_);
    timers_.erase(id);
    // A run of the procedure under way finishes first; one that has not begun never
    // will, since every run looks the timer up under this lock.
    if (!onWindowThread())
        timerIdle_.wait(lock, [&] { return !timerRunning_ || runningTimer_ != id; });
}

int WindowThread::msToNextTimer() {
    std::lock_guard lock(timerLock_);
    uint64_t now = steadyMs();
    int wait = 10;
    for (const auto& [id, timer] : timers_)
        wait = std::min<int>(wait, timer.dueMs > now ? static_cast<int>(timer.dueMs - now) : 0);
    return wait;
}

void WindowThread::runTimers() {
    std::vector<std::pair<uint32_t, uint64_t>> due;
    {
        std::lock_guard lock(timerLock_);
        uint64_t now = steadyMs();
        for (const auto& [id, timer] : timers_)
            if (timer.dueMs <= now)
                due.emplace_back(id, timer.generation);
    }
    for (const auto& [id, generation] : due) {
        std::function<void()> proc;
        {
            // Killed or replaced since: not run.
            std::lock_guard lock(timerLock_);
            auto found = timers_.find(id);
            if (found == timers_.end() || found->second.generation != generation)
                continue;
            // Ticks missed while busy are not made up.
            found->second.dueMs = steadyMs() + found->second.intervalMs;
            proc = found->second.proc;
            timerRunning_ = true;
            runningTimer_ = id;
        }
        proc();
        {
            std::lock_guard lock(timerLock_);
            timerRunning_ = false;
            // The procedure (and what it holds) goes before a killer is let go.
            proc = nullptr;
        }
        timerIdle_.notify_all();
    }
}

// Handlers are copied out under the lock and run without it, so that they may set
// handlers themselves.
template <typename Handler, typename Event>
void WindowThread::deliver(const Handler& source, Event& event) {
    Handler handler;
    {
        std::lock_guard lock(handlerLock_);
        handler = source;
    }
    if (handler)
        handler(event);
}

void WindowThread::pumpSdl() {
    SDL_Event event;
    while (SDL_PollEvent(&event))
        deliver(sdlHandler_, event);
}

void WindowThread::pumpX() {
    while (XPending(display_)) {
        XEvent event;
        XNextEvent(display_, &event);
        deliver(xHandler_, event);
    }
}

void WindowThread::runQueued() {
    for (;;) {
        Item item;
        bool live;
        {
            std::lock_guard lock(queueLock_);
            if (queue_.empty())
                return;
            item = std::move(queue_.front());
            queue_.pop_front();
            live = accepting_;
        }
        if (live) {
            dispatch(item);
        } else if (item.task) {
            item.task(false); // closing: the waiting caller is released, the task not run
        }
    }
}

void WindowThread::dispatch(Item& item) {
    if (item.task) {
        item.task(true);
        return;
    }
    MessageHandler handler;
    {
        std::lock_guard lock(handlerLock_);
        auto found = handlers_.find(item.message);
        if (found != handlers_.end())
            handler = found->second;
    }
    if (handler)
        handler(item.message, item.wParam, item.lParam);
}

} // namespace nimbo::window
