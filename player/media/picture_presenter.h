#pragma once
// A decoded picture on its way to the window, and the one interface through which
// both video roads show pictures in the player's window. Each road keeps its own
// presenter: the software road queues pictures for the window thread (four at most
// wait, the oldest goes), the hardware road waits for each picture on the screen
// (one in flight, a bounded wait). Both convert, stretch and colour pictures in one
// place (the window output).
#include <cstddef>
#include <cstdint>
#include <memory>
#include <type_traits>
#include <utility>
#include <vector>

#include "decoder_setup.h"
#include "picture_planes.h"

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

// One decoded picture, 8-bit 4:2:0: the Y plane, then U and V as planes of their own
// (`Yv12`) or one plane of U and V interleaved (`Nv12`, planes[2] unused), each at
// its own pitch; only the top-left width x height is the picture. The planes are the
// decoder's own picture, held by reference while the picture lives, or `data`: a
// converted picture of the software road (Y, U, V packed at the picture's size), or a
// surface of the hardware road's own from allocate(): the Y plane (surfaceHeight rows
// of surfaceWidth bytes), then V, then U (each surfaceHeight / 2 rows of
// surfaceWidth / 2 bytes), or for NV12 the Y plane and then the interleaved plane
// (surfaceHeight / 2 rows of surfaceWidth bytes); `data` ends with swscale's block to
// spare.
struct Picture {
    SurfaceFormat format = SurfaceFormat::Yv12;
    int width = 0;
    int height = 0;
    // The hardware road's decoding surface: the stream's size rounded up to the
    // decoder's alignment.
    int surfaceWidth = 0;
    int surfaceHeight = 0;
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

    size_t lumaSize() const { return static_cast<size_t>(surfaceWidth) * static_cast<size_t>(surfaceHeight); }
    size_t chromaPitch() const { return static_cast<size_t>(surfaceWidth) / 2; }
    // Of a surface of its own.
    uint8_t* luma() { return data.data(); }
    // YV12 only.
    uint8_t* planeV() { return data.data() + lumaSize(); }
    uint8_t* planeU() { return planeV() + chromaPitch() * static_cast<size_t>(surfaceHeight / 2); }
    // NV12 only.
    uint8_t* planeUV() { return data.data() + lumaSize(); }
    // `data` for planes of `bytes` bytes, and swscale's block past them.
    void sizeData(size_t bytes) { data.resize(bytes + kSwscaleBlock); }
    void allocate() {
        data.assign(lumaSize() * 3 / 2 + kSwscaleBlock, 0);
        planes[0] = luma();
        pitches[0] = surfaceWidth;
        if (format == SurfaceFormat::Yv12) {
            planes[1] = planeU();
            planes[2] = planeV();
            pitches[1] = pitches[2] = static_cast<int>(chromaPitch());
        } else {
            planes[1] = planeUV();
            planes[2] = nullptr;
            pitches[1] = surfaceWidth;
            pitches[2] = 0;
        }
    }
};

enum class PresentResult {
    Shown,
    Queued,   // waits for the window thread, which shows it in turn
    Dropped,  // not shown: the output was lost or busy; the next picture tries again
    TimedOut, // the window did not show it in time; the decoder goes on
    Failed,   // there is nothing to show it on
};

// Shows a picture in the player's window, or queues it for that; how long it waits
// and what it drops when the window is behind is the road's.
class PicturePresenter {
public:
    virtual ~PicturePresenter() = default;
    virtual PresentResult present(std::shared_ptr<const Picture> picture) = 0;
};

} // namespace nimbo::media
