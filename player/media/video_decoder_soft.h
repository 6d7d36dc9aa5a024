#pragma once
// Software decoding of the video road chosen when hardware decoding is not allowed:
// FFmpeg on one thread; each picture is handed to the picture sink (the renderer,
// which shows it on the window thread) as a reference to FFmpeg's own picture, never
// copied; only layouts other than 8-bit planar 4:2:0 are converted.
#include <cstdint>
#include <memory>
#include <mutex>
#include <type_traits>
#include <utility>
#include <vector>

#include "cpplib/logger.h"
#include "decode_figures.h"
#include "picture_planes.h"
#include "stream_figures.h"
#include "ts_player.h"

struct AVCodecContext;
struct AVFrame;
struct AVPacket;
struct SwsContext;

namespace nimbo::media {

// Leaves bytes unset when a vector grows. A picture's buffer is written whole by the
// copy or the conversion right after it is sized, and zeroing it first cost about a
// fifth of the decode thread's time at 1080p.
template <typename T, typename Base = std::allocator<T>>
class UninitializedAllocator : public Base {
    using Traits = std::allocator_traits<Base>;

public:
    template <typename U>
    struct rebind {
        using other = UninitializedAllocator<U, typename Traits::template rebind_alloc<U>>;
    };
    using Base::Base;
    template <typename U>
    void construct(U* at) noexcept(std::is_nothrow_default_constructible_v<U>) {
        ::new (static_cast<void*>(at)) U;
    }
    template <typename U, typename... Args>
    void construct(U* at, Args&&... args) {
        Traits::construct(static_cast<Base&>(*this), at, std::forward<Args>(args)...);
    }
};

// One decoded picture, 8-bit planar 4:2:0: the Y plane (height rows of width bytes),
// then U and V (each (height + 1) / 2 rows of (width + 1) / 2 bytes), each at its own
// pitch. The planes are the decoder's own picture, held by reference until the
// picture is let go; only a picture of another layout is converted into `data`.
struct SoftPicture {
    int width = 0;
    int height = 0;
    uint64_t pts = 0; // the frame's stamp: the player's sequence number of it
    PictureColours colours;
    const uint8_t* planes[3] = {};
    int pitches[3] = {};
    HeldFrame frame;
    std::vector<uint8_t, UninitializedAllocator<uint8_t>> data;

    size_t chromaWidth() const { return static_cast<size_t>(width + 1) / 2; }
    size_t chromaHeight() const { return static_cast<size_t>(height + 1) / 2; }
    const uint8_t* y() const { return planes[0]; }
    const uint8_t* u() const { return planes[1]; }
    const uint8_t* v() const { return planes[2]; }
};

// Where pictures go; present() takes ownership and must not block the decoder for
// long (it queues the picture for the thread that shows it).
class PictureSink {
public:
    virtual ~PictureSink() = default;
    virtual void present(std::unique_ptr<SoftPicture> picture) = 0;
};

class VideoDecoderSoft {
public:
    VideoDecoderSoft(PictureSink* sink, StreamFigures* figures = nullptr, cpplib::apptool::ILogger* logger = nullptr,
                     MediaClock* clock = nullptr);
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
    std::unique_ptr<SoftPicture> toPicture(uint64_t pts);

    PictureSink* sink_;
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
