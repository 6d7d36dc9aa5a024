/*
 * Decodes the player's queued frames with FFmpeg, every step under one lock. open() first closes
 * whatever was open, then finds and opens a single-threaded codec context for the codec number.
 * decode() strips the frame header, sends the rest as a packet stamped with the clock time, and
 * drains every picture the decoder returns. Each picture reaches the presenter as a Picture: in
 * 8-bit planar 4:2:0 it refers to a clone of FFmpeg's frame, and in other layouts it is converted
 * by swscale into a buffer of its own.
 */
#include "video_decoder_soft.h"

#include "picture_planes.h"
#include "surface_writer.h"

#include <dlfcn.h>

#include <cstring>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/imgutils.h>
#include <libswscale/swscale.h>
}

namespace nimbo::media {

using cpplib::apptool::LogError;
using cpplib::apptool::LogInfo;

namespace {

// Codec numbers not listed map to AV_CODEC_ID_NONE, for which no decoder is found, so open() logs
// and fails.
AVCodecID codecId(int codec) {
    switch (codec) {
    case kCodecMpeg2: return AV_CODEC_ID_MPEG2VIDEO;
    case kCodecH264: return AV_CODEC_ID_H264;
    case kCodecH265: return AV_CODEC_ID_HEVC;
    default: return AV_CODEC_ID_NONE;
    }
}

} // namespace

bool convertToI420(SwsContext*& cache, const AVFrame* frame, uint8_t* const planes[3], const int strides[3]) {
    // Output size equals input size, so only the pixel layout changes; the cached context is
    // reused while the frame's size and format stay the same.
    cache =
        sws_getCachedContext(cache, frame->width, frame->height, static_cast<AVPixelFormat>(frame->format),
                             frame->width, frame->height, AV_PIX_FMT_YUV420P, SWS_BICUBIC, nullptr, nullptr, nullptr);
    if (!cache)
        return false;
    sws_scale(cache, frame->data, frame->linesize, 0, frame->height, planes, strides);
    return true;
}

void FrameRelease::operator()(AVFrame* frame) const { av_frame_free(&frame); }

HeldFrame holdFrame(const AVFrame* frame) { return HeldFrame(av_frame_clone(frame)); }

PictureColours coloursOf(const AVFrame* frame) {
    PictureColours c;
    switch (frame->colorspace) {
    case AVCOL_SPC_BT709: c.bt709 = true; break;
    case AVCOL_SPC_BT470BG:
    case AVCOL_SPC_SMPTE170M:
    case AVCOL_SPC_FCC: c.bt709 = false; break;
    default: c.bt709 = defaultsToBt709(frame->height); break;
    }
    // The older YUVJ format marks full range by itself, even when the range flag is unset.
    c.fullRange = frame->color_range == AVCOL_RANGE_JPEG || frame->format == AV_PIX_FMT_YUVJ420P;
    return c;
}

void keepCodecLibrariesLoaded() {
    Dl_info info{};
    // RTLD_NOLOAD loads nothing new but takes one more reference to the library already loaded;
    // RTLD_NODELETE keeps it mapped at any later unload; the handle is never closed.
    if (dladdr(reinterpret_cast<void*>(&avcodec_version), &info) && info.dli_fname)
        dlopen(info.dli_fname, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
}

VideoDecoderSoft::VideoDecoderSoft(PicturePresenter* presenter, StreamFigures* figures,
                                   cpplib::apptool::ILogger* logger, MediaClock* clock)
    : presenter_(presenter), figures_(figures), logger_(logger), clock_(clock ? clock : &ownClock_) {}

VideoDecoderSoft::~VideoDecoderSoft() { close(); }

bool VideoDecoderSoft::open(int codec) {
    std::lock_guard guard(lock_);
    closeLocked();
    const AVCodec* decoder = avcodec_find_decoder(codecId(codec));
    if (!decoder) {
        LogError(logger_, "soft_video_decoder: no decoder for codec %d", codec);
        return false;
    }
    context_ = avcodec_alloc_context3(decoder);
    frame_ = av_frame_alloc();
    packet_ = av_packet_alloc();
    if (!context_ || !frame_ || !packet_) {
        closeLocked();
        LogError(logger_, "soft_video_decoder: out of memory");
        return false;
    }
    context_->thread_count = 1;
    AVDictionary* options = nullptr;
    int result = avcodec_open2(context_, decoder, &options);
    av_dict_free(&options);
    if (result < 0) {
        closeLocked();
        LogError(logger_, "soft_video_decoder: open failed (%d)", result);
        return false;
    }
    pacing_.reset();
    return true;
}

void VideoDecoderSoft::close() {
    std::lock_guard guard(lock_);
    closeLocked();
}

void VideoDecoderSoft::closeLocked() {
    avcodec_free_context(&context_);
    av_frame_free(&frame_);
    av_packet_free(&packet_);
    sws_freeContext(convert_);
    convert_ = nullptr;
}

bool VideoDecoderSoft::isOpen() const {
    std::lock_guard guard(lock_);
    return context_ != nullptr;
}

void VideoDecoderSoft::decode(const uint8_t* frame, size_t length) {
    std::lock_guard guard(lock_);
    if (!context_ || length <= kFrameHeaderSize)
        return;
    uint64_t now = clock_->nowMs();
    // The picture's pts is the pacing sequence number, while the clock time goes into the packet's
    // timestamps.
    pacing_.frameStarted(figures_, frame, now);
    uint64_t pts = pacing_.lastSequence();

    // The packet points into the caller's frame for the call; the decoder copies what
    // it keeps.
    packet_->data = const_cast<uint8_t*>(frame + kFrameHeaderSize);
    packet_->size = static_cast<int>(length - kFrameHeaderSize);
    packet_->pts = packet_->dts = static_cast<int64_t>(now);
    int sent = avcodec_send_packet(context_, packet_);
    // The packet no longer points into the caller's frame once the call returns.
    packet_->data = nullptr;
    packet_->size = 0;
    if (sent < 0)
        return;
    // One packet may give no picture or several; each gets this frame's pts.
    while (avcodec_receive_frame(context_, frame_) == 0) {
        if (figures_)
            figures_->frameDecoded(static_cast<uint32_t>(clock_->nowMs() - static_cast<uint64_t>(frame_->pkt_dts)));
        deliver(pts);
        // Unreferencing frees frame_ for the next receive; a held picture keeps its own clone.
        av_frame_unref(frame_);
    }
}

void VideoDecoderSoft::deliver(uint64_t pts) {
    std::unique_ptr<Picture> picture = toPicture(pts);
    if (picture && presenter_)
        presenter_->present(std::move(picture));
}

std::unique_ptr<Picture> VideoDecoderSoft::toPicture(uint64_t pts) {
    int width = frame_->width, height = frame_->height;
    // A picture of out-of-range size becomes null, and deliver() then drops it.
    if (width <= 0 || height <= 0 || width > kMaxPictureDimension || height > kMaxPictureDimension)
        return nullptr;
    auto picture = std::make_unique<Picture>();
    picture->width = width;
    picture->height = height;
    picture->pts = pts;
    picture->colours = coloursOf(frame_);
    auto format = static_cast<AVPixelFormat>(frame_->format);
    if (format == AV_PIX_FMT_YUV420P || format == AV_PIX_FMT_YUVJ420P) {
        // The decoder writes its next picture into another buffer of its pool: this
        // one stays as it is while the picture waits to be shown.
        picture->frame = holdFrame(frame_);
        if (!picture->frame)
            return nullptr;
        for (int i = 0; i < 3; ++i) {
            picture->planes[i] = picture->frame->data[i];
            picture->pitches[i] = picture->frame->linesize[i];
        }
        return picture;
    }
    // The Y, U and V planes lie one after another in a single buffer, each pitch equal to its
    // width, with no padding.
    size_t lumaSize = static_cast<size_t>(width) * static_cast<size_t>(height);
    size_t chromaSize = picture->chromaWidth() * picture->chromaHeight();
    picture->sizeData(lumaSize + 2 * chromaSize);
    uint8_t* planes[3] = {picture->data.data(), picture->data.data() + lumaSize,
                          picture->data.data() + lumaSize + chromaSize};
    int strides[3] = {width, static_cast<int>(picture->chromaWidth()), static_cast<int>(picture->chromaWidth())};
    if (!convertToI420(convert_, frame_, planes, strides))
        return nullptr;
    for (int i = 0; i < 3; ++i) {
        picture->planes[i] = planes[i];
        picture->pitches[i] = strides[i];
    }
    return picture;
}

} // namespace nimbo::media
