#include "protocol_fuzz_body.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "qvclient/protocol.h"

namespace {

uint32_t le32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// The header after the length word: magic, version, type, code, 17 reserved bytes,
// sequence, body length; a reply's status follows it.
constexpr uint32_t kHeader = 38;

bool readsConsistently(const uint8_t* packet, uint32_t length) {
    // An exact copy, so that a read past the end shows under the address sanitizer.
    std::unique_ptr<uint8_t[]> exact(new uint8_t[length ? length : 1]);
    if (length)
        std::memcpy(exact.get(), packet, length);
    auto in = qvclient::protocol::parseIncoming(exact.get(), length);
    if (length < kHeader)
        return !in;
    const int32_t type = int32_t(le32(packet + 5));
    if (type == 1 && length < kHeader + 4)
        return !in;
    if (!in)
        return false;
    if (in->type != type || in->code != int32_t(le32(packet + 9)) || in->sequence != int32_t(le32(packet + 30)))
        return false;
    return type != 1 || in->status == int32_t(le32(packet + kHeader));
}

} // namespace

bool qvclientFuzzPackets(const uint8_t* data, size_t size) {
    size_t at = 0;
    while (size - at >= 4) {
        const uint32_t length = le32(data + at);
        at += 4;
        const uint32_t present = uint32_t(std::min<size_t>(length, size - at));
        if (!readsConsistently(data + at, present))
            return false;
        at += present;
    }
    return true;
}
