/*
 * Animates the shown cursor picture: a thread started by start calls step with the current time,
 * then waits up to 5 ms on wake_ before the next pass. step returns early unless the shared show
 * state is visible and its id is outside 1 to 15 and in the cache. It then asks the cache for the
 * next frame index and its delay, and switches only once that delay has passed since the last
 * switch. frame_ and lastSwitch_ are guarded by lock_, so restart may run on another thread;
 * runLock_ and stopped_ control the thread's life.
 */
#include "corvane/cursor/cursor_animation.h"

#include <chrono>

namespace cursorpic {

CursorAnimation::CursorAnimation(PictureCache& cache, CursorShowState& state, Show show)
    : cache_(cache), state_(state), show_(std::move(show)) {}

CursorAnimation::~CursorAnimation() { stop(); }

void CursorAnimation::restart(int64_t nowMs) {
    std::lock_guard guard(lock_);
    frame_ = 0;
    lastSwitch_ = nowMs;
}

bool CursorAnimation::step(int64_t nowMs) {
    if (!state_.visible.load())
        return false;
    const int16_t id = state_.shownId.load();
    if (id >= 1 && id <= 15)
        return false;
    if (!cache_.find(id))
        return false;
    ShownFrame shown;
    {
        std::lock_guard guard(lock_);
        uint16_t next = frame_, delay = 0;
        if (!cache_.nextFrame(next, delay))
            return false;
        // The cache gives the delay in tens of milliseconds: a delay of 7 waits 70 ms, and a delay
        // of 0 waits kMinFrameDelayMs, 20 ms.
        const int64_t due = delay == 0 ? kMinFrameDelayMs : int64_t{delay} * 10;
        if (nowMs - lastSwitch_ < due)
            return false;
        if (!cache_.frameData(id, next, shown))
            return false;
        frame_ = next;
        lastSwitch_ = nowMs;
    }
    // Called after lock_ is released, so a slow display never blocks restart.
    show_(shown.frame);
    return true;
}

bool CursorAnimation::start() {
    std::lock_guard guard(runLock_);
    if (thread_.joinable())
        return true;
    stopped_ = false;
    thread_ = std::thread([this] {
        std::unique_lock lock(runLock_);
        while (!stopped_) {
            // The run lock is dropped around step, so stop can set stopped_ during a pass; the
            // wait predicate then ends the wait at once.
            lock.unlock();
            step(Vesp_GetTime());
            lock.lock();
            wake_.wait_for(lock, std::chrono::milliseconds(5), [this] { return stopped_; });
        }
    });
    return true;
}

void CursorAnimation::stop() {
    {
        std::lock_guard guard(runLock_);
        stopped_ = true;
    }
    wake_.notify_all();
    // Joining its own thread would throw, so a stop made from the animation thread, for instance
    // through show_, does not join.
    if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id())
        thread_.join();
}

} // namespace cursorpic
