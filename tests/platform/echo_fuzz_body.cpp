#include "echo_fuzz_body.h"

#include <vector>

#include "platform/icmp_ping.h"

bool echoReplyFuzzDatagram(const uint8_t* data, size_t size) {
    if (size < 5 || size > 0x10000)
        return true;
    const bool raw = data[0] & 1;
    const uint8_t identifier[2] = {data[1], data[2]};
    const uint16_t sequence = static_cast<uint16_t>(data[3] | data[4] << 8);
    // An exactly sized copy, so any read past what was received is an out-of-bounds read.
    const std::vector<uint8_t> received(data + 5, data + size);
    const bool accepted = platform::isMatchingEchoDatagram(
        received.empty() ? nullptr : received.data(), received.size(),
        raw ? platform::EchoSocketKind::Raw : platform::EchoSocketKind::Datagram, identifier, sequence);
    // The same question answered here on its own: skip an IPv4 header of 20 to 60
    // bytes on a raw socket, then an echo reply (type 0, code 0) with our identifier
    // bytes and our sequence number in the order we wrote it.
    size_t at = 0;
    if (raw) {
        if (received.size() < 20)
            return !accepted;
        at = size_t(received[0] & 0x0F) * 4;
        if (at < 20 || at > received.size())
            return !accepted;
    }
    const bool reply = received.size() - at >= 8 && received[at] == 0 && received[at + 1] == 0 &&
                       received[at + 4] == identifier[0] && received[at + 5] == identifier[1] &&
                       received[at + 6] == data[3] && received[at + 7] == data[4];
    return accepted == reply;
}
