#pragma once

// The signals that ask the launcher to end (SIGTERM, SIGINT, SIGHUP) end it at once,
// as they always did, except while it switches an update into the program folder:
// then the end waits until the switch is through, a matter of renames, so that the
// folder is left whole. A signal that cannot be caught is covered by the install
// journal instead.
namespace nimbo {

// Installs the handlers; the launcher calls it once at start.
void deferEndSignalsDuringSwitches();

// While one lives, an end signal is noted, not acted on; the last to go ends the
// process by the noted signal, as its default action would have.
class EndSignalsHeld {
public:
    EndSignalsHeld();
    ~EndSignalsHeld();
    EndSignalsHeld(const EndSignalsHeld&) = delete;
    EndSignalsHeld& operator=(const EndSignalsHeld&) = delete;
};

} // namespace nimbo
