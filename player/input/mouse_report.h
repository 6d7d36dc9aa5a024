// The pointer state that mouse events are turned into, and the "MOUSE" channel
// reports it gives: button and wheel changes at once, motion alone at most once per
// motion interval.
#pragma once

#include <cstdint>
#include <optional>

#include "input/input_records.h"

namespace nimbo::input {

constexpr int64_t kMotionIntervalUs = 5000;
constexpr int kPositionRange = 4096;
constexpr int kMaxRelativeMotion = 127;

// A coordinate of the window's client area as 0..4096 of its size; 0 for a size of 0.
uint16_t absolutePosition(int coordinate, int size);

enum class MouseButton : uint8_t { Left = 0x01, Right = 0x02, Middle = 0x04 };

struct MouseEvent {
    // Buttons that went down and up in this event (bits of MouseButton).
    uint8_t pressed = 0;
    uint8_t released = 0;
    int wheel = 0; // > 0 up, < 0 down
    int dx = 0, dy = 0;
    // The pointer in the client area, and the client size.
    int x = 0, y = 0, width = 0, height = 0;
};

class MouseState {
public:
    // The report this event gives, if it gives one. `nowUs` is a monotonic time. The
    // summed motion beyond a report's byte range stays summed for the next report.
    std::optional<MouseChannelReport> handle(const MouseEvent& event, int64_t nowUs);
    // Motion that goes into the next report, from outside the pointer's own events.
    void addMotion(int dx, int dy) {
        sumX_ += dx;
        sumY_ += dy;
    }
    // Summed motion not yet reported.
    bool motionPending() const { return sumX_ != 0 || sumY_ != 0; }
    uint8_t buttons() const { return buttons_; }
    // Buttons up and the summed motion dropped.
    void clear();

private:
    uint8_t buttons_ = 0;
    int64_t sumX_ = 0, sumY_ = 0;
    std::optional<int64_t> lastTimed_;
};

} // namespace nimbo::input
