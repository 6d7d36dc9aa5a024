// Frame bytes written by hand for the tests, independent of the link's own builders.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <vector>

namespace hidbytes {

using Bytes = std::vector<uint8_t>;

// Appends the high byte first, so 0x8700 becomes 0x87, 0x00; every multi-byte field in these
// frames is big-endian.
inline void u16(Bytes& b, uint16_t v) {
    b.push_back(static_cast<uint8_t>(v >> 8));
    b.push_back(static_cast<uint8_t>(v));
}
inline void u32(Bytes& b, uint32_t v) {
    u16(b, static_cast<uint16_t>(v >> 16));
    u16(b, static_cast<uint16_t>(v));
}
// A descriptor is its tag, a 2-byte length and the value, so it always takes 3 bytes more than its
// value.
inline Bytes tlv(uint8_t tag, const Bytes& value) {
    Bytes b{tag};
    u16(b, static_cast<uint16_t>(value.size()));
    b.insert(b.end(), value.begin(), value.end());
    return b;
}
inline Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const auto& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}
// The value is 10 bytes: MsgID, return code and four zero bytes, giving a 13-byte descriptor with
// tag 2.
inline Bytes response(uint16_t msgId, uint32_t returnCode = 0) {
    Bytes v;
    u16(v, msgId);
    u32(v, returnCode);
    u32(v, 0);
    return tlv(2, v);
}
// The first length counts everything after byte 7, so the frame is that length plus 7:
// sessionCipher() and response() give 22 + 13 + 4 = 39, a 46-byte frame.
inline Bytes frame(uint8_t protocol, const Bytes& cipher, const Bytes& body) {
    Bytes b{protocol, 0x13, 0x01};
    u32(b, static_cast<uint32_t>(cipher.size() + body.size() + 4));
    u32(b, static_cast<uint32_t>(cipher.size()));
    b.insert(b.end(), cipher.begin(), cipher.end());
    b.insert(b.end(), body.begin(), body.end());
    return b;
}
inline Bytes sessionCipher() { return cat({tlv(1, Bytes(8, 0x11)), tlv(6, Bytes(8, 0))}); }
struct ListEntry {
    uint32_t deviceId, handle, check;
};
// A 2-byte count, then 12 bytes per entry: an empty list is a 5-byte descriptor, one entry makes
// it 17.
inline Bytes devList(std::initializer_list<ListEntry> entries) {
    Bytes v;
    u16(v, static_cast<uint16_t>(entries.size()));
    for (const auto& e : entries) {
        u32(v, e.deviceId);
        u32(v, e.handle);
        u32(v, e.check);
    }
    return tlv(0x92, v);
}

} // namespace hidbytes
