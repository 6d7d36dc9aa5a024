#pragma once
// The texts of the stream-information export: what the session and its player have
// counted since the previous query, which starts the counting over.
#include <array>
#include <cstdint>
#include <string>

#include "stream_figures.h"

namespace nimbo::sdk {

struct StreamInfoInputs {
    int transportKind = 1; // 3 for SRT
    unsigned band = 0;
    unsigned encodeMs = 0;
    unsigned netMs = 0;
    unsigned sendMs = 0;
    std::string extension;
};

// codec / transport, received frames per second, band, width, height, encode, net,
// average assembly, send, delay total, average decode, extension. Averages with no
// sample and rates over no time read "0".
std::array<std::string, 12> takeStreamInfo(media::StreamFigures& figures, const StreamInfoInputs& in,
                                           uint32_t nowTick);

} // namespace nimbo::sdk
