#include "video_decoder_road.h"

namespace nimbo::media {

using cpplib::apptool::LogError;
using cpplib::apptool::LogInfo;

RoadVideoDecoder::RoadVideoDecoder(std::unique_ptr<PictureSink> sink, StreamFigures* figures,
                                   cpplib::apptool::ILogger* logger, std::function<bool()> softwareRoad)
    : sink_(std::move(sink)), figures_(figures), logger_(logger), softwareRoad_(std::move(softwareRoad)) {}

RoadVideoDecoder::~RoadVideoDecoder() {
    // The decoder goes before the sink it delivers to.
    std::lock_guard guard(lock_);
    soft_.reset();
}

bool RoadVideoDecoder::init(int codec, int width, int height) {
    if (width <= 0 || height <= 0 || width > kMaxPictureDimension || height > kMaxPictureDimension) {
        LogError(logger_, "video decoder: picture size %dx%d refused", width, height);
        return false;
    }
    if (softwareRoad_ && softwareRoad_())
        LogInfo(logger_, "soft_video_decoder init");
    else
        LogInfo(logger_, "video decoder init: no device decoding here, decoding in software");
    std::lock_guard guard(lock_);
    // A new set-up (after a re-probe) reuses the one decoder and its renderer.
    if (!soft_)
        soft_ = std::make_unique<VideoDecoderSoft>(sink_.get(), figures_, logger_);
    bool opened = soft_->open(codec);
    hold_ = false;
    return opened;
}

void RoadVideoDecoder::decode(const uint8_t* frame, size_t length) {
    std::lock_guard guard(lock_);
    if (soft_)
        soft_->decode(frame, length);
}

} // namespace nimbo::media
