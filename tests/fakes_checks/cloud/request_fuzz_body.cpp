#include "request_fuzz_body.h"

#include <string>
#include <vector>

#include "cloud_codec.h"

namespace {

using namespace fakecloud;

// Every protocol a stand-in server reads: access, edge gateway, A/V stream and
// feedback, translation, cursor, network test.
constexpr uint8_t kProtocols[] = {0x33, 0x34, 0x35, 0x36, 0x37, 0x39};

Bytes writeDescriptors(const std::vector<Descriptor>& list) {
    Writer w;
    for (const auto& d : list)
        w.desc(d.tag, d.value);
    return w.out();
}

// One whole frame, read as each server reads it.
bool readOne(const Bytes& whole) {
    Frame frame;
    const bool split = splitFrame(whole, frame);
    if (split) {
        // Written again from its parts, a split frame gives back the same bytes.
        if (makeFrame(frame.protocol, frame.cipher, frame.body, frame.version) != whole)
            return false;
        std::vector<Descriptor> cipher;
        if (parseDescriptors(frame.cipher, cipher) && writeDescriptors(cipher) != frame.cipher)
            return false;
    }
    for (uint8_t protocol : kProtocols) {
        auto request = readRequest(whole, protocol);
        if (!request)
            continue;
        if (!split || whole[0] != protocol || request->body.empty() || request->body[0].tag != 1 ||
            request->msgId != be16(request->body[0].value.data()))
            return false;
        if (writeDescriptors(request->body) != request->frame.body)
            return false;
        // The tags the servers look up, with the sizes they insist on before reading.
        for (uint8_t tag : {2, 4, 6, 7, 0x21, 0x32, 0x61, 0xA7, 0xAE, 0xB1, 0xB2, 0xFA})
            if (const Descriptor* d = findTag(request->body, tag); d && d->tag != tag)
                return false;
    }
    return true;
}

} // namespace

bool fakeCloudFuzzRequest(const uint8_t* data, size_t size) {
    if (size > kLargestFrame)
        return true;
    const Bytes input(data, data + size);

    // Cut as a stream, the way the TCP servers take it.
    size_t at = 0;
    while (at < input.size()) {
        const FrameCut cut = cutFrame(input.data() + at, input.size() - at);
        if (cut.state == Cut::More)
            break;
        if (cut.state == Cut::Bad) {
            if (cut.length >= kHeaderSize && cut.length <= kLargestFrame)
                return false;
            break;
        }
        if (cut.length < kHeaderSize || cut.length > input.size() - at)
            return false;
        if (!readOne(Bytes(input.begin() + long(at), input.begin() + long(at + cut.length))))
            return false;
        at += cut.length;
    }
    // As one datagram, the way the UDP servers take it.
    if (!readOne(input))
        return false;

    // As scenario text: hex that reads must write back the same.
    const std::string text(input.begin(), input.end());
    if (auto bytes = fromHex(text); bytes && fromHex(hex(*bytes)) != bytes)
        return false;
    return true;
}
