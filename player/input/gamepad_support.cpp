#include "input/gamepad_support.h"

#include <SDL.h>

#include <mutex>

namespace nimbo::input {

namespace {
std::mutex supportLock;
bool tried = false;
bool started = false;
} // namespace

bool startGamepadSupport() {
    std::lock_guard guard(supportLock);
    // One attempt: a later one could come from a thread that runs while another uses
    // SDL, which SDL's start does not allow.
    if (tried)
        return started;
    tried = true;
    // SDL's event start, which this is the process's first, would otherwise take
    // SIGINT and SIGTERM from the host and turn them into a quit event nobody reads:
    // a host without handlers of its own would no longer end on them.
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    // The pads are read only while the player takes input, which it decides itself;
    // SDL's own rule (no input while none of its windows has the focus) would zero
    // them whenever the host's window has the focus instead of the player's.
    SDL_SetHint(SDL_HINT_JOYSTICK_ALLOW_BACKGROUND_EVENTS, "1");
    if (SDL_InitSubSystem(SDL_INIT_GAMECONTROLLER) != 0)
        return false; // the caller reads SDL's error text
    // The state is polled; queued pad events would only pile up unread.
    SDL_JoystickEventState(SDL_IGNORE);
    SDL_GameControllerEventState(SDL_IGNORE);
    // This runs on whichever thread needed the pads first, a host's thread that may
    // end long before the process: what SDL keeps for the calling thread is freed
    // only when asked on that thread.
    SDL_TLSCleanup();
    started = true;
    return true;
}

void endGamepadSupport() {
    std::lock_guard guard(supportLock);
    if (!started)
        return;
    SDL_QuitSubSystem(SDL_INIT_GAMECONTROLLER);
    // The window thread leaves SDL's end to whoever ends SDL's last subsystem.
    if (SDL_WasInit(0) == 0)
        SDL_Quit();
    started = false;
    tried = false;
}

} // namespace nimbo::input
