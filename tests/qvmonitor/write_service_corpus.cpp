// Writes the seed corpus of the monitor stand-in's reader (corpus_packet/) with the
// client's own packet builders: every command, and a login and heartbeat in one stream.
//   qvmonitor_service_corpus_writer <folder>
#include <cstdio>
#include <string>
#include <vector>

#include "support/fuzz_inputs.h"

#include "qvclient/protocol.h"

namespace {

using namespace qvclient::protocol;
using Bytes = std::vector<uint8_t>;

Bytes bytes(const Command& c) { return Bytes(c.packet->data.get(), c.packet->data.get() + c.packet->size); }

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <folder>\n", argv[0]);
        return 2;
    }
    const std::string dir = argv[1];
    const Credentials who{"monitor", "secret"};
    const Bytes login = bytes(buildLogin(1, who, "u1"));
    const Bytes heartbeat = bytes(buildHeartbeat(2));
    Bytes both = login;
    both.insert(both.end(), heartbeat.begin(), heartbeat.end());
    testsupport::writeSeed(dir, "login_then_heartbeat.bin", both);
    testsupport::writeSeed(dir, "start_game.bin", bytes(buildStartGame(3, who, "C:\\Games\\g.exe", "-windowed")));
    testsupport::writeSeed(dir, "stop_game.bin", bytes(buildStopGame(4, who, "C:\\Games\\g.exe")));
    testsupport::writeSeed(dir, "match_pin.bin", bytes(buildMatchPin(5, who, "123456")));
    testsupport::writeSeed(dir, "report_state.bin", bytes(buildReportState(6, who, 2)));
    testsupport::writeSeed(dir, "reset.bin", bytes(buildReset(7, who)));
    testsupport::writeSeed(dir, "clean_desktop.bin", bytes(buildCleanDesktop(8, who)));
    return 0;
}
