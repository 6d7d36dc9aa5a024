#include "video_decoder_road.h"

namespace nimbo::media {

using cpplib::apptool::LogError;
using cpplib::apptool::LogInfo;
using cpplib::apptool::LogTrace;

namespace {

int deviceCodec(int codec) {
    switch (codec) {
    case kCodecMpeg2: return kDeviceCodecMpeg2;
    case kCodecH264: return kDeviceCodecH264;
    case kCodecH265: return kDeviceCodecHevc;
    default: return 0;
    }
}

} // namespace

RoadVideoDecoder::RoadVideoDecoder(std::unique_ptr<PicturePresenter> sink, StreamFigures* figures,
                                   cpplib::apptool::ILogger* logger, std::function<bool()> softwareRoad,
                                   std::unique_ptr<PicturePresenter> channel, DeviceVideoDecoder::DeviceOpener opener,
                                   LeftoverThreads* leftovers)
    : sink_(std::move(sink)), channel_(std::move(channel)), figures_(figures), logger_(logger),
      softwareRoad_(std::move(softwareRoad)), opener_(std::move(opener)), leftovers_(leftovers) {}

RoadVideoDecoder::~RoadVideoDecoder() {
    // The decoders go before the sink and the channel they deliver to.
    std::lock_guard guard(lock_);
    if (device_)
        device_->detachRenderChannel(channel_.get());
    device_.reset();
    soft_.reset();
}

void RoadVideoDecoder::hold() {
    // The window thread holds, and a decode on the hardware road waits for the window
    // thread to show its picture: a hold that waited for the decode would cost that
    // wait and the picture. The flag alone orders it: a set-up clears it after.
    hold_ = true;
}

bool RoadVideoDecoder::init(int codec, int width, int height) {
    if (width <= 0 || height <= 0 || width > kMaxPictureDimension || height > kMaxPictureDimension) {
        LogError(logger_, "video decoder: picture size %dx%d refused", width, height);
        return false;
    }
    bool software = (softwareRoad_ && softwareRoad_()) || !channel_;
    std::lock_guard guard(lock_);
    hold_ = false;
    hardware_ = !software;
    if (software) {
        if (softwareRoad_ && softwareRoad_())
            LogInfo(logger_, "soft_video_decoder init");
        else
            LogInfo(logger_, "video decoder init: no render channel, decoding in software");
        if (device_)
            device_->close();
        // A new set-up (after a re-probe) keeps the one renderer but opens a decoder
        // of its own: the former one may be in the middle of a long decode, which
        // ends with its frame instead of holding this set-up.
        auto soft = std::make_shared<VideoDecoderSoft>(sink_.get(), figures_, logger_);
        bool opened = soft->open(codec);
        soft_ = std::move(soft);
        return opened;
    }
    soft_.reset();
    // One device decoder and one channel for the decoder's life: a re-probe opens the
    // same decoder again with the new size.
    if (!device_)
        device_ = std::make_shared<DeviceVideoDecoder>(figures_, logger_, nullptr, opener_, leftovers_);
    device_->attachRenderChannel(channel_.get());
    return device_->openDecoder(deviceCodec(codec), width, height) == 0;
}

void RoadVideoDecoder::decode(const uint8_t* frame, size_t length) {
    // Both roads decode outside the lock: a set-up on the thread that receives the
    // stream (a re-probe) does not wait for the decode of a large picture, nor for the
    // hardware road's wait on the window thread.
    std::unique_lock guard(lock_);
    if (!hardware_) {
        // The software road decodes what is queued even while held.
        std::shared_ptr<VideoDecoderSoft> soft = soft_;
        guard.unlock();
        if (soft)
            soft->decode(frame, length);
        return;
    }
    std::shared_ptr<DeviceVideoDecoder> device = device_;
    guard.unlock();
    if (hold_ || !device || length == 0) {
        LogTrace(logger_, "Larkspin DecodeVideo : %d", hold_.load() ? 1 : 0);
        return;
    }
    device->decode(frame, length);
}

} // namespace nimbo::media
