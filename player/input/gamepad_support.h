// SDL's game-controller support for the whole process. SDL's subsystems must not start
// or end while another thread uses SDL, so the player starts it once, on the host's
// thread before its window thread first runs SDL, and keeps it: stopping it unloads
// libraries SDL loaded for it, which cannot be done on a player thread while the host
// unloads the player (the unload holds the loader's lock and waits for that thread).
// The player ends it at unload, on the unloading thread itself, once no gamepad thread
// and no window thread runs.
#pragma once

namespace nimbo::input {

// False when SDL cannot start it; only the first call starts it, later ones answer
// what the first found.
bool startGamepadSupport();
// Ends what startGamepadSupport started; nothing when it did not run.
void endGamepadSupport();

} // namespace nimbo::input
