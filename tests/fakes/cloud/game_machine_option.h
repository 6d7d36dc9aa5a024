#pragma once
// --game-machine: the stand-in game machine (tests/fakes/game_machine) runs in the fake
// cloud's process on 127.0.0.1 over TCP, and the edge gateway's start-app answer assigns
// the HID link service to it. It prints
//   game machine 127.0.0.1:<port>                         where it listens
//   game machine: device <handle> <kind> confirmed        a device put on its list
//   game machine: keyboard report <8 bytes in hex>        each keyboard report received
//   game machine: MOUSE channel buttons <hex> at <x>,<y> moved <dx>,<dy> wheel <w>
//                                                         each report of the vendor channel
//                                                         named "MOUSE" (the pointer as the
//                                                         player's window takes it)
//   game machine: <kind> <handle> reports <n>, the last <hex>
//                                                         mice at each report, other devices at
//                                                         the first and every 100th
#include "scenario.h"

#include <memory>

namespace fakegm {
class GameMachine;
}

namespace fakecloud {

class GameMachineOption {
public:
    // Takes --game-machine off the command line, so that the scenario reader never sees it.
    GameMachineOption(int& argc, char** argv);
    ~GameMachineOption();

    // Starts the game machine when asked for and adds its address resource (service 2,
    // TCP) to the start-app answer; false when it could not listen.
    bool start(Scenario& scenario);
    // Prints where it listens; after the access server's "listening" line.
    void announce() const;

private:
    bool wanted_ = false;
    std::unique_ptr<fakegm::GameMachine> machine_;
};

} // namespace fakecloud
