#include "peer_fuzz_body.h"

#include <vector>

#include "game_machine.h"

namespace {

using fakegm::Bytes;

uint32_t be32(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }

bool readOne(const Bytes& raw) {
    fakegm::Frame f;
    if (!fakegm::parseFrame(raw, &f))
        return true;
    if (!f.valid || f.protocol != raw[0] || uint64_t{be32(&raw[3])} + 7 != raw.size())
        return false;
    // Every byte after the header belongs to exactly one descriptor (the MsgID's is 5 bytes).
    size_t described = 5;
    for (const auto* part : {&f.cipher, &f.body})
        for (const auto& d : *part)
            described += 3 + d.value.size();
    if (described != raw.size() - 11)
        return false;
    // Device changes come only out of 0x80/0x81 groups and never hold more than they carry.
    uint64_t listed = 0, groupBytes = 0;
    for (const auto& d : f.body)
        if ((d.tag == 0x80 || d.tag == 0x81) && d.value.size() >= 6) {
            listed += uint32_t(d.value[4]) << 8 | d.value[5];
            groupBytes += d.value.size();
        }
    const auto changes = fakegm::readDeviceChanges(f);
    if (changes.size() > listed)
        return false;
    uint64_t carried = 0;
    for (const auto& c : changes)
        carried += (c.plug ? 6 : 4) + c.descriptor.size();
    return carried <= groupBytes;
}

} // namespace

bool gameMachineFuzzPeer(const uint8_t* data, size_t size) {
    if (size > (1u << 20))
        return true;
    const Bytes input(data, data + size);
    // As a segment a raw socket reads (IPv4 header and TCP header): a SYN is recognised
    // only where both headers lie within the bytes.
    if (fakegm::opensConnectionTo(data, size, 0x1234) && size < 34)
        return false;
    // As a datagram.
    if (!readOne(input))
        return false;
    // As a TCP stream, given in two reads split in the middle.
    Bytes stream(input.begin(), input.begin() + long(size / 2));
    std::vector<Bytes> whole;
    bool inStep = fakegm::cutFrames(stream, whole);
    if (inStep) {
        stream.insert(stream.end(), input.begin() + long(size / 2), input.end());
        inStep = fakegm::cutFrames(stream, whole);
    }
    size_t taken = 0;
    for (const auto& w : whole) {
        if (w.size() < 11 || w.size() > fakegm::kLargestFrame || uint64_t{be32(&w[3])} + 7 != w.size())
            return false;
        if (!readOne(w))
            return false;
        taken += w.size();
    }
    if (taken + stream.size() != size && inStep)
        return false;
    if (!inStep) {
        // Cut only where the next frame's stated length is out of range.
        if (stream.size() < 11)
            return false;
        const uint64_t stated = uint64_t{be32(&stream[3])} + 7;
        if (stated >= 11 && stated <= fakegm::kLargestFrame)
            return false;
    }
    return true;
}
