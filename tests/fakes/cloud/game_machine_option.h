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
//   game machine: device <handle> <kind> withdrawn        a device on its list pulled out
// More options, each for one test of the link against a peer past its designed path;
// times <ms> are the machine's monotonic clock in milliseconds:
//   --game-machine-counters    prints every 0x31 message the link sends, in order:
//     game machine: counter <n> msg <hex> plugs <n> plug-outs <n>
//   --game-machine-flood FILE  once FILE exists, floods the link with server output that
//                              it must read and skip, and answers nothing more:
//     game machine: flooding
//     game machine: the flood holds the link      no message of the link for 1.5 s since
//                                                 the flood began
//   --game-machine-refuse FILE once FILE exists, drops the link's connection and lets the
//                              kernel refuse every connect after it:
//     game machine: refusing connects, watched|unseen   (unseen: no raw socket here)
//     game machine: connect refused at <ms>             each one, when watched
//   --game-machine-silent FILE once FILE exists, answers nothing more:
//     game machine: silent at <ms>
//   and always:
//     game machine: connection closed at <ms>           the link ended its connection
#include "scenario.h"

#include <atomic>
#include <memory>
#include <string>
#include <thread>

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
    // Waits for the files of the options above, on a thread of its own.
    void watchFiles();

    bool wanted_ = false;
    bool counters_ = false;
    std::string floodFile_, refuseFile_, silentFile_;
    std::unique_ptr<fakegm::GameMachine> machine_;
    std::atomic<bool> stop_{false};
    std::thread watcher_;
};

} // namespace fakecloud
