#pragma once
// The texts of the stream-information exports: what the session and its player have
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
    unsigned frames = 0;    // the library's last rendering rate
    double lossPercent = 0; // receive loss of the stream's SRT connection
    std::string extension;
};

// codec / transport, received frames per second, band, width, height, encode, net,
// average assembly, send, delay total, average decode, extension. Averages with no
// sample and rates over no time read "0".
std::array<std::string, 12> takeStreamInfo(media::StreamFigures& figures, const StreamInfoInputs& in, uint32_t nowTick);

// codec / transport, received and decoded frames per second, frames, band, width,
// height, encode, net, average assembly, send, delay total (with the player's own
// average times added), average decode, queue wait and decode interval, "%.03f/%d" of
// the average and the largest interval deviation, average render, "%.2f" loss,
// extension.
std::array<std::string, 19> takeStreamPrivateInfo(media::StreamFigures& figures, const StreamInfoInputs& in,
                                                  uint32_t nowTick);

// The encoder bit rate of a quality level (0 to 3) at the picture sizes the service
// streams; 0 for any other size or level.
unsigned ClearityBitRate(int width, int height, int level);

} // namespace nimbo::sdk
