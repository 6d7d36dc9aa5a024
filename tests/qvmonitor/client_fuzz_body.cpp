#include "client_fuzz_body.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <utility>
#include <vector>

#include <boost/asio/io_context.hpp>

#include "qvclient/qvmonitor_client.h"

namespace qvclient {

struct ClientReadingProbe {
    static void expect(QVMonitorClient& client, int32_t sequence, int32_t code) {
        std::lock_guard<std::mutex> lock(client.mutex_);
        client.pending_[sequence] = code;
    }
    static void feed(QVMonitorClient& client, const RecvPacket& packet) { client.HandlePacket(packet); }
};

} // namespace qvclient

namespace {

uint32_t le32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// Offsets after the length word, as the service writes them (not the client's
// constants, so that a misreading of the header shows).
constexpr uint32_t kType = 5, kCode = 9, kSequence = 30, kStatus = 38;

struct Heard {
    std::vector<int> messages;
    std::vector<std::pair<int, int>> results;
};

void onMessage(void* context, int code) { static_cast<Heard*>(context)->messages.push_back(code); }
void onResult(void* context, int code, int status) {
    static_cast<Heard*>(context)->results.emplace_back(code, status);
}

// Sequence numbers far from the library's own counter, one per command kind.
const std::map<int32_t, int32_t> kOutstanding = {
    {7001, VQVCP_CMD_LOGIN},      {7002, VQVCP_CMD_HEARTBEAT},    {7003, VQVCP_CMD_START_GAME},
    {7004, VQVCP_CMD_STOP_GAME},  {7005, VQVCP_CMD_MATCH_PIN},    {7006, VQVCP_CMD_REPORT_STATE},
    {7007, VQVCP_CMD_RESET},      {7008, VQVCP_CMD_CLEAN_DESKTOP}, {7009, VQVCP_CMD_LOGOUT},
};

} // namespace

bool qvclientFuzzClientReading(const uint8_t* data, size_t size) {
    Heard heard;
    Heard expected;
    {
        boost::asio::io_context io;
        auto callbacks = std::make_shared<QVClientCallbacks>();
        callbacks->host_context = &heard;
        callbacks->message_handler = &onMessage;
        callbacks->result_handler = &onResult;
        // Port 9 on loopback: nothing is connected, and nothing here runs the io
        // context, so no packet leaves.
        auto client = std::make_shared<qvclient::QVMonitorClient>(io, "127.0.0.1", 9, "fuzz", callbacks,
                                                                  qvclient::ClientSettings{});
        std::map<int32_t, int32_t> outstanding = kOutstanding;
        for (const auto& [sequence, code] : outstanding)
            qvclient::ClientReadingProbe::expect(*client, sequence, code);

        size_t at = 0;
        while (size - at >= 4) {
            const uint32_t length = le32(data + at);
            at += 4;
            const uint32_t present = uint32_t(std::min<size_t>(length, size - at));
            // An exact copy, so that a read past the packet shows under the address
            // sanitizer.
            qvclient::RecvPacket packet;
            packet.data.reset(new uint8_t[present ? present : 1], std::default_delete<uint8_t[]>());
            if (present)
                std::memcpy(packet.data.get(), data + at, present);
            packet.length = present;
            qvclient::ClientReadingProbe::feed(*client, packet);

            // What the host must hear of it.
            const uint8_t* p = data + at;
            at += present;
            if (present < kStatus)
                continue;
            const int32_t type = int32_t(le32(p + kType));
            if (type == 2) {
                expected.messages.push_back(int32_t(le32(p + kCode)));
            } else if (type == 1 && present >= kStatus + 4) {
                auto it = outstanding.find(int32_t(le32(p + kSequence)));
                if (it == outstanding.end())
                    continue; // unasked, or answered already
                const int32_t code = it->second;
                const int32_t status = int32_t(le32(p + kStatus));
                outstanding.erase(it);
                const bool silent = code == VQVCP_CMD_HEARTBEAT || code == VQVCP_CMD_REPORT_STATE ||
                                    (code == VQVCP_CMD_LOGIN && status == 0);
                if (!silent)
                    expected.results.emplace_back(code, status);
            }
        }
        client->Exit();
        io.poll();
    }
    return heard.messages == expected.messages && heard.results == expected.results;
}
