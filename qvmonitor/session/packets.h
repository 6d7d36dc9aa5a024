#pragma once
// Packet buffers shared between the protocol layer, the client and the session.
#include <cstdint>
#include <memory>

namespace qvclient {

struct ArrayDeleter {
    void operator()(uint8_t* p) const { delete[] p; }
};

// One outgoing packet, length word included. The same object may sit in the
// client's command queue and in the session's write queue at once.
struct SendPacket {
    virtual ~SendPacket() = default;
    std::shared_ptr<uint8_t> data;
    uint32_t size = 0;
};

// One received packet: the bytes after the length word (byte 0 here is byte 4 on the wire).
struct RecvPacket {
    virtual ~RecvPacket() = default;
    std::shared_ptr<uint8_t> data;
    uint32_t length = 0;
    int socket = -1; // native handle at receipt, for log lines
};

} // namespace qvclient
