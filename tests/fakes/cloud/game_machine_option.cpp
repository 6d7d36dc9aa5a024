/*
 * Runs the in-process game machine from command line to running server. The constructor strips its
 * options from argv before anything else reads the arguments. start builds a TCP game machine,
 * hooks callbacks that print each event it sees, starts a watcher thread for the trigger files and
 * appends the machine's address descriptor to the scenario's resources. The watcher and the
 * destructor share the atomic stop_ flag, and a shared count map links the report callbacks.
 */
#include "game_machine_option.h"

#include "event_loop.h"
#include "game_machine.h"

#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace fakecloud {

namespace {

// Any usage page but 1 prints as vendor; on page 1, usages other than 2, 4, 5 and 6 print as
// desktop.
const char* kindOf(const fakegm::Device& device) {
    const fakegm::Usage u = fakegm::topLevelUsage(device.descriptor);
    if (u.page != 1)
        return "vendor";
    switch (u.usage) {
    case 2: return "mouse";
    case 4: return "joystick";
    case 5: return "gamepad";
    case 6: return "keyboard";
    default: return "desktop";
    }
}

// Two lowercase digits per byte, one space between: {0x0a, 0xff} gives "0a ff", and no bytes give
// an empty string.
std::string spacedHex(const Bytes& bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (uint8_t b : bytes) {
        if (!out.empty())
            out.push_back(' ');
        out.push_back(digits[b >> 4]);
        out.push_back(digits[b & 15]);
    }
    return out;
}

// Milliseconds since the steady clock's own epoch, so printed times compare only with each other,
// not with wall time.
long long monotonicMs(std::chrono::steady_clock::time_point at) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(at.time_since_epoch()).count();
}

// The devices a device-connect message plugs and pulls out.
std::pair<unsigned, unsigned> changesOf(const fakegm::Frame& f) {
    // Two plugs and one pull-out give {2, 1}.
    unsigned plugs = 0, outs = 0;
    for (const auto& c : fakegm::readDeviceChanges(f))
        ++(c.plug ? plugs : outs);
    return {plugs, outs};
}

} // namespace

GameMachineOption::GameMachineOption(int& argc, char** argv) {
    // kept compacts the arguments left for others in place; a file option takes the next argument
    // as its file, and one given last with nothing after it is dropped with its file left empty.
    int kept = 1;
    for (int i = 1; i < argc; ++i) {
        std::string* file = nullptr;
        if (std::strcmp(argv[i], "--game-machine") == 0)
            wanted_ = true;
        else if (std::strcmp(argv[i], "--game-machine-counters") == 0)
            counters_ = true;
        else if (std::strcmp(argv[i], "--game-machine-flood") == 0)
            file = &floodFile_;
        else if (std::strcmp(argv[i], "--game-machine-refuse") == 0)
            file = &refuseFile_;
        else if (std::strcmp(argv[i], "--game-machine-silent") == 0)
            file = &silentFile_;
        else
            argv[kept++] = argv[i];
        if (file && i + 1 < argc)
            *file = argv[++i];
    }
    argc = kept;
    // Re-terminates argv like main's own, at the new count.
    argv[argc] = nullptr;
}

GameMachineOption::~GameMachineOption() {
    // Set before the join so the watcher leaves its loop within one 10 ms pause.
    stop_ = true;
    if (watcher_.joinable())
        watcher_.join();
}

void GameMachineOption::watchFiles() {
    struct Pending {
        std::string file;
        std::function<void()> act;
    };
    // Each entry fires at most once: it is erased once its file is seen, and the loop ends when
    // none is left or on stop.
    std::vector<Pending> pending;
    if (!floodFile_.empty())
        pending.push_back({floodFile_, [this] {
                               machine_->setFlood(true);
                               say("game machine: flooding");
                           }});
    if (!refuseFile_.empty())
        pending.push_back({refuseFile_, [this] { machine_->refuseConnects(); }});
    if (!silentFile_.empty())
        pending.push_back({silentFile_, [this] {
                               // Taken first: the silence begins no earlier than the time told.
                               const auto at = std::chrono::steady_clock::now();
                               machine_->setSilent(true);
                               say("game machine: silent at %lld", monotonicMs(at));
                           }});
    while (!stop_ && !pending.empty()) {
        for (auto it = pending.begin(); it != pending.end();) {
            // The error_code overload keeps a failed check from throwing; it counts as not there
            // yet.
            std::error_code ignored;
            if (std::filesystem::exists(it->file, ignored)) {
                it->act();
                it = pending.erase(it);
            } else {
                ++it;
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

bool GameMachineOption::start(Scenario& scenario) {
    if (!wanted_)
        return true;
    machine_ = std::make_unique<fakegm::GameMachine>(fakegm::GameMachine::Transport::Tcp);
    // A port of 0 means the machine could not listen.
    if (machine_->port() == 0)
        return false;
    // Keyboards and mice report only when something happens, so each of their reports
    // gets a line (a move or a click can be seen to arrive). Pads report many times a
    // second: their lines are a running count, at the first report of a device and
    // every hundredth after it.
    struct Counts {
        std::mutex lock;
        std::map<uint32_t, unsigned> reports;
    };
    // Shared so the report callback's copy keeps the map alive after start returns.
    auto counts = std::make_shared<Counts>();
    machine_->observe({
        [](const fakegm::Device& d) { say("game machine: device %08x %s confirmed", d.handle, kindOf(d)); },
        [counts](const fakegm::Device& d, const Bytes& report) {
            // A MOUSE report shorter than 8 bytes is not printed here and falls to the count
            // below.
            if (fakegm::topLevelUsage(d.descriptor).name == "MOUSE" && report.size() >= 8) {
                // Buttons (bit 0 left, 1 right, 2 middle), X and Y (0..4096, little-endian),
                // the motion's low bytes and the wheel, as signed steps.
                say("game machine: MOUSE channel buttons %02x at %u,%u moved %d,%d wheel %d", report[0],
                    unsigned(report[1] | report[2] << 8), unsigned(report[3] | report[4] << 8), int(int8_t(report[5])),
                    int(int8_t(report[6])), int(int8_t(report[7])));
                return;
            }
            const char* kind = kindOf(d);
            if (std::strcmp(kind, "keyboard") == 0) {
                say("game machine: keyboard report %s", spacedHex(report).c_str());
                return;
            }
            unsigned n;
            {
                std::lock_guard hold(counts->lock);
                n = ++counts->reports[d.handle];
            }
            // Mice print every report yet are still counted, so n is their running total; a pad
            // prints at 1, 100, 200.
            if (std::strcmp(kind, "mouse") == 0 || n == 1 || n % 100 == 0)
                say("game machine: %s %08x reports %u, the last %s", kind, d.handle, n, spacedHex(report).c_str());
        },
        [](const fakegm::Device& d) { say("game machine: device %08x %s withdrawn", d.handle, kindOf(d)); },
        [counters = counters_](const fakegm::Frame& f) {
            // counters is captured by value at start; only 0x31 frames carrying a counter print.
            if (!counters || f.protocol != 0x31 || !f.hasCounter)
                return;
            const auto [plugs, outs] = changesOf(f);
            say("game machine: counter %u msg %04x plugs %u plug-outs %u", f.counter, unsigned(f.msgId), plugs, outs);
        },
        [](std::chrono::steady_clock::time_point at) {
            say("game machine: connection closed at %lld", monotonicMs(at));
        },
        [](bool watched) { say("game machine: refusing connects, %s", watched ? "watched" : "unseen"); },
        [](std::chrono::steady_clock::time_point at) { say("game machine: connect refused at %lld", monotonicMs(at)); },
        [] { say("game machine: the flood holds the link"); },
    });
    // The thread starts only after machine_ exists, since every pending act calls it.
    if (!floodFile_.empty() || !refuseFile_.empty() || !silentFile_.empty())
        watcher_ = std::thread([this] { watchFiles(); });
    // Service 2 (the HID link), Action 1, protocol 3 (TCP), no agreement id.
    Writer address;
    address.u8(2).u8(1).u8(3).u8(127).u8(0).u8(0).u8(1).u16(machine_->port());
    const Bytes d = Writer().desc(0x54, address.out()).out();
    scenario.resources.insert(scenario.resources.end(), d.begin(), d.end());
    return true;
}

void GameMachineOption::announce() const {
    // Prints nothing unless start made the machine.
    if (machine_)
        say("game machine 127.0.0.1:%u", unsigned(machine_->port()));
}

} // namespace fakecloud
