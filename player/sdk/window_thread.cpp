#include "window_thread.h"

#include <SDL.h>
#include <unistd.h>

#include "cpplib/logger.h"
#include "x_error_trap.h"

namespace nimbo::window {

using cpplib::apptool::LogError;
using cpplib::apptool::LogInfo;

WindowThread::WindowThread(cpplib::apptool::ILogger* logger) : Thread("nimbo_window", logger), logger_(logger) {}

WindowThread::~WindowThread() { stop(kStopTimeoutMs); }

bool WindowThread::start() {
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

bool WindowThread::push(Item item) {
    std::lock_guard lock(queueLock_);
    if (!accepting_)
        return false;
    queue_.push_back(std::move(item));
    SDL_Event event{};
    event.type = wakeEvent_;
    SDL_PushEvent(&event);
    return true;
}

void WindowThread::wake() {
    std::lock_guard lock(queueLock_);
    if (!accepting_)
        return;
    SDL_Event event{};
    event.type = wakeEvent_;
    SDL_PushEvent(&event);
}

bool WindowThread::openVideo() {
    display_ = XOpenDisplay(nullptr);
    if (!display_) {
        LogError(logger_, "window thread: no X display");
        return false;
    }
    // Only the X11 driver can sit inside a host's X window; SDL must not take the
    // host's signals either.
    SDL_SetHint(SDL_HINT_VIDEODRIVER, "x11");
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    SDL_SetHint(SDL_HINT_VIDEO_X11_NET_WM_BYPASS_COMPOSITOR, "0");
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
        LogError(logger_, "window thread: SDL video failed: %s", SDL_GetError());
        XCloseDisplay(display_);
        display_ = nullptr;
        return false;
    }
    // SDL has put its error handler in place by now; ours goes in front of it.
    installErrorTrap(display_);
    uint32_t wake = SDL_RegisterEvents(1);
    std::lock_guard lock(queueLock_);
    wakeEvent_ = wake == static_cast<uint32_t>(-1) ? static_cast<uint32_t>(SDL_USEREVENT) : wake;
    accepting_ = true;
    return true;
}

void WindowThread::closeVideo() {
    {
        std::lock_guard lock(queueLock_);
        accepting_ = false;
    }
    runQueued(); // releases callers still waiting; tasks no longer run
    removeErrorTrap(display_);
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
    SDL_Quit();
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
        SDL_Event event;
        if (SDL_WaitEventTimeout(&event, 10)) {
            do {
                if (event.type == wakeEvent_)
                    continue;
                SdlEventHandler handler;
                {
                    std::lock_guard lock(handlerLock_);
                    handler = sdlHandler_;
                }
                if (handler)
                    handler(event);
            } while (SDL_PollEvent(&event));
        }
        pumpX();
        runQueued();
    }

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

void WindowThread::pumpX() {
    while (XPending(display_)) {
        XEvent event;
        XNextEvent(display_, &event);
        XEventHandler handler;
        {
            std::lock_guard lock(handlerLock_);
            handler = xHandler_;
        }
        if (handler)
            handler(event);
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
