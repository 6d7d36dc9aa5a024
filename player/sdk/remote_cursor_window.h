#pragma once
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <utility>

#include "player_windows.h"
#include "vesp_cursor.h"

struct SDL_Cursor;

namespace nimbo::window {

// The window side of the remote cursor: the streaming library's cursor calls reach
// the player's window thread through this, and its handlers of messages 1225 and
// 1627 show the cursor and follow its position there.
//
// Every cursor is made, set and freed on the window thread. Handles given out are
// SDL cursors; the window thread keeps the set of those it made and has not freed,
// so a stale handle is never set.
class RemoteCursorWindow final : public VespCursorWindow {
public:
    // A private message of the player: frees a built cursor (wParam) in its turn,
    // after every message posted before it.
    static constexpr uint32_t kMsgReleaseCursor = 0x10001;
    // The system cursor is not moved towards the remote position when it is this
    // close already in both axes.
    static constexpr int kNearPixels = 6;
    // How long the streaming library's thread waits for the window thread to make a
    // cursor. A stop waits for that thread, so the wait is bounded; it is longer than
    // a stop's own steps there, since a cursor not made in time is lost until the next
    // picture, and a busy window thread (pictures to convert) may take a while.
    static constexpr std::chrono::milliseconds kMakeWait{500};

    RemoteCursorWindow(PlayerWindows& windows, vesp::RemoteCursor& cursor, cpplib::apptool::ILogger* logger = nullptr);
    ~RemoteCursorWindow() override;
    RemoteCursorWindow(const RemoteCursorWindow&) = delete;
    RemoteCursorWindow& operator=(const RemoteCursorWindow&) = delete;

    // The cursor calls reach this window from now on.
    void bind();
    // They reach no window any more; cursors already made stay.
    void unbind();
    // Before the window thread ends: unbinds, empties the cursor cache and frees every
    // cursor made here, on the window thread.
    void close();

    void post(uint32_t message, uintptr_t wParam, intptr_t lParam) override;
    VespCursorHandle createCursor(const uint8_t* pixels, int width, int height, int hotSpotX, int hotSpotY) override;
    VespCursorHandle systemCursor(int id) override;
    void releaseCursor(VespCursorHandle cursor) override;

    // The input reset of a cursor lock, unlock or screen change (window thread).
    void resetInput(bool withPosition);

    // Runs after the input reset of resetInput (window thread).
    void setInputResetHook(std::function<void(bool withPosition)> hook) { inputResetHook_ = std::move(hook); }
    // Runs when message 1225 finds a remote cursor present (true) or none (false)
    // where the last one found the other (window thread).
    void setPresenceHook(std::function<void(bool present)> hook) { presenceHook_ = std::move(hook); }
    // Runs just before the player itself moves the pointer to a root point (window
    // thread): that move is the remote cursor's, not the user's.
    void setWarpHook(std::function<void(int x, int y)> hook) { warpHook_ = std::move(hook); }
    // The pointer came back from the home window (window thread).
    void returnInside() { outside_ = false; }

    // The last remote cursor position on the screen; (0, 0) before the first.
    std::pair<int, int> remotePoint() const;
    // The remote cursor went into the virtual home window and the pointer was let go.
    bool outside() const { return outside_; }
    // Built cursors freed so far.
    unsigned freedCount() const { return freed_; }
    // Whether the cursor was made here and is not freed yet; window thread only.
    bool liveOnThread(VespCursorHandle cursor) const;

private:
    // Window thread only.
    void applyCursor();
    void followPosition(intptr_t lParam);
    void freeCursor(SDL_Cursor* cursor);
    SDL_Cursor* systemCursorOnThread(int id);
    SDL_Cursor* resolve(VespCursorHandle cursor) const;
    void show(SDL_Cursor* cursor);
    void warpTo(int x, int y);

    PlayerWindows& windows_;
    vesp::RemoteCursor& cursor_;
    cpplib::apptool::ILogger* logger_;

    // Window thread only.
    std::set<SDL_Cursor*> built_;
    std::map<int, SDL_Cursor*> system_;

    std::atomic<bool> outside_{false};
    bool lastPresent_ = false; // window thread only
    std::function<void(bool)> inputResetHook_;
    std::function<void(bool)> presenceHook_;
    std::function<void(int, int)> warpHook_;
    std::atomic<unsigned> freed_{0};
    mutable std::mutex pointLock_;
    std::pair<int, int> remotePoint_{0, 0};
};

// The SDL system cursor that stands for a cursor id of the cursor channel (1..15);
// -1 for any other id.
int sdlSystemCursorFor(int id);

} // namespace nimbo::window
