#pragma once
// A picture of the hardware road as its decoding surface holds it: the surface is
// the stream's size rounded up to the decoder's alignment, in the chosen surface
// format, and only its top-left width x height is the picture.
#include <cstdint>
#include <memory>
#include <vector>

#include "decoder_setup.h"
#include "picture_planes.h"

namespace nimbo::media {

// The planes: Y, then U and V (YV12) or one plane of U and V interleaved (NV12,
// planes[2] unused), each at its own pitch; only the top-left width x height is the
// picture. They are the decoder's own picture, held by reference while the picture
// lives, or a surface of the picture's own (`data`, from allocate()): the Y plane
// (surfaceHeight rows of surfaceWidth bytes), then V, then U (each surfaceHeight / 2
// rows of surfaceWidth / 2 bytes), or for NV12 the Y plane and then the interleaved
// plane (surfaceHeight / 2 rows of surfaceWidth bytes).
struct DevicePicture {
    SurfaceFormat format = SurfaceFormat::Yv12;
    int surfaceWidth = 0;
    int surfaceHeight = 0;
    int width = 0;
    int height = 0;
    uint64_t pts = 0;
    PictureColours colours;
    const uint8_t* planes[3] = {};
    int pitches[3] = {};
    HeldFrame frame;
    std::vector<uint8_t> data;

    size_t lumaSize() const { return static_cast<size_t>(surfaceWidth) * static_cast<size_t>(surfaceHeight); }
    size_t chromaPitch() const { return static_cast<size_t>(surfaceWidth) / 2; }
    // Of a surface of its own.
    uint8_t* luma() { return data.data(); }
    // YV12 only.
    uint8_t* planeV() { return data.data() + lumaSize(); }
    uint8_t* planeU() { return planeV() + chromaPitch() * static_cast<size_t>(surfaceHeight / 2); }
    // NV12 only.
    uint8_t* planeUV() { return data.data() + lumaSize(); }
    void allocate() {
        data.assign(lumaSize() * 3 / 2, 0);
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
    Dropped,  // not shown: the output was lost or busy; the next picture tries again
    TimedOut, // the window did not show it in time; the decoder goes on
    Failed,   // there is nothing to show it on
};

// Shows pictures as the video thread decodes them: present() returns once the
// picture is on the screen, or after a bounded wait.
class SurfacePresenter {
public:
    virtual ~SurfacePresenter() = default;
    virtual PresentResult present(std::shared_ptr<const DevicePicture> picture) = 0;
};

} // namespace nimbo::media
