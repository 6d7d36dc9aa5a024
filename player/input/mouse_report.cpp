/*
 * Builds MOUSE channel reports from pointer events. MouseState keeps the held buttons, the motion
 * summed since the last report and the time of the last timed report.
 */
#include "input/mouse_report.h"

#include <algorithm>

namespace nimbo::input {

namespace {

int8_t clampMotion(int64_t sum) {
    return static_cast<int8_t>(std::clamp<int64_t>(sum, -kMaxRelativeMotion, kMaxRelativeMotion));
}

} // namespace

uint16_t absolutePosition(int coordinate, int size) {
    if (size <= 0)
        return 0;
    // Done in double so coordinate * 4096 cannot overflow int: 400 of 800 gives 2048, and points
    // outside the area clamp to 0 or 4096.
    double scaled = static_cast<double>(coordinate) * kPositionRange / size;
    return static_cast<uint16_t>(std::clamp(scaled, 0.0, static_cast<double>(kPositionRange)));
}

std::optional<MouseChannelReport> MouseState::handle(const MouseEvent& event, int64_t nowUs) {
    bool change = false;
    uint8_t before = buttons_;
    buttons_ = static_cast<uint8_t>((buttons_ | event.pressed) & ~event.released);
    // Any pressed or released bit reports, even one that changes nothing.
    if (buttons_ != before || event.pressed || event.released)
        change = true;
    uint8_t wheel = 0;
    if (event.wheel != 0) {
        wheel = event.wheel > 0 ? 1 : 0xFF;
        change = true;
    }
    // The first event always reports; button and wheel reports do not restart the interval.
    if (!lastTimed_ || nowUs - *lastTimed_ >= kMotionIntervalUs) {
        lastTimed_ = nowUs;
        change = true;
    }
    sumX_ += event.dx;
    sumY_ += event.dy;
    if (!change)
        return std::nullopt;
    MouseChannelReport report;
    report.buttons = buttons_;
    report.x = absolutePosition(event.x, event.width);
    report.y = absolutePosition(event.y, event.height);
    report.relX = clampMotion(sumX_);
    report.relY = clampMotion(sumY_);
    report.wheel = wheel;
    // Only the sent part is removed: a sum of 300 sends 127 and keeps 173.
    sumX_ -= report.relX;
    sumY_ -= report.relY;
    return report;
}

void MouseState::clear() {
    buttons_ = 0;
    sumX_ = sumY_ = 0;
}

} // namespace nimbo::input
