#pragma once
// A picture of the hardware road as its decoding surface holds it: the surface is
// the stream's size rounded up to the decoder's alignment, in the chosen surface
// format, and only its top-left width x height is the picture.
#include <cstdint>
#include <memory>
#include <vector>

#include "decoder_setup.h"

namespace nimbo::media {

// YV12: the Y plane (surfaceHeight rows of surfaceWidth bytes), then V, then U (each
// surfaceHeight / 2 rows of surfaceWidth / 2 bytes). NV12: the Y plane, then one
// plane of interleaved U and V (surfaceHeight / 2 rows of surfaceWidth bytes).
struct DevicePicture {
    SurfaceFormat format = SurfaceFormat::Yv12;
    int surfaceWidth = 0;
    int surfaceHeight = 0;
    int width = 0;
    int height = 0;
    uint64_t pts = 0;
    std::vector<uint8_t> data;

    size_t lumaSize() const { return static_cast<size_t>(surfaceWidth) * static_cast<size_t>(surfaceHeight); }
    size_t chromaPitch() const { return static_cast<size_t>(surfaceWidth) / 2; }
    uint8_t* luma() { return data.data(); }
    // YV12 only.
    uint8_t* planeV() { return data.data() + lumaSize(); }
    uint8_t* planeU() { return planeV() + chromaPitch() * static_cast<size_t>(surfaceHeight / 2); }
    // NV12 only.
    uint8_t* planeUV() { return data.data() + lumaSize(); }
    void allocate() { data.assign(lumaSize() * 3 / 2, 0); }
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
