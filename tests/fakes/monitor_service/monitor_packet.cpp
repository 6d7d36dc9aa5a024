/*
 * Splits a TCP stream from the monitor client into packets and reads the type, code and sequence
 * from a packet's header, each a little-endian word.
 */
#include "monitor_packet.h"

namespace fakemonitor {

uint32_t le32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

PacketCut cutPacket(const uint8_t* data, size_t size) {
    if (size < 4)
        return {Cut::More, 0};
    // The length word counts only the bytes after it, so a stated 38 (an empty body) makes a
    // 42-byte packet.
    const size_t total = 4 + size_t(le32(data));
    if (total > kLargestPacket)
        return {Cut::Bad, total};
    return {size >= total ? Cut::Whole : Cut::More, total};
}

std::optional<Head> readHead(const uint8_t* packet, size_t size) {
    if (size < kHeaderSize)
        return std::nullopt;
    return Head{int32_t(le32(packet + 9)), int32_t(le32(packet + 13)), int32_t(le32(packet + 34))};
}

} // namespace fakemonitor
