#include "stream_info.h"

namespace nimbo::sdk {

namespace {

std::string number(uint64_t v) { return std::to_string(v); }

std::string average(uint32_t sum, uint32_t count) { return count ? number(sum / count) : "0"; }

} // namespace

std::array<std::string, 12> takeStreamInfo(media::StreamFigures& f, const StreamInfoInputs& in, uint32_t nowTick) {
    uint32_t elapsed = nowTick - f.lastQueryTick.exchange(nowTick);
    uint32_t frames = f.receivedFrames.exchange(0);
    uint32_t assemblySum = f.assemblyMsSum.exchange(0), assemblyCount = f.assemblyCount.exchange(0);
    uint32_t decodeSum = f.decodeMsSum.exchange(0), decodeCount = f.decodeCount.exchange(0);
    uint32_t delayTotal = f.delayTotal.exchange(0);
    std::string codec = std::string(f.videoCodec == media::kCodecH265 ? "H265" : "H264") + " / " +
                        (in.transportKind == 3 ? "UDP" : "TCP");
    return {codec,
            elapsed ? number(uint64_t{frames} * 1000 / elapsed) : "0",
            number(in.band),
            number(static_cast<uint64_t>(f.videoWidth.load())),
            number(static_cast<uint64_t>(f.videoHeight.load())),
            number(in.encodeMs),
            number(in.netMs),
            average(assemblySum, assemblyCount),
            number(in.sendMs),
            number(delayTotal),
            average(decodeSum, decodeCount),
            in.extension};
}

} // namespace nimbo::sdk
