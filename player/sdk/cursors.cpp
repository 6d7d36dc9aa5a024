/*
 * Makes, shows, frees and queries SDL colour cursors for the player. Each PlayerWindows method
 * here runs its SDL work through thread_.call on the window thread. When that thread is not ready,
 * each does nothing or answers null.
 */
#include <SDL.h>

#include <algorithm>

#include "player_windows.h"

namespace nimbo::window {

SDL_Cursor* makeColorCursor(const uint8_t* pixels, int width, int height, int hotX, int hotY) {
    if (!pixels || width <= 0 || height <= 0)
        return nullptr;
    // The surface wraps the caller's pixels as 32-bit BGRA, four bytes per pixel, so a row is
    // width * 4 bytes.
    SDL_Surface* surface = SDL_CreateRGBSurfaceWithFormatFrom(const_cast<uint8_t*>(pixels), width, height, 32,
                                                              width * 4, SDL_PIXELFORMAT_BGRA32);
    if (!surface)
        return nullptr;
    // A hot spot off the picture would leave the cursor unmade; its nearest edge is
    // the closest to what was meant.
    SDL_Cursor* cursor =
        SDL_CreateColorCursor(surface, std::clamp(hotX, 0, width - 1), std::clamp(hotY, 0, height - 1));
    SDL_FreeSurface(surface);
    return cursor;
}

SDL_Cursor* PlayerWindows::createCursor(const uint8_t* pixels, int width, int height, int hotX, int hotY) {
    // Bad input is turned away here, before any task is handed to the window thread.
    if (!pixels || width <= 0 || height <= 0 || !thread_.ready())
        return nullptr;
    SDL_Cursor* cursor = nullptr;
    thread_.call([&] { cursor = makeColorCursor(pixels, width, height, hotX, hotY); });
    return cursor;
}

void PlayerWindows::showCursor(SDL_Cursor* cursor) {
    if (!thread_.ready())
        return;
    thread_.call([&] {
        if (cursor) {
            SDL_SetCursor(cursor);
            SDL_ShowCursor(SDL_ENABLE);
        } else {
            // A null cursor hides the pointer instead of setting one.
            SDL_ShowCursor(SDL_DISABLE);
        }
    });
}

void PlayerWindows::freeCursor(SDL_Cursor* cursor) {
    if (cursor && thread_.ready())
        thread_.call([&] { SDL_FreeCursor(cursor); });
}

SDL_Cursor* PlayerWindows::shownCursor() {
    SDL_Cursor* cursor = nullptr;
    if (thread_.ready())
        thread_.call([&] { cursor = SDL_ShowCursor(SDL_QUERY) == SDL_ENABLE ? SDL_GetCursor() : nullptr; });
    return cursor;
}

} // namespace nimbo::window
