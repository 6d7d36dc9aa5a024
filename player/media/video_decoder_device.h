#pragma once
// The hardware road's decoder: FFmpeg with the VAAPI device when one opens and
// offers a set-up for the stream, else FFmpeg software decoding with the same
// low-delay decoder settings. It runs on the video thread and hands each picture, in
// its decoding surface's format, to every attached render channel before it goes on:
// there is no presentation queue.
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "cpplib/logger.h"
#include "decode_figures.h"
#include "picture_presenter.h"
#include "leftover_threads.h"
#include "vaapi_device.h"

struct AVCodecContext;
struct AVFrame;
struct AVPacket;
struct SwsContext;

namespace nimbo::media {

class DeviceVideoDecoder {
public:
    using DeviceOpener = std::function<std::unique_ptr<VaapiDevice>(DeviceOpenError&, std::string&)>;

    // How long the set-up waits for the device to open. The set-up runs on the
    // thread that receives the stream, which a stop waits for: a driver that does not
    // answer must not hold it. Past the wait the road decodes in software.
    static constexpr unsigned kDeviceOpenWaitMs = 500;

    // With `leftovers` the device opens on a thread of its own, waited for up to
    // `openWaitMs`; an open that takes longer finishes there alone, and a device it
    // opens late is let go by that thread. Without, it opens on the calling thread.
    DeviceVideoDecoder(StreamFigures* figures, cpplib::apptool::ILogger* logger, MediaClock* clock = nullptr,
                       DeviceOpener opener = &VaapiDevice::open, LeftoverThreads* leftovers = nullptr,
                       unsigned openWaitMs = kDeviceOpenWaitMs);
    ~DeviceVideoDecoder();
    DeviceVideoDecoder(const DeviceVideoDecoder&) = delete;
    DeviceVideoDecoder& operator=(const DeviceVideoDecoder&) = delete;

    // The table the software stand-in offers the set-up choice (when no device
    // opens or the device has no set-up for the stream).
    void setSoftwareCapabilities(DeviceCapabilities table);

    // A channel is listed once however often it is attached. A decode under way
    // shows its pictures on the channels listed when its decoding ended, outside the
    // lock, so a channel must outlive the decodes that may still show on it.
    void attachRenderChannel(PicturePresenter* channel);
    void detachRenderChannel(PicturePresenter* channel);

    // `codec` is the FFmpeg codec id. 0 when set up; -1 (logged) when the codec is
    // none, the size lies outside 8..5000 or the decoder cannot be opened: nothing is
    // then set up and frames are dropped.
    int openDecoder(int codec, int width, int height);
    // One queued frame with its header; every picture it yields is presented. 0, or
    // the first failure (FFmpeg's, or -1 when a channel had nothing to show it on).
    int decode(const uint8_t* frame, size_t length);
    void close();

    bool isOpen() const;
    // Decoding on the VAAPI device (false: in software).
    bool onDevice() const;
    std::optional<DecoderSetup> setup() const;

    // From FFmpeg's format callback, on the video thread: the device's surfaces in
    // the chosen format and at least the chosen size and count.
    bool makeSurfaces(AVCodecContext* context);

private:
    void closeLocked();
    std::unique_ptr<VaapiDevice> openDevice(DeviceOpenError& error, std::string& detail);
    std::shared_ptr<Picture> toPicture(const AVFrame* frame, uint64_t pts);

    StreamFigures* figures_;
    cpplib::apptool::ILogger* logger_;
    MediaClock ownClock_;
    MediaClock* clock_;
    DeviceOpener opener_;
    LeftoverThreads* leftovers_;
    unsigned openWaitMs_;

    mutable std::mutex lock_;
    bool deviceTried_ = false;
    std::unique_ptr<VaapiDevice> device_;
    std::vector<PicturePresenter*> channels_;
    AVCodecContext* context_ = nullptr;
    AVFrame* frame_ = nullptr;
    AVPacket* packet_ = nullptr;
    SwsContext* convert_ = nullptr;
    std::vector<uint8_t> scratch_; // converted planes before they go into the surface
    std::optional<DecoderSetup> setup_;
    bool onDevice_ = false;
    DecodePacingFigures pacing_;
    DeviceCapabilities softwareTable_ = softwareCapabilities();
};

} // namespace nimbo::media
