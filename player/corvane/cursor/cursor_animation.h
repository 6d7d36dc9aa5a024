// Animates the shown cursor picture: every 5 ms the "timer thread" checks whether
// the next frame of the picture at the front of the cache is due and shows it.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>

#include "corvane/cursor/picture_cache.h"

namespace cursorpic {

// What the channel shows; read by the timer thread.
struct CursorShowState {
    std::atomic<bool> visible{false};
    std::atomic<int16_t> shownId{0};
};

// A frame delay of 0 would switch frames on every pass; it is held this long instead.
constexpr int64_t kMinFrameDelayMs = 20;

class CursorAnimation {
public:
    using Show = std::function<void(const CursorFrame&)>;
    CursorAnimation(PictureCache& cache, CursorShowState& state, Show show);
    ~CursorAnimation();

    // The shown picture starts again at frame 0, switched at nowMs.
    void restart(int64_t nowMs);
    // One pass: shows the next frame when it is due. True when it showed one.
    bool step(int64_t nowMs);

    bool start();
    void stop();

private:
    PictureCache& cache_;
    CursorShowState& state_;
    Show show_;
    std::mutex lock_; // frame index and switch time
    uint16_t frame_ = 0;
    int64_t lastSwitch_ = 0;
    std::mutex runLock_;
    std::condition_variable wake_;
    bool stopped_ = true;
    std::thread thread_;
};

} // namespace cursorpic
