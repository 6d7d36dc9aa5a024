#include "avplay_fuzz_body.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "corvane/avplay/avplay_codec.h"
#include "corvane/core/cloud_instance.h"
#include "fuzz_instance.h"

namespace {

CloudInstance* dumpingInstance() { return corvanetest::fuzzDumpingInstance(); }

struct Check {
    const uint8_t* begin;
    const uint8_t* end;
    bool ok = true;
    uint64_t payloadBytes = 0;
};

bool inside(const Check& c, const uint8_t* p, size_t n) { return p >= c.begin && p <= c.end && n <= size_t(c.end - p); }

void onStreamData(void* context, uint32_t, const uint8_t* payload, uint32_t length, uint32_t frameLength) {
    auto& c = *static_cast<Check*>(context);
    if (length > AV_MAX_PAYLOAD || length + 7 > frameLength || !inside(c, payload, length))
        c.ok = false;
    c.payloadBytes += length;
}

void onTiming(void* context, const AvTimingRecord* t) {
    auto& c = *static_cast<Check*>(context);
    if (t->textLength > AV_TIMING_TEXT_SIZE || (t->textLength && !inside(c, t->text, t->textLength)))
        c.ok = false;
}

// The channel's receive loop over one area: pieces appended, whole frames taken, the
// rest moved to the front; bytes that can never form a frame are dropped.
bool receiveInPieces(const std::vector<uint8_t>& input, uint32_t areaSize, size_t piece) {
    // Never more than the input is held, so the area need not be larger than that.
    std::vector<uint8_t> area(std::max<size_t>(1, std::min<size_t>(areaSize, input.size())));
    uint32_t filled = 0;
    size_t at = 0;
    while (at < input.size()) {
        const size_t n = std::min({piece, input.size() - at, size_t(areaSize - filled)});
        std::memcpy(area.data() + filled, input.data() + at, n);
        at += n;
        filled += uint32_t(n);
        Check check{area.data(), area.data() + filled};
        const AvStreamEvents events{&check, onStreamData, onTiming, nullptr};
        const AvReadResult r = AV_ReadFrames(dumpingInstance(), area.data(), filled, areaSize, &events);
        if (!check.ok || r.consumed > filled || r.refusals > r.validFrames || r.streamFrames > r.validFrames)
            return false;
        if (r.validFrames * 11ull > r.consumed)
            return false;
        std::memmove(area.data(), area.data() + r.consumed, filled - r.consumed);
        filled -= r.consumed;
        if (r.unusable)
            filled = 0;
        // A full area with nothing taken could never move on.
        if (filled == areaSize)
            return false;
    }
    return true;
}

} // namespace

bool corvaneFuzzAvStream(const uint8_t* data, size_t size) {
    if (size > 0x20000)
        return true;
    // An exactly sized copy, so any read past the input is an out-of-bounds read.
    std::vector<uint8_t> input(data, data + size);
    Check whole{input.data(), input.data() + size};
    const AvStreamEvents events{&whole, onStreamData, onTiming, nullptr};
    const AvReadResult r = AV_ReadFrames(dumpingInstance(), input.empty() ? nullptr : input.data(), uint32_t(size),
                                         AV_RECEIVE_AREA_SIZE, &events);
    if (!whole.ok || r.consumed > size)
        return false;
    // The same bytes as they may come off a socket: in small and large pieces, into the
    // channel's area and into one small enough for the length limit to matter.
    const size_t piece = size ? 1 + input[0] % 97 : 1;
    return receiveInPieces(input, AV_RECEIVE_AREA_SIZE, piece) && receiveInPieces(input, 2048, piece) &&
           receiveInPieces(input, 2048, 1500);
}
