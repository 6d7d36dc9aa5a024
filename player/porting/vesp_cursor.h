#pragma once
// The remote cursor: which cursor the host window shows and where. Cursors are
// made and applied on the player's window thread only; this side keeps the
// cache of built cursors and tells that thread through posted messages.
#include "vesp.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

// Private window messages posted to the render window.
constexpr uint32_t kVespMsgApplyCursor = 1225;    // wParam 0, lParam 0
constexpr uint32_t kVespMsgCursorPosition = 1627; // wParam 0, lParam y << 16 | x

// System cursor ids of the cursor channel.
enum VespSystemCursor {
    VespCursorArrow = 1,
    VespCursorHelp,
    VespCursorAppStarting,
    VespCursorWait,
    VespCursorCross,
    VespCursorIBeam,
    VespCursorSize,
    VespCursorNo,
    VespCursorSizeNS,
    VespCursorSizeWE,
    VespCursorSizeNWSE,
    VespCursorSizeNESW,
    VespCursorSizeAll,
    VespCursorUpArrow,
    VespCursorHand
};

// The player's window thread, as the cursor functions reach it; it is bound
// while the host's render window is.
class VespCursorWindow {
public:
    virtual ~VespCursorWindow() = default;
    // Queues a message for the window; handled in order, like a window procedure.
    virtual void post(uint32_t message, uintptr_t wParam, intptr_t lParam) = 0;
    // A cursor from width * height 32-bit pixels (blue, green, red, alpha), 0 on failure.
    virtual VespCursorHandle createCursor(const uint8_t* pixels, int width, int height, int hotSpotX, int hotSpotY) = 0;
    // One of VespSystemCursor; owned by the window thread, never released by the caller.
    virtual VespCursorHandle systemCursor(int id) = 0;
    // A built cursor that left the cache. Messages posted before this call may
    // still name it, so the window thread frees it only after handling them.
    virtual void releaseCursor(VespCursorHandle cursor) = 0;
};

namespace vesp {

class RemoteCursor {
public:
    static constexpr size_t kSlots = 20;
    // A built cursor and what it was built from. The frames of an animated picture
    // share one id, so the id alone cannot tell them apart: a slot serves a frame
    // only when the size, hot spot and pixels are the ones it was built from.
    struct Slot {
        int16_t id = 0;
        VespCursorHandle cursor = 0;
        uint16_t width = 0, height = 0, hotSpotX = 0, hotSpotY = 0;
        std::vector<uint8_t> pixels;
        bool serves(const CursorFrame& frame) const;
    };

    void bindWindow(VespCursorWindow* window) { window_.store(window); }
    VespCursorWindow* window() const { return window_.load(); }

    int show(const CursorFrame* frame);
    int hide();
    int showPosition(int x, int y);
    VespCursorHandle build(const uint8_t* pixels, int width, int height, int hotSpotX, int hotSpotY);

    // What message 1225 applies; the session sets the arrow at start.
    VespCursorHandle current() const { return current_.load(); }
    void setCurrent(VespCursorHandle cursor) { current_.store(cursor); }

    // Emptied when a session starts the streaming library.
    void clearCache();
    Slot slot(size_t index) const;
    uint32_t fillCount() const;

private:
    void post(uint32_t message, intptr_t lParam);

    std::atomic<VespCursorWindow*> window_{nullptr};
    std::atomic<VespCursorHandle> current_{0};
    // Only the cursor channel's threads show cursors, one call at a time in
    // practice; the lock makes the cache safe if two ever overlap.
    mutable std::mutex cacheLock_;
    std::array<Slot, kSlots> slots_{};
    uint32_t used_ = 0; // m_CursorMidUsed
};

// The one cursor state behind the Vesp_ cursor functions.
RemoteCursor& remoteCursor();

} // namespace vesp
