/*
 * Keeps the cursor state behind the Vesp_ cursor functions, all of which go through one static
 * RemoteCursor. show picks a system cursor, a cached built cursor or a newly built one, stores it
 * as the current cursor and posts the apply message to the window thread. Built cursors live in a
 * ring of slots, and a cursor that leaves a slot is handed to the window's releaseCursor. Building
 * and posting need a bound window; without one the choice is still stored but nothing is posted.
 */
#include "vesp_cursor.h"
#include "vesp_log.h"

#include <cstring>

using vesp::Trace;

namespace vesp {

bool RemoteCursor::Slot::serves(const CursorFrame& frame) const {
    // The stored copy holds exactly width * height * 4 bytes, so requiring at least that many
    // frame bytes keeps the memcmp inside the frame's pixels.
    return cursor && id == frame.id && width == frame.width && height == frame.height && hotSpotX == frame.hotSpotX &&
           hotSpotY == frame.hotSpotY && frame.pixels && frame.pixelBytes >= pixels.size() &&
           std::memcmp(pixels.data(), frame.pixels, pixels.size()) == 0;
}

void RemoteCursor::post(uint32_t message, intptr_t lParam) {
    if (VespCursorWindow* w = window_.load())
        w->post(message, 0, lParam);
}

VespCursorHandle RemoteCursor::build(const uint8_t* pixels, int width, int height, int hotSpotX, int hotSpotY) {
    VespCursorWindow* w = window_.load();
    if (!w || !pixels || width <= 0 || height <= 0)
        return 0;
    return w->createCursor(pixels, width, height, hotSpotX, hotSpotY);
}

int RemoteCursor::show(const CursorFrame* frame) {
    log(Trace, "Vesp_ShowMouse!!!!!!!!!!!!!!!! m_CursorMidUsed=%d", static_cast<int>(fillCount()));
    if (!frame || frame->id == 0) {
        TDCursorDebugPrint("TDCursor : Vesp_ShowMouse invalid params，set m_Cursor=nullptr \n");
        current_.store(0);
        post(kVespMsgApplyCursor, 0);
        return 0;
    }

    VespCursorHandle cursor = 0;
    // Ids 1 to 15 come from the window; with no window bound the cursor stays 0, which hides it.
    if (frame->id >= VespCursorArrow && frame->id <= VespCursorHand) {
        if (VespCursorWindow* w = window_.load())
            cursor = w->systemCursor(frame->id);
    } else {
        // A frame whose pixel count does not match its size is not built from.
        const uint64_t expected = uint64_t{frame->width} * frame->height * 4;
        std::lock_guard guard(cacheLock_);
        const bool complete = frame->pixels && frame->pixelBytes >= expected;
        // A frame whose pixels are too short is neither looked up nor built. For example, a 32x32
        // frame needs 4096 bytes, so one with pixelBytes 4000 ends with cursor 0 and the cursor is
        // hidden.
        if (complete || !frame->pixels) {
            // A frame without pixels names a cursor by its id alone.
            for (const Slot& s : slots_) {
                if (complete ? s.serves(*frame) : (s.cursor && s.id == frame->id)) {
                    cursor = s.cursor;
                    break;
                }
            }
        }
        if (!cursor && complete) {
            cursor = build(frame->pixels, frame->width, frame->height, frame->hotSpotX, frame->hotSpotY);
            if (cursor) {
                // used_ keeps counting past kSlots and the modulo picks the oldest slot. For
                // example, with used_ at 20 the new cursor overwrites slot 0.
                Slot& s = slots_[used_ % kSlots];
                const VespCursorHandle replaced = s.cursor;
                s = {frame->id,
                     cursor,
                     frame->width,
                     frame->height,
                     frame->hotSpotX,
                     frame->hotSpotY,
                     std::vector<uint8_t>(frame->pixels, frame->pixels + expected)};
                ++used_;
                // The evicted cursor is released only after its slot holds the new one, and
                // releaseCursor lets messages already posted still name it.
                if (replaced) {
                    if (VespCursorWindow* w = window_.load())
                        w->releaseCursor(replaced);
                }
            }
        }
    }
    log(Trace, "TDCursor : Vesp_ShowMouse, cursorId=%d, m_Cursor=%llx", frame->id,
        static_cast<unsigned long long>(cursor));
    current_.store(cursor);
    post(kVespMsgApplyCursor, 0);
    return 0;
}

int RemoteCursor::hide() {
    log(Trace, "Vesp_HideMouse!!!!!!!!!!!!!!!!");
    current_.store(0);
    post(kVespMsgApplyCursor, 0);
    return 0;
}

int RemoteCursor::showPosition(int x, int y) {
    if (window_.load()) {
        // y goes into the high 16 bits and x into the low 16 bits. For example, x 100 and y 50
        // give 0x00320064.
        const uint32_t lParam = (static_cast<uint32_t>(y) << 16) | (static_cast<uint32_t>(x) & 0xFFFF);
        post(kVespMsgCursorPosition, static_cast<intptr_t>(lParam));
    }
    log(Trace, "Vesp_ShowMousePosition x = %d,y = %d", static_cast<int16_t>(x), static_cast<int16_t>(y));
    return 0;
}

void RemoteCursor::clearCache() {
    std::lock_guard guard(cacheLock_);
    VespCursorWindow* w = window_.load();
    for (Slot& s : slots_) {
        if (s.cursor) {
            // Never leave a freed cursor as the one the next message applies.
            VespCursorHandle expected = s.cursor;
            // The current cursor is cleared only when it is this slot's cursor, so a system cursor
            // stays current.
            current_.compare_exchange_strong(expected, 0);
            if (w)
                w->releaseCursor(s.cursor);
        }
        s = {};
    }
    used_ = 0;
}

RemoteCursor::Slot RemoteCursor::slot(size_t index) const {
    std::lock_guard guard(cacheLock_);
    // An index out of range returns an empty slot instead of failing.
    return index < kSlots ? slots_[index] : Slot{};
}

uint32_t RemoteCursor::fillCount() const {
    std::lock_guard guard(cacheLock_);
    return used_;
}

RemoteCursor& remoteCursor() {
    // This is constructed on first use and shared by every thread that calls the C functions.
    static RemoteCursor cursor;
    return cursor;
}

} // namespace vesp

extern "C" {

int Vesp_ShowMouse(const CursorFrame* frame) { return vesp::remoteCursor().show(frame); }
int Vesp_HideMouse(void) { return vesp::remoteCursor().hide(); }
int Vesp_ShowMousePosition(int x, int y) { return vesp::remoteCursor().showPosition(x, y); }

VespCursorHandle TDCursorCreateIcon(const uint8_t* pixels, int width, int height, int hotSpotX, int hotSpotY) {
    return vesp::remoteCursor().build(pixels, width, height, hotSpotX, hotSpotY);
}

} // extern "C"
