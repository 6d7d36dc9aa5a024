/*
 * Shows pictures on the window thread while the calling thread waits a bounded time for each.
 * State is shared by pointer with every posted task, so a task that runs after the channel is gone
 * still finds it. Tickets pair each post with its finish: `posted` counts posts, `finished` holds
 * the last ticket done, and while they differ a picture is in flight and new ones are dropped.
 * Drawing and the destructor meet on `callbackLock`, so no draw or callback outlasts destruction.
 */
#include "render_channel.h"

#include <SDL.h>

#include <condition_variable>
#include <mutex>

namespace nimbo::media {

using cpplib::apptool::LogError;
using cpplib::apptool::LogInfo;

struct SdlRenderChannel::State {
    State(WindowAccess a, cpplib::apptool::ILogger* l, PictureShown shown, WindowOutput::RendererMaker maker)
        : access(std::move(a)), logger(l), onPresented(std::move(shown)),
          output(WindowOutput::Way::Renderer, l, std::move(maker)) {}

    WindowAccess access;
    cpplib::apptool::ILogger* logger = nullptr;

    // Held while a picture is drawn and its callback runs, so that the destructor
    // can end both for good.
    std::mutex callbackLock;
    bool alive = true;
    PictureShown onPresented;

    // The video thread's wait for the window thread.
    std::mutex doneLock;
    std::condition_variable done;
    uint64_t posted = 0;
    uint64_t finished = 0;
    PresentResult result = PresentResult::Dropped;

    // Window thread only.
    WindowOutput output;
    bool lostReported = false;

    // Stores the outcome before waking waiters, under `doneLock`, so a waiter that sees `finished
    // >= ticket` also sees this call's result.
    void finish(uint64_t ticket, PresentResult r) {
        {
            std::lock_guard guard(doneLock);
            finished = ticket;
            result = r;
        }
        done.notify_all();
    }

    SDL_Window* currentWindow() const { return access.window ? access.window() : nullptr; }

    void release() { output.release(currentWindow()); }

    PresentResult draw(const Picture& p) {
        std::lock_guard guard(callbackLock);
        // Checked under `callbackLock`: once the destructor has cleared `alive`, a task that runs
        // late draws nothing and calls no callback.
        if (!alive)
            return PresentResult::Dropped;
        SDL_Window* current = currentWindow();
        if (!current)
            return PresentResult::Dropped;
        WindowOutput::Result shown = output.show(current, p);
        if (output.takeFellBack())
            LogError(logger, "m_Processor  VideoProcessBlt error");
        if (shown != WindowOutput::Result::Shown) {
            // The loss is logged once; a later successful show clears the flag, so a new loss is
            // logged again.
            if (!lostReported)
                LogInfo(logger, "render channel: output lost (%s); taken up again with the next picture",
                        SDL_GetError());
            lostReported = true;
            return PresentResult::Dropped;
        }
        lostReported = false;
        if (onPresented)
            onPresented(p.pts);
        return PresentResult::Shown;
    }
};

SdlRenderChannel::SdlRenderChannel(WindowAccess access, cpplib::apptool::ILogger* logger, PictureShown onPresented,
                                   unsigned waitMs, WindowOutput::RendererMaker makeRenderer)
    : state_(std::make_shared<State>(std::move(access), logger, std::move(onPresented), std::move(makeRenderer))),
      waitMs_(waitMs) {}

SdlRenderChannel::~SdlRenderChannel() {
    {
        std::lock_guard guard(state_->callbackLock);
        state_->alive = false;
        state_->onPresented = nullptr;
    }
    // A copy keeps the state alive for the posted release task, which may run after this object is
    // gone.
    auto state = state_;
    uint64_t ticket;
    {
        std::lock_guard guard(state->doneLock);
        ticket = ++state->posted;
    }
    // With no way to post, nothing is released on the window thread and there is nothing to wait
    // for.
    if (!state->access.post || !state->access.post([state, ticket] {
            state->release();
            state->finish(ticket, PresentResult::Dropped);
        }))
        return;
    std::unique_lock lock(state->doneLock);
    state->done.wait_for(lock, std::chrono::milliseconds(waitMs_), [&] { return state->finished >= ticket; });
}

SdlRenderChannel::Mode SdlRenderChannel::mode() const {
    return state_->output.way() == WindowOutput::Way::Renderer ? Mode::Renderer : Mode::Blit;
}

PresentResult SdlRenderChannel::present(std::shared_ptr<const Picture> picture) {
    auto state = state_;
    uint64_t ticket;
    {
        std::lock_guard guard(state->doneLock);
        // The window has not shown the former picture yet: this one is not queued
        // behind it.
        if (state->finished != state->posted)
            return PresentResult::Dropped;
        ticket = ++state->posted;
    }
    bool queued = state->access.post &&
                  state->access.post([state, picture, ticket] { state->finish(ticket, state->draw(*picture)); });
    if (!queued) {
        // Finishing the ticket here brings `finished` back to `posted`, so the next picture is not
        // dropped forever.
        state->finish(ticket, PresentResult::Failed);
        return PresentResult::Failed;
    }
    std::unique_lock lock(state->doneLock);
    // On a timeout the ticket stays unfinished, so later pictures are dropped until the window
    // thread finishes it.
    if (!state->done.wait_for(lock, std::chrono::milliseconds(waitMs_), [&] { return state->finished >= ticket; }))
        return PresentResult::TimedOut;
    return state->result;
}

} // namespace nimbo::media
