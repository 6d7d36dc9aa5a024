#include "edgereceive_fuzz_body.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "corvane/core/cloud_instance.h"
#include "corvane/core/frame_codec.h"
#include "corvane/core/receive_thread.h"
#include "corvane/edge/edge_session.h"
#include "fuzz_instance.h"

namespace {

// A frame's length as the header declares it, read here on its own: the 32-bit
// packet length (big-endian, after the protocol byte and the version) plus the
// seven header bytes it does not count.
uint64_t declaredLength(const uint8_t* p) {
    return (uint64_t{p[3]} << 24 | uint64_t{p[4]} << 16 | uint64_t{p[5]} << 8 | p[6]) + 7;
}

struct Reader {
    const uint8_t* data;
    size_t size;
    size_t at = 0;
};

} // namespace

bool corvaneFuzzEdgeReceive(const uint8_t* data, size_t size) {
    if (size > 0x40000)
        return true;
    CloudInstance* instance = corvanetest::fuzzDumpingInstance();
    EdgeFrameRing& ring = instance->edge.frames;
    ring.head = ring.tail = 0;
    auto node = std::make_unique<CloudSocketNode>();
    std::memset(node.get(), 0, sizeof *node);
    node->kind = RT_KIND_STREAM;

    // The stream as the peer sent it, and where each read of it ends.
    std::vector<uint8_t> stream;
    std::vector<size_t> reads;
    for (size_t at = 0; at + 2 <= size;) {
        size_t n = size_t(data[at]) | size_t(data[at + 1]) << 8;
        at += 2;
        if (n > size - at)
            n = size - at;
        stream.insert(stream.end(), data + at, data + at + n);
        reads.push_back(stream.size());
        at += n;
    }

    size_t received = 0; // stream bytes handed to the node so far
    size_t taken = 0;    // stream offset of the node's first held byte
    for (size_t i = 0; i < reads.size(); ++i) {
        while (received < reads[i]) {
            // A read takes what fits; a full buffer that nobody drains is dropped
            // first, as the receive thread does.
            if (node->held >= RT_BUFFER_SIZE) {
                node->held = 0;
                taken = received;
            }
            const size_t n = std::min<size_t>(reads[i] - received, RT_BUFFER_SIZE - node->held);
            std::memcpy(node->buffer + node->held, stream.data() + received, n);
            node->held += static_cast<uint32_t>(n);
            received += n;
            Edge_ReceiveCallback(instance, node.get(), nullptr);
            // Every frame in the ring is the stream's next bytes, whole, as declared.
            for (; ring.tail != ring.head; ++ring.tail) {
                const EdgeFrameSlot& slot = ring.slots[ring.tail % EDGE_FRAME_SLOTS];
                if (slot.length < CORVANE_FRAME_HEADER_SIZE || slot.length > RT_MAX_FRAME ||
                    declaredLength(slot.frame) != slot.length || taken + slot.length > received ||
                    std::memcmp(slot.frame, stream.data() + taken, slot.length) != 0)
                    return false;
                taken += slot.length;
            }
            if (node->held > RT_BUFFER_SIZE)
                return false;
            if (node->held == received - taken)
                continue;
            // Otherwise the held bytes were thrown away: only a header that can never
            // start a frame the edge takes may cause that.
            if (node->held != 0 || received - taken < CORVANE_FRAME_HEADER_SIZE)
                return false;
            const uint64_t declared = declaredLength(stream.data() + taken);
            if (declared >= CORVANE_FRAME_HEADER_SIZE && declared <= RT_MAX_FRAME)
                return false;
            taken = received;
        }
    }
    return true;
}
