// SDL's game-controller support for the whole process. It is started on first use
// and kept: stopping it unloads libraries SDL loaded for it, which cannot be done on
// a player thread while the host unloads the player (the unload holds the loader's
// lock and waits for that thread). The player ends it at unload, on the unloading
// thread itself, once no gamepad thread runs.
#pragma once

namespace nimbo::input {

// False when SDL cannot start it; safe from any thread, again and again.
bool startGamepadSupport();
// Ends what startGamepadSupport started; nothing when it did not run.
void endGamepadSupport();

} // namespace nimbo::input
