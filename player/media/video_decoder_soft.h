#pragma once
// Software decoding of the video road chosen when hardware decoding is not allowed:
// FFmpeg on one thread; each picture is handed to the road's presenter (which queues
// it for the window thread) as a reference to FFmpeg's own picture, never copied;
// only layouts other than 8-bit planar 4:2:0 are converted.
#include <cstdint>
#include <memory>
#include <mutex>

#include "cpplib/logger.h"
#include "decode_figures.h"
#include "picture_planes.h"
#include "picture_presenter.h"
#include "stream_figures.h"
#include "ts_player.h"

struct AVCodecContext;
struct AVFrame;
struct AVPacket;
struct SwsContext;

namespace nimbo::media {

class VideoDecoderSoft {
public:
    VideoDecoderSoft(PicturePresenter* presenter, StreamFigures* figures = nullptr,
                     cpplib::apptool::ILogger* logger = nullptr, MediaClock* clock = nullptr);
    ~VideoDecoderSoft();
    VideoDecoderSoft(const VideoDecoderSoft&) = delete;
    VideoDecoderSoft& operator=(const VideoDecoderSoft&) = delete;

    // Opens FFmpeg's decoder for the player's codec number; false (logged) when it
    // cannot be found or opened, and the decoder stays closed.
    bool open(int codec);
    void close();
    bool isOpen() const;
    // One queued frame, header included; nothing happens while closed.
    void decode(const uint8_t* frame, size_t length);

private:
    void closeLocked();
    void deliver(uint64_t pts);
    std::unique_ptr<Picture> toPicture(uint64_t pts);

    PicturePresenter* presenter_;
    StreamFigures* figures_;
    cpplib::apptool::ILogger* logger_;
    MediaClock ownClock_;
    MediaClock* clock_;

    mutable std::mutex lock_;
    AVCodecContext* context_ = nullptr;
    AVFrame* frame_ = nullptr;
    AVPacket* packet_ = nullptr;
    SwsContext* convert_ = nullptr;
    DecodePacingFigures pacing_;
};

// FFmpeg's codec library, and what it loads with it, allocate when loaded and do not
// free when unloaded: a host that loads and unloads the player again and again would
// lose that memory each time. Called once the player is loaded, this keeps them for
// the rest of the process.
void keepCodecLibrariesLoaded();

// Pictures larger than this in either direction are refused (no decoder set up).
constexpr int kMaxPictureDimension = 8192;

} // namespace nimbo::media
