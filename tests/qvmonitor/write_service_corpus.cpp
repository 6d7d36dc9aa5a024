// Writes the seed corpus of the monitor stand-in's reader (corpus_packet/) with the
// client's own packet builders: every command, and a login and heartbeat in one stream.
//   qvmonitor_service_corpus_writer <folder>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "qvclient/protocol.h"

namespace {

using namespace qvclient::protocol;
using Bytes = std::vector<uint8_t>;

Bytes bytes(const Command& c) { return Bytes(c.packet->data.get(), c.packet->data.get() + c.packet->size); }

void write(const std::string& folder, const std::string& name, const Bytes& b) {
    std::ofstream(folder + "/" + name + ".bin", std::ios::binary).write(reinterpret_cast<const char*>(b.data()), long(b.size()));
}

}  // namespace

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
    write(dir, "login_then_heartbeat", both);
    write(dir, "start_game", bytes(buildStartGame(3, who, "C:\\Games\\g.exe", "-windowed")));
    write(dir, "stop_game", bytes(buildStopGame(4, who, "C:\\Games\\g.exe")));
    write(dir, "match_pin", bytes(buildMatchPin(5, who, "123456")));
    write(dir, "report_state", bytes(buildReportState(6, who, 2)));
    write(dir, "reset", bytes(buildReset(7, who)));
    write(dir, "clean_desktop", bytes(buildCleanDesktop(8, who)));
    return 0;
}
