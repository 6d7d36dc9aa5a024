#pragma once
// The player's video decoder: it takes the road the process-wide software flag
// chooses. The software road decodes with FFmpeg on one thread and hands pictures to
// the renderer's queue; the hardware road (device decoding presented on the video
// thread) falls back to the same software decoding while no device road exists.
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>

#include "video_decoder_soft.h"

namespace nimbo::media {

class RoadVideoDecoder : public VideoDecoder {
public:
    RoadVideoDecoder(std::unique_ptr<PictureSink> sink, StreamFigures* figures, cpplib::apptool::ILogger* logger,
                     std::function<bool()> softwareRoad);
    ~RoadVideoDecoder() override;

    // A size outside 1..8192 in either direction, or a decoder that cannot be opened,
    // is a failure.
    bool init(int codec, int width, int height) override;
    void decode(const uint8_t* frame, size_t length) override;
    void hold() override { hold_ = true; }
    bool held() const { return hold_; }

private:
    std::mutex lock_;
    std::unique_ptr<PictureSink> sink_;
    StreamFigures* figures_;
    cpplib::apptool::ILogger* logger_;
    std::function<bool()> softwareRoad_;
    std::unique_ptr<VideoDecoderSoft> soft_;
    std::atomic<bool> hold_{false};
};

} // namespace nimbo::media
