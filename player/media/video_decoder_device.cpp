/*
 * Decodes queued stream frames with FFmpeg, on the VAAPI device when it opens and offers a set-up,
 * otherwise in software. Each decoded frame becomes a Picture in the chosen surface format and
 * goes to every attached channel. `openDecoder` tries the device once per decoder, chooses a
 * set-up from the device's table or the software table, and configures the codec context. FFmpeg
 * then calls `pickFormat`, which builds the surface pool through `makeSurfaces`. `decode` sends
 * one packet and drains its frames into Pictures under `lock_`, then presents them to a copied
 * channel list after releasing it.
 */
#include "video_decoder_device.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <system_error>
#include <thread>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/hwcontext.h>
#include <libswscale/swscale.h>
}

#include "picture_planes.h"
#include "stream_recorder.h"

namespace nimbo::media {

using cpplib::apptool::LogError;
using cpplib::apptool::LogInfo;
using cpplib::apptool::LogTrace;

namespace {

// This is the context's `get_format` callback. `opaque` was set to the decoder in `openDecoder`,
// and VAAPI is chosen only when it is offered and its surfaces could be made.
AVPixelFormat pickFormat(AVCodecContext* context, const AVPixelFormat* offered) {
    for (const AVPixelFormat* p = offered; *p != AV_PIX_FMT_NONE; ++p)
        if (*p == AV_PIX_FMT_VAAPI)
            return static_cast<DeviceVideoDecoder*>(context->opaque)->makeSurfaces(context) ? AV_PIX_FMT_VAAPI
                                                                                            : AV_PIX_FMT_NONE;
    // The device cannot take this stream after all: no picture rather than a switch
    // of road in the middle of a session.
    return AV_PIX_FMT_NONE;
}

// Planar U and V of `rows` x `bytes` into one interleaved plane, and back.
void interleave(uint8_t* to, size_t toPitch, const uint8_t* u, int uPitch, const uint8_t* v, int vPitch, size_t bytes,
                size_t rows) {
    // Each row writes 2 x `bytes` bytes. With `bytes` = 3 the result is U0 V0 U1 V1 U2 V2, so
    // `toPitch` must hold twice the chroma width.
    for (size_t r = 0; r < rows; ++r) {
        uint8_t* line = to + r * toPitch;
        const uint8_t* ur = u + static_cast<ptrdiff_t>(r) * uPitch;
        const uint8_t* vr = v + static_cast<ptrdiff_t>(r) * vPitch;
        for (size_t i = 0; i < bytes; ++i) {
            line[2 * i] = ur[i];
            line[2 * i + 1] = vr[i];
        }
    }
}

// Even bytes go to U and odd bytes to V, and both output planes share `pitch`.
void deinterleave(uint8_t* u, uint8_t* v, size_t pitch, const uint8_t* from, int fromPitch, size_t bytes, size_t rows) {
    for (size_t r = 0; r < rows; ++r) {
        const uint8_t* line = from + static_cast<ptrdiff_t>(r) * fromPitch;
        for (size_t i = 0; i < bytes; ++i) {
            u[r * pitch + i] = line[2 * i];
            v[r * pitch + i] = line[2 * i + 1];
        }
    }
}

} // namespace

// A null clock falls back to `ownClock_`, so `clock_` is never null.
DeviceVideoDecoder::DeviceVideoDecoder(StreamFigures* figures, cpplib::apptool::ILogger* logger, MediaClock* clock,
                                       DeviceOpener opener, LeftoverThreads* leftovers, unsigned openWaitMs)
    : figures_(figures), logger_(logger), clock_(clock ? clock : &ownClock_), opener_(std::move(opener)),
      leftovers_(leftovers), openWaitMs_(openWaitMs) {}

std::unique_ptr<VaapiDevice> DeviceVideoDecoder::openDevice(DeviceOpenError& error, std::string& detail) {
    // Without `leftovers` the opener runs here, with no time limit.
    if (!leftovers_)
        return opener_(error, detail);
    // Shared with the opening thread, which may outlive this decoder.
    struct Open {
        std::mutex lock;
        std::condition_variable done;
        bool finished = false;
        bool abandoned = false;
        std::unique_ptr<VaapiDevice> device;
        DeviceOpenError error = DeviceOpenError::Opened;
        std::string detail;
        std::atomic<bool> ended{false};
    };
    // The state is held through a shared_ptr, and the thread captures a copy of the opener, so the
    // thread never touches this decoder.
    auto open = std::make_shared<Open>();
    std::thread thread;
    try {
        thread = std::thread([open, opener = opener_] {
            DeviceOpenError e = DeviceOpenError::Opened;
            std::string d;
            std::unique_ptr<VaapiDevice> device = opener(e, d);
            {
                std::lock_guard guard(open->lock);
                // Once abandoned, the result is dropped: the device stays local and is released
                // further down. `finished` is set in either case.
                if (!open->abandoned) {
                    open->device = std::move(device);
                    open->error = e;
                    open->detail = std::move(d);
                }
                open->finished = true;
            }
            open->done.notify_all();
            device.reset(); // opened too late: nobody takes it
            // Set last, after the late device is gone; `leftovers` watches this flag.
            open->ended = true;
        });
    } catch (const std::system_error&) {
        // If no thread can be started, the open runs synchronously instead.
        return opener_(error, detail);
    }
    std::unique_lock wait(open->lock);
    // The predicate covers spurious wakeups and a thread that finished before the wait began.
    // Because `finished` is read under the lock, setting `abandoned` under that same lock
    // guarantees the thread sees it.
    if (!open->done.wait_for(wait, std::chrono::milliseconds(openWaitMs_), [&] { return open->finished; })) {
        open->abandoned = true;
        wait.unlock();
        // The aliasing shared_ptr keeps the whole Open alive but exposes only `ended`. The thread
        // is handed over rather than joined.
        leftovers_->adopt(std::move(thread), std::shared_ptr<const std::atomic<bool>>(open, &open->ended));
        // For example: "no answer within 500 ms".
        error = DeviceOpenError::DriverFailed;
        detail = "no answer within " + std::to_string(openWaitMs_) + " ms";
        return nullptr;
    }
    error = open->error;
    detail = std::move(open->detail);
    std::unique_ptr<VaapiDevice> device = std::move(open->device);
    wait.unlock();
    // The thread has already left its locked section. The join waits only for it to release its
    // now empty device and set `ended`.
    thread.join();
    return device;
}

DeviceVideoDecoder::~DeviceVideoDecoder() { close(); }

// Used only when no device opens or the device refuses the stream, and it takes effect at the next
// `openDecoder`.
void DeviceVideoDecoder::setSoftwareCapabilities(DeviceCapabilities table) {
    std::lock_guard guard(lock_);
    softwareTable_ = std::move(table);
}

void DeviceVideoDecoder::attachRenderChannel(PicturePresenter* channel) {
    std::lock_guard guard(lock_);
    // Null is ignored.
    if (channel && std::find(channels_.begin(), channels_.end(), channel) == channels_.end())
        channels_.push_back(channel);
}

void DeviceVideoDecoder::detachRenderChannel(PicturePresenter* channel) {
    std::lock_guard guard(lock_);
    // Removes the channel if present; an absent channel changes nothing.
    channels_.erase(std::remove(channels_.begin(), channels_.end(), channel), channels_.end());
}

bool DeviceVideoDecoder::isOpen() const {
    std::lock_guard guard(lock_);
    return context_ != nullptr;
}

bool DeviceVideoDecoder::onDevice() const {
    std::lock_guard guard(lock_);
    return onDevice_;
}

std::optional<DecoderSetup> DeviceVideoDecoder::setup() const {
    std::lock_guard guard(lock_);
    return setup_;
}

void DeviceVideoDecoder::close() {
    std::lock_guard guard(lock_);
    closeLocked();
}

void DeviceVideoDecoder::closeLocked() {
    // The FFmpeg free functions null their pointers, and freeing the context drops its device and
    // frame references. `sws_freeContext` does not null its pointer, hence the line after it.
    // `device_` and `deviceTried_` survive, so later sessions reuse the device.
    avcodec_free_context(&context_);
    av_frame_free(&frame_);
    av_packet_free(&packet_);
    sws_freeContext(convert_);
    convert_ = nullptr;
    setup_.reset();
    onDevice_ = false;
}

int DeviceVideoDecoder::openDecoder(int codec, int width, int height) {
    std::lock_guard guard(lock_);
    LogInfo(logger_, "OpenDecodec enter");
    // The previous session goes first, so an open that fails leaves nothing set up.
    closeLocked();
    // The device is tried only once per decoder. After a failure or timeout, later set-ups go
    // straight to software without waiting again.
    if (!deviceTried_) {
        deviceTried_ = true;
        DeviceOpenError error = DeviceOpenError::Opened;
        std::string detail;
        if (opener_)
            device_ = openDevice(error, detail);
        if (device_)
            LogInfo(logger_, "video device: VAAPI on %s", device_->path().c_str());
        else
            LogInfo(logger_, "video device: none (%s%s%s), decoding in software", deviceOpenErrorText(error),
                    detail.empty() ? "" : ": ", detail.c_str());
    }

    SetupChoice choice;
    bool useDevice = false;
    if (device_) {
        DeviceCapabilities caps = device_->capabilities(codec);
        choice = chooseDecoderSetup(codec, width, height, caps);
        useDevice = choice.setup.has_value();
        // NoCodec and SizeRefused are not logged here. The software table is tried anyway, and a
        // refusal from it is logged below.
        if (!useDevice && choice.refusal != SetupRefusal::NoCodec && choice.refusal != SetupRefusal::SizeRefused)
            LogInfo(logger_, "video device: %s for codec %d, decoding in software", refusalText(choice.refusal), codec);
    }
    if (!useDevice)
        choice = chooseDecoderSetup(codec, width, height, softwareTable_);
    // The refusal reported belongs to the last table consulted, which is the software one when the
    // device declined.
    if (!choice.setup) {
        LogError(logger_, "OpenDecodec: %dx%d codec %d refused: %s", width, height, codec, refusalText(choice.refusal));
        return -1;
    }
    const DecoderSetup& setup = *choice.setup;
    LogInfo(logger_, "emTargetFormat =%d", static_cast<int>(fourcc(setup.format)));

    const AVCodec* decoder = avcodec_find_decoder(static_cast<AVCodecID>(codec));
    if (!decoder) {
        LogTrace(logger_, "Failed to find compatible decode (AVCodecID::%d)", codec);
        return -1;
    }
    context_ = avcodec_alloc_context3(decoder);
    frame_ = av_frame_alloc();
    packet_ = av_packet_alloc();
    if (!context_ || !frame_ || !packet_) {
        LogTrace(logger_, "Failed to create decoder context3 (AVCodecID::%d)", codec);
        closeLocked();
        return -1;
    }
    // A picture as soon as its frame is in, damaged or not: the stream is live.
    context_->flags |= AV_CODEC_FLAG_LOW_DELAY | AV_CODEC_FLAG_OUTPUT_CORRUPT;
    // SHOW_ALL also outputs frames that precede a keyframe.
    context_->flags2 |= AV_CODEC_FLAG2_SHOW_ALL;
    context_->err_recognition = AV_EF_EXPLODE;
    // With a single thread, FFmpeg's callbacks run inside `avcodec_send_packet` on the calling
    // thread. `makeSurfaces` relies on this to find `lock_` already held.
    context_->thread_count = 1;
    context_->width = width;
    context_->height = height;
    context_->pix_fmt = AV_PIX_FMT_YUV420P;
    // Assigned before the open so that `makeSurfaces`, reached from `get_format`, finds the
    // set-up.
    setup_ = setup;
    if (useDevice) {
        context_->opaque = this;
        // The context takes its own reference to the device, which `avcodec_free_context`
        // releases.
        context_->hw_device_ctx = av_buffer_ref(device_->deviceRef());
        context_->get_format = pickFormat;
    }
    AVDictionary* options = nullptr;
    int result = avcodec_open2(context_, decoder, &options);
    // Freed regardless of outcome, since `avcodec_open2` may leave unused entries in it.
    av_dict_free(&options);
    if (result < 0) {
        LogTrace(logger_, "Failed to avcodec_open2 =%d", result);
        closeLocked();
        return -1;
    }
    // Set only after a successful open; pacing starts afresh for each session.
    onDevice_ = useDevice;
    pacing_.reset();
    LogInfo(logger_, "OpenDecodec leave");
    return 0;
}

bool DeviceVideoDecoder::makeSurfaces(AVCodecContext* context) {
    // Called from inside FFmpeg on the video thread, which holds the lock already.
    if (!setup_)
        return false;
    AVBufferRef* frames = nullptr;
    // FFmpeg fills in the pool parameters this codec needs.
    if (avcodec_get_hw_frames_parameters(context, context->hw_device_ctx, AV_PIX_FMT_VAAPI, &frames) < 0)
        return false;
    auto* pool = reinterpret_cast<AVHWFramesContext*>(frames->data);
    // 8-bit 4:2:0 streams go into the chosen format; deeper ones keep theirs.
    if (pool->sw_format == AV_PIX_FMT_NV12 || pool->sw_format == AV_PIX_FMT_YUV420P)
        pool->sw_format = setup_->format == SurfaceFormat::Yv12 ? AV_PIX_FMT_YUV420P : AV_PIX_FMT_NV12;
    // The pool only grows toward the set-up, never below what FFmpeg asked for. With FFmpeg at
    // 1920x1088 and 20 surfaces and a set-up of 1920x1080 and 16, FFmpeg's values stand.
    pool->width = std::max(pool->width, setup_->surfaceWidth);
    pool->height = std::max(pool->height, setup_->surfaceHeight);
    pool->initial_pool_size = std::max(pool->initial_pool_size, setup_->surfaceCount);
    // On failure the new pool is released and the context keeps whatever it had.
    if (av_hwframe_ctx_init(frames) < 0) {
        av_buffer_unref(&frames);
        return false;
    }
    // A repeated `get_format` call replaces the earlier pool and drops its reference.
    av_buffer_unref(&context->hw_frames_ctx);
    context->hw_frames_ctx = frames;
    return true;
}

int DeviceVideoDecoder::decode(const uint8_t* frame, size_t length) {
    // The pictures are shown outside the lock: a channel waits for the window thread,
    // and a set-up (a re-probe on the thread that receives the stream) must not wait
    // behind that. Each picture holds its own planes, so a set-up may close the
    // decoder meanwhile.
    std::vector<std::shared_ptr<Picture>> pictures;
    std::vector<PicturePresenter*> channels;
    int result = 0;
    {
        std::lock_guard guard(lock_);
        // A closed decoder, or a frame that is only a header, returns 0 and shows nothing.
        if (!context_ || length <= kFrameHeaderSize)
            return 0;
        const uint8_t* data = frame + kFrameHeaderSize;
        size_t size = length - kFrameHeaderSize;
        // The clock time serves as both pts and dts, so a frame's latency is now minus `pkt_dts`.
        // A packet sent at 1000 ms whose frame comes out at 1040 ms records 40.
        uint64_t now = clock_->nowMs();
        StreamRecorder& recorder = StreamRecorder::instance();
        if (recorder.savingEs())
            recorder.postEs(data, size);
        pacing_.frameStarted(figures_, frame, now);
        // Pictures carry the pacing sequence as their pts, not the clock time.
        uint64_t pts = pacing_.lastSequence();

        // The packet borrows the caller's buffer and is cleared right after the send, so it never
        // keeps the caller's pointer.
        packet_->data = const_cast<uint8_t*>(data);
        packet_->size = static_cast<int>(size);
        packet_->pts = packet_->dts = static_cast<int64_t>(now);
        result = avcodec_send_packet(context_, packet_);
        packet_->data = nullptr;
        packet_->size = 0;
        // A send failure returns at once, with no pictures.
        if (result < 0)
            return result;
        // Frames drain until EAGAIN, EOF or an error. Each frame is unreferenced once `toPicture`
        // has taken what it needs.
        while ((result = avcodec_receive_frame(context_, frame_)) == 0) {
            if (figures_)
                figures_->frameDecoded(static_cast<uint32_t>(clock_->nowMs() - static_cast<uint64_t>(frame_->pkt_dts)));
            std::shared_ptr<Picture> picture = toPicture(frame_, pts);
            av_frame_unref(frame_);
            if (picture)
                pictures.push_back(std::move(picture));
        }
        // The list is copied so presentation can run after the lock is released.
        channels = channels_;
    }
    for (const std::shared_ptr<Picture>& picture : pictures) {
        for (PicturePresenter* channel : channels) {
            auto start = std::chrono::steady_clock::now();
            PresentResult shown = channel->present(picture);
            if (figures_) {
                auto ms =
                    std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
                figures_->renderMsSum += static_cast<uint32_t>(ms.count());
                ++figures_->renderCount;
            }
            // The remaining channels and pictures are skipped.
            if (shown == PresentResult::Failed)
                return -1;
        }
    }
    // EAGAIN and EOF mean the decoder is drained. Any other error from `avcodec_receive_frame` is
    // returned after the pictures gathered before it have been shown.
    return result == AVERROR(EAGAIN) || result == AVERROR_EOF ? 0 : result;
}

std::shared_ptr<Picture> DeviceVideoDecoder::toPicture(const AVFrame* decoded, uint64_t pts) {
    int width = decoded->width, height = decoded->height;
    // With surfaces of 1920x1088, a 1920x1080 frame passes and a 3840x2160 frame gives no picture.
    if (!setup_ || width <= 0 || height <= 0 || width > setup_->surfaceWidth || height > setup_->surfaceHeight) {
        // A stream that grew past its surfaces without a new set-up: not shown.
        return nullptr;
    }
    HeldFrame source = holdFrame(decoded);
    // The VAAPI frame is downloaded into memory in a format FFmpeg picks from the pool.
    if (source && decoded->format == AV_PIX_FMT_VAAPI) {
        // The device's surface goes back to its pool at once; its copy in memory is
        // the picture from here on.
        HeldFrame inMemory(av_frame_alloc());
        if (!inMemory || av_hwframe_transfer_data(inMemory.get(), decoded, 0) < 0)
            return nullptr;
        source = std::move(inMemory);
    }
    // No picture when the frame could not be held.
    if (!source)
        return nullptr;
    auto picture = std::make_shared<Picture>();
    picture->format = setup_->format;
    picture->surfaceWidth = setup_->surfaceWidth;
    picture->surfaceHeight = setup_->surfaceHeight;
    picture->width = width;
    picture->height = height;
    picture->pts = pts;
    picture->colours = coloursOf(decoded);
    const bool yv12 = picture->format == SurfaceFormat::Yv12;
    auto format = static_cast<AVPixelFormat>(source->format);
    // YUVJ420P has the same plane layout as YUV420P.
    bool planar = format == AV_PIX_FMT_YUV420P || format == AV_PIX_FMT_YUVJ420P;
    if ((yv12 && planar) || (!yv12 && format == AV_PIX_FMT_NV12)) {
        // Already in the surface's layout: the decoder's picture is held, not copied.
        for (int i = 0; i < 3; ++i) {
            picture->planes[i] = source->data[i];
            picture->pitches[i] = source->linesize[i];
        }
        // NV12 has only two planes.
        if (!yv12)
            picture->planes[2] = nullptr;
        picture->frame = std::move(source);
        return picture;
    }
    // From here on the planes are copied into the Picture's own memory, with the luma pitch equal
    // to `surfaceWidth`.
    picture->allocate();
    const size_t pitch = static_cast<size_t>(picture->surfaceWidth);
    // Chroma sizes round up. A 1921x1081 frame gives 961 bytes by 541 rows.
    const size_t chromaBytes = static_cast<size_t>(width + 1) / 2;
    const size_t chromaRows = static_cast<size_t>(height + 1) / 2;
    // Only a YV12 surface can reach this point with NV12, since NV12 into NV12 returned earlier.
    if (format == AV_PIX_FMT_NV12) {
        // Into a YV12 surface.
        copyRows(picture->luma(), pitch, source->data[0], source->linesize[0], static_cast<size_t>(width),
                 static_cast<size_t>(height));
        deinterleave(picture->planeU(), picture->planeV(), picture->chromaPitch(), source->data[1], source->linesize[1],
                     chromaBytes, chromaRows);
        return picture;
    }
    const uint8_t* planes[3] = {source->data[0], source->data[1], source->data[2]};
    int strides[3] = {source->linesize[0], source->linesize[1], source->linesize[2]};
    // Other layouts, such as deeper or non-4:2:0 formats, are first converted to I420 by swscale
    // into `scratch_`.
    if (!planar) {
        size_t luma = static_cast<size_t>(width) * static_cast<size_t>(height);
        // The three tight planes plus `kSwscaleBlock` slack. At 1920x1080 the planes take 2073600
        // + 2 x 518400 bytes.
        scratch_.resize(luma + 2 * chromaBytes * chromaRows + kSwscaleBlock);
        uint8_t* to[3] = {scratch_.data(), scratch_.data() + luma, scratch_.data() + luma + chromaBytes * chromaRows};
        int toStrides[3] = {width, static_cast<int>(chromaBytes), static_cast<int>(chromaBytes)};
        // A failed conversion gives no picture.
        if (!convertToI420(convert_, source.get(), to, toStrides))
            return nullptr;
        for (int i = 0; i < 3; ++i) {
            planes[i] = to[i];
            strides[i] = toStrides[i];
        }
    }
    copyRows(picture->luma(), pitch, planes[0], strides[0], static_cast<size_t>(width), static_cast<size_t>(height));
    if (yv12) {
        copyRows(picture->planeU(), picture->chromaPitch(), planes[1], strides[1], chromaBytes, chromaRows);
        copyRows(picture->planeV(), picture->chromaPitch(), planes[2], strides[2], chromaBytes, chromaRows);
    } else {
        // The U and V planes are woven into the NV12 surface's single chroma plane, at the luma
        // pitch.
        interleave(picture->planeUV(), pitch, planes[1], strides[1], planes[2], strides[2], chromaBytes, chromaRows);
    }
    return picture;
}

} // namespace nimbo::media
