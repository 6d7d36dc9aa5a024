// The monitor stand-in's own reading of the client's packets: a 4-byte little-endian
// length, then a 42-byte header counted from the length word (type at 9, code at 13,
// sequence at 34), then the body.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

namespace fakemonitor {

constexpr size_t kHeaderSize = 42;
// The client's largest packet is 490 bytes; a stated length beyond this means the
// stream is out of step.
constexpr size_t kLargestPacket = 1 << 20;

uint32_t le32(const uint8_t* p);

// The packet at the front of a stream is whole (with its length, length word
// included), still arriving, or states a length beyond kLargestPacket.
enum class Cut { More, Whole, Bad };
struct PacketCut {
    Cut state = Cut::More;
    size_t length = 0;
};
PacketCut cutPacket(const uint8_t* data, size_t size);

struct Head {
    int32_t type = 0;
    int32_t code = 0;
    int32_t sequence = 0;
};
// Nothing for a packet shorter than the header (the stand-in answers no such packet).
std::optional<Head> readHead(const uint8_t* packet, size_t size);

} // namespace fakemonitor
