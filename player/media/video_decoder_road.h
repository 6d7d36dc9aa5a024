#pragma once
// The player's video decoder: it takes the road the process-wide software flag
// chooses when it is set up. Each road has its presenter, both of one interface. The
// software road decodes with FFmpeg on one thread and hands pictures to its presenter,
// which queues them for the window. The hardware road decodes on the video thread (on
// the VAAPI device when one opens, else in software with the same low-delay settings)
// and waits for each picture on the screen before the next frame.
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>

#include "picture_presenter.h"
#include "video_decoder_device.h"
#include "video_decoder_soft.h"

namespace nimbo::media {

class RoadVideoDecoder : public VideoDecoder {
public:
    // `sink` presents the software road's pictures, `channel` the hardware road's;
    // without a channel, that road decodes in software through the sink as well.
    RoadVideoDecoder(std::unique_ptr<PicturePresenter> sink, StreamFigures* figures, cpplib::apptool::ILogger* logger,
                     std::function<bool()> softwareRoad, std::unique_ptr<PicturePresenter> channel = nullptr,
                     DeviceVideoDecoder::DeviceOpener opener = &VaapiDevice::open,
                     LeftoverThreads* leftovers = nullptr);
    ~RoadVideoDecoder() override;

    // A size outside 1..8192 (8..5000 on the hardware road) in either direction, or a
    // decoder that cannot be opened, is a failure.
    bool init(int codec, int width, int height) override;
    void decode(const uint8_t* frame, size_t length) override;
    void hold() override;
    bool held() const { return hold_; }
    // The road the last set-up took (hardware: true).
    bool hardwareRoad() const { return hardware_; }
    // The hardware road's decoder, once set up (tests look at its choice).
    const DeviceVideoDecoder* deviceDecoder() const { return device_.get(); }

private:
    std::mutex lock_;
    std::unique_ptr<PicturePresenter> sink_;
    std::unique_ptr<PicturePresenter> channel_;
    StreamFigures* figures_;
    cpplib::apptool::ILogger* logger_;
    std::function<bool()> softwareRoad_;
    DeviceVideoDecoder::DeviceOpener opener_;
    LeftoverThreads* leftovers_;
    // Shared with a decode under way, which runs outside the lock (see decode()).
    std::shared_ptr<VideoDecoderSoft> soft_;
    std::shared_ptr<DeviceVideoDecoder> device_;
    std::atomic<bool> hardware_{false};
    std::atomic<bool> hold_{false};
};

} // namespace nimbo::media
