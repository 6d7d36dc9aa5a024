#pragma once
// Planar 4:2:0 rows into 32-bit RGB, pixel for pixel as swscale's direct converter
// gives them on x86 (its vector code's 16-bit fixed-point steps), two rows at a time
// so that each chroma sample's share is worked out once. The work is bound by memory,
// not arithmetic: what makes it cheaper than swscale is that it writes the target with
// streaming stores where the CPU has AVX2. A window surface is read next by the X
// server, not by us, so its 33 MB at 4K need not pass through the cache (and push the
// decoder's reference pictures out of it) on the way.
#include <cstdint>

namespace nimbo::media {

// swscale's fixed-point factors for a picture's colours (its own coefficient table,
// studio or full range, no brightness, contrast or saturation change).
struct RgbFactors {
    int16_t y = 0, yOffset = 0, ub = 0, ug = 0, vg = 0, vr = 0;
    static RgbFactors of(bool bt709, bool fullRange);
};

enum class RgbOrder {
    Bgrx, // bytes B, G, R, 255
    Rgbx, // bytes R, G, B, 255
};

// Whether this CPU runs the vector form (else callers keep to swscale, which is then
// at least as fast).
bool rgbRowsVectored();

// Two rows of `width` pixels sharing one chroma row. Writes exactly width * 4 bytes
// to each of `to0` and `to1`. Streaming stores are ordered by rgbRowsDone().
void rgbRowPair(const uint8_t* y0, const uint8_t* y1, const uint8_t* u, const uint8_t* v, uint8_t* to0, uint8_t* to1,
                int width, const RgbFactors& f, RgbOrder order);
void rgbRowsDone();

} // namespace nimbo::media
