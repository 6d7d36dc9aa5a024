#include "window_renderer.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>

#include "window_output.h"

namespace nimbo::media {

using cpplib::apptool::LogError;
using cpplib::apptool::LogInfo;

// How long the renderer's end waits for the window thread to let go of what it holds;
// a stop never hangs on a window thread that is held up.
constexpr auto kReleaseWait = std::chrono::milliseconds(500);

// The writer is touched on the window thread only; `alive`, `figures`, `onPresented`
// and the watch are ended by the destructor under `callbackLock`; the waiting
// pictures and the counts are guarded by `waitingLock`.
struct WindowPictureRenderer::State {
    WindowAccess access;
    StreamFigures* figures = nullptr;
    cpplib::apptool::ILogger* logger = nullptr;
    std::mutex callbackLock;
    PictureShown onPresented;
    Watch watch;
    bool alive = true;

    std::mutex waitingLock;
    std::deque<std::shared_ptr<const Picture>> waiting;
    uint64_t presented = 0, dropped = 0;

    std::mutex releasedLock;
    std::condition_variable releasedSignal;
    bool released = false;

    WindowOutput output{WindowOutput::Way::Surface};
    WindowOutput::Result lastFailure = WindowOutput::Result::Shown;

    void countDrop(uint64_t pts) {
        ++dropped;
        if (watch.dropped)
            watch.dropped(pts);
    }

    // The oldest waiting picture, taken on the window thread.
    void showNext() {
        std::lock_guard guard(callbackLock);
        std::shared_ptr<const Picture> p;
        {
            std::lock_guard waitingGuard(waitingLock);
            if (waiting.empty())
                return; // pushed out by a newer one, whose own task shows it
            p = std::move(waiting.front());
            waiting.pop_front();
        }
        if (!alive)
            return;
        auto start = std::chrono::steady_clock::now();
        auto result = output.show(access.window ? access.window() : nullptr, *p);
        if (result != WindowOutput::Result::Shown) {
            // Reported once until a picture is shown again: a window being resized or
            // gone loses a few pictures and then shows the next.
            if (result != lastFailure)
                LogError(logger, "renderer: %dx%d picture not shown: %s", p->width, p->height,
                         result == WindowOutput::Result::Lost ? "no window surface" : "surface format not supported");
            lastFailure = result;
            std::lock_guard waitingGuard(waitingLock);
            countDrop(p->pts);
            return;
        }
        if (lastFailure != WindowOutput::Result::Shown)
            LogInfo(logger, "renderer: %dx%d pictures shown again", p->width, p->height);
        lastFailure = WindowOutput::Result::Shown;
        if (figures) {
            auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
            figures->renderMsSum += static_cast<uint32_t>(ms.count());
            ++figures->renderCount;
        }
        {
            std::lock_guard waitingGuard(waitingLock);
            ++presented;
        }
        if (watch.shown)
            watch.shown(p->pts);
        if (onPresented)
            onPresented(p->pts);
    }
};

WindowPictureRenderer::WindowPictureRenderer(WindowAccess access, StreamFigures* figures,
                                             cpplib::apptool::ILogger* logger, PictureShown onPresented)
    : state_(std::make_shared<State>()) {
    state_->access = std::move(access);
    state_->figures = figures;
    state_->logger = logger;
    state_->onPresented = std::move(onPresented);
}

WindowPictureRenderer::~WindowPictureRenderer() {
    auto state = state_;
    {
        std::lock_guard guard(state->callbackLock);
        state->alive = false;
        state->onPresented = nullptr;
        state->figures = nullptr;
        // The pictures go back to the decoder's pool now, not when the window thread
        // comes round to their tasks.
        std::lock_guard waitingGuard(state->waitingLock);
        state->watch = {};
        state->waiting.clear();
    }
    // When the thread no longer runs, SDL is closed and took the window's surface
    // with it; else the converter goes on the thread that used it.
    bool queued = state->access.post && state->access.post([state] {
        {
            std::lock_guard guard(state->releasedLock);
            state->released = true;
        }
        state->releasedSignal.notify_all();
    });
    // A thread already held up past a stop's bound would not get to it within this wait.
    if (!queued || (state->access.heldUp && state->access.heldUp()))
        return;
    std::unique_lock lock(state->releasedLock);
    state->releasedSignal.wait_for(lock, kReleaseWait, [&] { return state->released; });
}

void WindowPictureRenderer::watch(Watch watch) {
    std::lock_guard guard(state_->callbackLock);
    std::lock_guard waitingGuard(state_->waitingLock);
    state_->watch = std::move(watch);
}

uint64_t WindowPictureRenderer::presentedCount() const {
    std::lock_guard guard(state_->waitingLock);
    return state_->presented;
}

uint64_t WindowPictureRenderer::droppedCount() const {
    std::lock_guard guard(state_->waitingLock);
    return state_->dropped;
}

PresentResult WindowPictureRenderer::present(std::shared_ptr<const Picture> picture) {
    auto state = state_;
    {
        std::lock_guard guard(state->waitingLock);
        if (state->waiting.size() >= kMaxWaiting) {
            state->countDrop(state->waiting.front()->pts);
            state->waiting.pop_front();
        }
        state->waiting.push_back(std::move(picture));
    }
    if (state->access.post && state->access.post([state] { state->showNext(); }))
        return PresentResult::Queued;
    // No window thread: nothing will show it.
    std::lock_guard guard(state->waitingLock);
    if (!state->waiting.empty()) {
        state->countDrop(state->waiting.back()->pts);
        state->waiting.pop_back();
    }
    return PresentResult::Failed;
}

} // namespace nimbo::media
