/*
 * Cuts arbitrary bytes into packets with the fake monitor's cutter, reads each header with
 * readHead, and, where the client's parseIncoming also accepts the bytes after the length word,
 * requires both to agree on type, code and sequence. Any contradiction returns false.
 */
#include "service_fuzz_body.h"

#include <vector>

#include "monitor_packet.h"
#include "qvclient/protocol.h"

bool monitorServiceFuzzPackets(const uint8_t* data, size_t size) {
    if (size > fakemonitor::kLargestPacket)
        return true;
    const std::vector<uint8_t> input(data, data + size); // exactly sized, so overreads show
    size_t at = 0;
    while (at < input.size()) {
        const fakemonitor::PacketCut cut = fakemonitor::cutPacket(input.data() + at, input.size() - at);
        if (cut.state == fakemonitor::Cut::More)
            break;
        if (cut.state == fakemonitor::Cut::Bad)
            return cut.length > fakemonitor::kLargestPacket;
        // A cut must hold at least its length word and fit the remaining input.
        if (cut.length < 4 || cut.length > input.size() - at)
            return false;
        const std::vector<uint8_t> packet(input.begin() + long(at), input.begin() + long(at + cut.length));
        const auto head = fakemonitor::readHead(packet.data(), packet.size());
        if (head.has_value() != (packet.size() >= fakemonitor::kHeaderSize))
            return false;
        // The two sides read type, code and sequence at the same places.
        const auto incoming = qvclient::protocol::parseIncoming(packet.data() + 4, uint32_t(packet.size() - 4));
        if (incoming && (!head || incoming->type != head->type || incoming->code != head->code ||
                         incoming->sequence != head->sequence))
            return false;
        at += cut.length;
    }
    return true;
}
