#pragma once
// Shows 8-bit 4:2:0 pictures on an SDL window's own surface (the X image SDL keeps
// for the window): one pass converts the planes to the surface's pixel format at the
// surface's size, so that the picture is stretched over the whole client area and
// written straight into the surface, which then goes to the X server. Nothing is
// cleared (the picture covers every pixel) and nothing is blitted twice. Window
// thread only.
#include <cstdint>

struct SDL_Window;
struct SwsContext;

namespace nimbo::media {

struct PlanarPicture {
    int width = 0;
    int height = 0;
    // NV12: planes[1] holds U and V interleaved and planes[2] is unused.
    bool interleavedChroma = false;
    // BT.709 colours (else BT.601); full-range samples (else studio range).
    bool bt709 = false;
    bool fullRange = false;
    const uint8_t* planes[3] = {};
    int pitches[3] = {};
};

class WindowSurfaceWriter {
public:
    WindowSurfaceWriter() = default;
    ~WindowSurfaceWriter();
    WindowSurfaceWriter(const WindowSurfaceWriter&) = delete;
    WindowSurfaceWriter& operator=(const WindowSurfaceWriter&) = delete;

    enum class Result {
        Shown,
        NoSurface,   // the window has no surface now (gone, or being resized)
        Unsupported, // the surface's pixel format or the picture cannot be converted
    };
    Result show(SDL_Window* window, const PlanarPicture& picture);

private:
    struct Shape {
        int width = 0, height = 0, from = -1, targetWidth = 0, targetHeight = 0, to = -1;
        bool operator==(const Shape&) const = default;
    };
    SwsContext* convert_ = nullptr;
    Shape shape_;
    bool bt709_ = false;
    bool fullRange_ = false;
};

// The colours SDL and the players that use it pick for a picture whose stream does
// not say: BT.709 above standard definition, else BT.601.
bool defaultsToBt709(int height);

} // namespace nimbo::media
