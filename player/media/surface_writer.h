#pragma once
// Shows 8-bit 4:2:0 pictures in an SDL window. One converter turns the planes into
// RGB pixels at the output's size, in the picture's own colours (matrix and range),
// stretched over the whole client area; every present path goes through it, so that
// a picture looks the same whichever way it reaches the window.
// The surface writer puts the result straight into the window's own surface (the X
// image SDL keeps for the window), which then goes to the X server. Nothing is
// cleared (the picture covers every pixel) and nothing is blitted twice. Window
// thread only.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "picture_planes.h"
#include "plane_stretch.h"
#include "rgb_rows.h"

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

// RGB pixels to write: `width` x `height` at `pitch`, in an SDL pixel format.
struct PixelTarget {
    uint8_t* pixels = nullptr;
    int pitch = 0;
    int width = 0;
    int height = 0;
    uint32_t format = 0;
};

// A buffer swscale writes has lines padded to its block, begins aligned, and ends
// with a spare block, or the last line would reach past its end.
std::size_t alignedLine(std::size_t bytes);
// Sizes buffer for bytes and gives its first aligned byte.
uint8_t* alignedBuffer(std::vector<uint8_t>& buffer, std::size_t bytes);

class PictureConverter {
public:
    PictureConverter() = default;
    PictureConverter(const PictureConverter&) = delete;
    PictureConverter& operator=(const PictureConverter&) = delete;

    // Whether pictures can be converted into pixels of this SDL format.
    static bool converts(uint32_t format);
    // False when the picture or the target cannot be converted. Only the target's own
    // pixels are written, whatever room its lines leave: a texture's or a window
    // surface's buffer ends with the last pixel.
    bool convert(const PlanarPicture& picture, const PixelTarget& target);

private:
    struct Shape {
        int width = 0, height = 0, from = -1, targetWidth = 0, targetHeight = 0, to = -1;
        bool operator==(const Shape&) const = default;
    };
    // A context into RGB at the same size, in the picture's colours.
    struct RgbContext {
        SwsContext* sws = nullptr;
        Shape shape;
        bool bt709 = false;
        bool fullRange = false;
        ~RgbContext();
        bool ready(const Shape& wanted, bool bt709, bool fullRange);
    };
    // Into RGB at the same size, in the picture's colours.
    bool toRgb(const uint8_t* const planes[4], const int pitches[4], int width, int height, int from, bool bt709,
               bool fullRange, const PixelTarget& target, int to);

    // A target of another size: the planes stretched by our own filters, straight
    // into the row converter's rows where it writes the target.
    bool stretch(const PlanarPicture& p, const PixelTarget& t, const std::optional<RgbOrder>& rows, int to);
    // Room for a picture's planes at width x height, in scaled_.
    void scaledPlanes(int width, int height, uint8_t* mid[4], int midPitch[4]);

    // The rows written straight into the target, and the last ones, which go through
    // a buffer with room for the block written past the last pixel.
    RgbContext top_;
    RgbContext tail_;
    std::vector<uint8_t> tailPixels_;
    // Stretched planes, for the layouts the row converter does not write.
    std::vector<uint8_t> scaled_;
    PlaneStretch stretchLuma_, stretchU_, stretchV_;
    std::vector<uint8_t> stretchedRows_;
};

class WindowSurfaceWriter {
public:
    enum class Result {
        Shown,
        NoSurface,   // the window has no surface now (gone, or being resized)
        Unsupported, // the surface's pixel format or the picture cannot be converted
    };
    Result show(SDL_Window* window, const PlanarPicture& picture);

private:
    PictureConverter converter_;
};

// The colours SDL and the players that use it pick for a picture whose stream does
// not say: BT.709 above standard definition, else BT.601.
bool defaultsToBt709(int height);

} // namespace nimbo::media
