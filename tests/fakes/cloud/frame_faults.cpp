/*
 * Frames a normal answer, then breaks its framing before sending it: halved, declaring an oversize
 * packet, or with a first body field overrunning the frame.
 */
#include "frame_faults.h"

namespace fakecloud {

namespace {
// 16 << 20 declares 16777216 bytes, while only kOversizeSent bytes go out.
constexpr uint32_t kOversizeLength = 16u << 20;
constexpr size_t kOversizeSent = 64;
} // namespace

Bytes brokenAnswer(Reply reply, uint8_t protocol, const Bytes& cipher, const Bytes& body) {
    Bytes frame = makeFrame(protocol, cipher, body);
    switch (reply) {
    // A 40-byte frame keeps its first 20.
    case Reply::Cut: frame.resize(frame.size() / 2); return frame;
    case Reply::Oversize: {
        // Packet length sits at bytes 3..6, big-endian, and counts from byte 7.
        for (int i = 0; i < 4; ++i)
            frame[3 + i] = uint8_t(kOversizeLength >> (24 - 8 * i));
        // Truncates or pads with 0xA5 to exactly 64 bytes, far fewer than the header declares.
        frame.resize(kOversizeSent, 0xA5);
        return frame;
    }
    case Reply::LengthLie: {
        // The first body field's 16-bit length, claiming far more than follows.
        const size_t field = 11 + cipher.size();
        if (frame.size() >= field + 3) {
            frame[field + 1] = 0xFF;
            frame[field + 2] = 0xF0;
        }
        return frame;
    }
    default: return frame;
    }
}

void deliverBroken(StreamConnection& connection, Reply reply, uint8_t protocol, const Bytes& cipher,
                   const Bytes& body) {
    connection.send(brokenAnswer(reply, protocol, cipher, body));
    say("fault %s", reply == Reply::Cut ? "cut" : reply == Reply::Oversize ? "oversize" : "length-lie");
    if (reply == Reply::Cut)
        connection.close(false);
}

} // namespace fakecloud
