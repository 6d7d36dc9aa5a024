#pragma once
// Plane copies and the conversion to 8-bit planar 4:2:0 that both video roads use on
// FFmpeg's decoded pictures.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>

struct AVFrame;
struct SwsContext;

namespace nimbo::media {

// A reference to one of FFmpeg's reference-counted pictures: its planes stay as the
// decoder wrote them for as long as the reference is held, whatever the decoder does
// next, and go back to the decoder's pool when it is let go (on any thread).
struct FrameRelease {
    void operator()(AVFrame* frame) const;
};
using HeldFrame = std::unique_ptr<AVFrame, FrameRelease>;
// A new reference to `frame`'s buffers; null when FFmpeg cannot make one.
HeldFrame holdFrame(const AVFrame* frame);

// The colours a picture's stream gives: BT.709 (else BT.601; a stream that does not
// say follows the size, as SDL does) and full-range samples.
struct PictureColours {
    bool bt709 = false;
    bool fullRange = false;
};
PictureColours coloursOf(const AVFrame* frame);

// swscale's vector code reads and writes whole blocks of up to this many bytes, past
// a line's last byte and so past a plane's last row: planes the player allocates
// itself end with a block to spare, as FFmpeg's own pictures do.
constexpr size_t kSwscaleBlock = 64;

// `rows` rows of `bytes` bytes from planes of one pitch to another.
inline void copyRows(uint8_t* to, size_t toPitch, const uint8_t* from, int fromPitch, size_t bytes, size_t rows) {
    for (size_t r = 0; r < rows; ++r)
        std::memcpy(to + r * toPitch, from + static_cast<ptrdiff_t>(r) * fromPitch, bytes);
}

// Any layout (10-bit, 4:2:2, 4:4:4, ...) converted to 8-bit planar 4:2:0 into the
// given planes, never copied as if it were; `cache` keeps the converter between
// pictures. False when swscale cannot convert it.
bool convertToI420(SwsContext*& cache, const AVFrame* frame, uint8_t* const planes[3], const int strides[3]);

// Told, on the thread that shows pictures, that the picture of this stream stamp is
// on the screen.
using PictureShown = std::function<void(uint64_t pts)>;

} // namespace nimbo::media
