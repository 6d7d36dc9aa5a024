#pragma once
// The session's figures of the stream as the player finds them: picture size, codec,
// received frames with their assembly times, and the decoders' and renderers' times.
// Written on the producer, decode and window threads, read by the stream-information
// queries and the reports.
#include <atomic>
#include <cstdint>
#include <functional>

#include "ts_player.h"

namespace nimbo::media {

class StreamFigures : public TsPlayerHost {
public:
    // Called each time the player enters its playing state with a known size.
    std::function<void()> onConnectDevices;
    // Called when the video decoder could not be set up for the size found.
    std::function<void()> onDecoderSetUpFailed;

    void markH265() override { videoCodec = kCodecH265; }
    void pictureSize(int width, int height) override {
        videoWidth = width;
        videoHeight = height;
    }
    void frameAssembled(uint64_t ms) override {
        assemblyMsSum += static_cast<uint32_t>(ms);
        ++assemblyCount;
        delay.receiveSum += static_cast<uint32_t>(ms);
        ++delay.receiveCount;
    }
    void videoFrameReceived() override {
        ++receivedFrames;
        ++delay.receivedFrames;
    }
    // A picture came out of a decoder `ms` after its packet went in.
    void frameDecoded(uint32_t ms) {
        decodeMsSum += ms;
        ++decodeCount;
        delay.decodeSum += ms;
        ++delay.decodeCount;
    }
    // A frame waited `ms` in the decode queue before its decode began.
    void frameWaited(uint32_t ms) {
        queueWaitMsSum += ms;
        ++queueWaitCount;
        delay.bufferSum += ms;
        ++delay.bufferCount;
    }
    void connectDevices() override {
        if (onConnectDevices)
            onConnectDevices();
    }
    void decoderSetUpFailed() override {
        if (onDecoderSetUpFailed)
            onDecoderSetUpFailed();
    }

    std::atomic<int> videoCodec{kCodecH264}; // 3 for H.265, else 2
    std::atomic<int> videoWidth{0};
    std::atomic<int> videoHeight{0};
    std::atomic<uint32_t> receivedFrames{0};
    std::atomic<uint32_t> assemblyMsSum{0};
    std::atomic<uint32_t> assemblyCount{0};
    // Written by the video decoders, software and hardware road alike.
    std::atomic<uint32_t> decodeMsSum{0};
    std::atomic<uint32_t> decodeCount{0};
    // The software decoder's pacing figures and the renderer's times.
    std::atomic<uint32_t> queueWaitMsSum{0};
    // Every frame waits, also those that give no interval.
    std::atomic<uint32_t> queueWaitCount{0};
    std::atomic<uint32_t> decodeIntervalMsSum{0};
    std::atomic<uint32_t> intervalDeviationSum{0};
    std::atomic<uint32_t> largestDeviation{0};
    std::atomic<uint32_t> intervalCount{0};
    std::atomic<uint32_t> renderMsSum{0};
    std::atomic<uint32_t> renderCount{0};
    // Encode, send and network delays added up since the last query.
    std::atomic<uint32_t> delayTotal{0};
    // Tick of the last stream-information query.
    std::atomic<uint32_t> lastQueryTick{0};

    // The same moments counted again for the delay reports, which read and reset
    // them on their own schedule.
    struct DelayBlock {
        std::atomic<uint32_t> receivedFrames{0};
        std::atomic<uint32_t> receiveSum{0}, receiveCount{0};
        std::atomic<uint32_t> decodeSum{0}, decodeCount{0};
        std::atomic<uint32_t> bufferSum{0}, bufferCount{0};
    } delay;
};

} // namespace nimbo::media
