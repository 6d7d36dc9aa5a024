#pragma once
// Plane copies and the conversion to 8-bit planar 4:2:0 that both video roads use on
// FFmpeg's decoded pictures.
#include <cstddef>
#include <cstdint>
#include <cstring>

struct AVFrame;
struct SwsContext;

namespace nimbo::media {

// `rows` rows of `bytes` bytes from planes of one pitch to another.
inline void copyRows(uint8_t* to, size_t toPitch, const uint8_t* from, int fromPitch, size_t bytes, size_t rows) {
    for (size_t r = 0; r < rows; ++r)
        std::memcpy(to + r * toPitch, from + static_cast<ptrdiff_t>(r) * fromPitch, bytes);
}

// Any layout (10-bit, 4:2:2, 4:4:4, ...) converted to 8-bit planar 4:2:0 into the
// given planes, never copied as if it were; `cache` keeps the converter between
// pictures. False when swscale cannot convert it.
bool convertToI420(SwsContext*& cache, const AVFrame* frame, uint8_t* const planes[3], const int strides[3]);

} // namespace nimbo::media
