/*
 * Converts two luma rows that share one chroma row into 32-bit pixels, using swscale's 16-bit
 * fixed-point steps. RgbFactors::of turns swscale's coefficient table into six 16-bit factors.
 * rgbRowPair runs the AVX2 loop over whole 32-pixel blocks, then scalarPixels finishes the
 * remaining pixels with the same arithmetic. It uses streaming stores when both target rows are
 * 32-byte aligned, so a picture's rows must be followed by rgbRowsDone.
 */
#include "rgb_rows.h"

#include <immintrin.h>

#include <algorithm>

extern "C" {
#include <libswscale/swscale.h>
}

namespace nimbo::media {

namespace {

// swscale's rounding of a 16.16 factor to its 16-bit form.
int16_t roundToWord(int64_t factor) {
    // Adding half before the shift rounds to nearest; e.g. 0x18000 (1.5) gives (0x18000 + 0x8000)
    // >> 16 = 2.
    int64_t r = (factor + (1 << 15)) >> 16;
    return static_cast<int16_t>(std::clamp<int64_t>(r, -0x8000, 0x7FFF));
}

// These three copy, per pixel, the vector saturating add, the signed multiply keeping the high 16
// bits and the unsigned-saturating pack, so scalar and vector pixels agree.
int16_t saturated(int v) { return static_cast<int16_t>(std::clamp(v, -32768, 32767)); }
int16_t highHalf(int16_t a, int16_t b) { return static_cast<int16_t>((int32_t{a} * b) >> 16); }
uint8_t toByte(int16_t v) { return static_cast<uint8_t>(std::clamp<int16_t>(v, 0, 255)); }

// The same steps one pixel at a time, for the pixels past the last whole vector.
void scalarPixels(const uint8_t* y0, const uint8_t* y1, const uint8_t* u, const uint8_t* v, uint8_t* to0,
                  uint8_t* to1, int from, int width, const RgbFactors& f, RgbOrder order) {
    for (int x = from; x < width; ++x) {
        // Pixels x and x+1 (x even) share chroma sample x/2; samples are scaled by 8 and centred,
        // so 128 gives 1024 - 0x400 = 0 and no colour shift.
        int16_t us = saturated((u[x / 2] << 3) - 0x400), vs = saturated((v[x / 2] << 3) - 0x400);
        int16_t ub = highHalf(us, f.ub), vr = highHalf(vs, f.vr);
        int16_t g = saturated(highHalf(us, f.ug) + highHalf(vs, f.vg));
        for (int row = 0; row < 2; ++row) {
            // With studio factors (y 9539, yOffset 128), luma 235 gives (1880 - 128) * 9539 >> 16
            // = 255, and 16 gives 0.
            int16_t luma = highHalf(static_cast<int16_t>(((row ? y1 : y0)[x] << 3) - f.yOffset), f.y);
            uint8_t b = toByte(saturated(luma + ub)), r = toByte(saturated(luma + vr));
            uint8_t* p = (row ? to1 : to0) + 4 * x;
            p[0] = order == RgbOrder::Bgrx ? b : r;
            p[1] = toByte(saturated(luma + g));
            p[2] = order == RgbOrder::Bgrx ? r : b;
            p[3] = 255;
        }
    }
}

template <bool Stream>
__attribute__((target("avx2"))) inline void put(uint8_t* to, __m256i a, __m256i b, __m256i c, __m256i d) {
    // Stream is only true when both rows are 32-byte aligned; x steps by 32 pixels, so 4 * x is a
    // multiple of 128 and every store stays aligned, as streaming stores require.
    auto* q = reinterpret_cast<__m256i*>(to);
    if constexpr (Stream) {
        _mm256_stream_si256(q, a);
        _mm256_stream_si256(q + 1, b);
        _mm256_stream_si256(q + 2, c);
        _mm256_stream_si256(q + 3, d);
    } else {
        _mm256_storeu_si256(q, a);
        _mm256_storeu_si256(q + 1, b);
        _mm256_storeu_si256(q + 2, c);
        _mm256_storeu_si256(q + 3, d);
    }
}

// 32 pixels of each row per step. Even and odd pixels are worked in separate 16-bit
// lanes, as swscale does, and the bytes interleaved at the end.
template <bool Stream>
__attribute__((target("avx2"))) int vectorPixels(const uint8_t* y0, const uint8_t* y1, const uint8_t* u,
                                                 const uint8_t* v, uint8_t* to0, uint8_t* to1, int width,
                                                 const RgbFactors& f, RgbOrder order) {
    const __m256i yFactor = _mm256_set1_epi16(f.y), yOffset = _mm256_set1_epi16(f.yOffset);
    const __m256i half = _mm256_set1_epi16(0x400);
    const __m256i ubF = _mm256_set1_epi16(f.ub), ugF = _mm256_set1_epi16(f.ug), vgF = _mm256_set1_epi16(f.vg),
                  vrF = _mm256_set1_epi16(f.vr);
    const __m256i lowByte = _mm256_set1_epi16(0xFF), opaque = _mm256_set1_epi8(-1);
    int x = 0;
    // Each block reads 32 luma bytes per row and 16 bytes of each chroma plane from x / 2, so
    // widths under 32 leave every pixel to scalarPixels.
    for (; x + 32 <= width; x += 32) {
        __m256i us = _mm256_subs_epi16(
            _mm256_slli_epi16(_mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(u + x / 2))), 3),
            half);
        __m256i vs = _mm256_subs_epi16(
            _mm256_slli_epi16(_mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(v + x / 2))), 3),
            half);
        __m256i ub = _mm256_mulhi_epi16(us, ubF), vr = _mm256_mulhi_epi16(vs, vrF);
        __m256i g = _mm256_adds_epi16(_mm256_mulhi_epi16(us, ugF), _mm256_mulhi_epi16(vs, vgF));
        for (int row = 0; row < 2; ++row) {
            __m256i ys = _mm256_loadu_si256(reinterpret_cast<const __m256i*>((row ? y1 : y0) + x));
            // Each 16-bit lane holds two luma bytes: the low one is the even pixel and the high
            // one the odd. Both take the chroma term of the same lane, the sample they share.
            __m256i even = _mm256_mulhi_epi16(
                _mm256_sub_epi16(_mm256_slli_epi16(_mm256_and_si256(ys, lowByte), 3), yOffset), yFactor);
            __m256i odd =
                _mm256_mulhi_epi16(_mm256_sub_epi16(_mm256_slli_epi16(_mm256_srli_epi16(ys, 8), 3), yOffset), yFactor);
            // Per 128-bit lane: 8 blue then 8 red bytes, of the even pixels and of the odd.
            __m256i br0 = _mm256_packus_epi16(_mm256_adds_epi16(even, ub), _mm256_adds_epi16(even, vr));
            __m256i br1 = _mm256_packus_epi16(_mm256_adds_epi16(odd, ub), _mm256_adds_epi16(odd, vr));
            __m256i ge = _mm256_adds_epi16(even, g), go = _mm256_adds_epi16(odd, g);
            __m256i green = _mm256_unpacklo_epi8(_mm256_packus_epi16(ge, ge), _mm256_packus_epi16(go, go));
            __m256i blue = _mm256_unpacklo_epi8(br0, br1), red = _mm256_unpackhi_epi8(br0, br1);
            __m256i first = order == RgbOrder::Bgrx ? blue : red, third = order == RgbOrder::Bgrx ? red : blue;
            __m256i fgLow = _mm256_unpacklo_epi8(first, green), fgHigh = _mm256_unpackhi_epi8(first, green);
            __m256i taLow = _mm256_unpacklo_epi8(third, opaque), taHigh = _mm256_unpackhi_epi8(third, opaque);
            // Pixels 0-3 | 16-19, 4-7 | 20-23, 8-11 | 24-27, 12-15 | 28-31.
            __m256i p0 = _mm256_unpacklo_epi16(fgLow, taLow), p1 = _mm256_unpackhi_epi16(fgLow, taLow);
            __m256i p2 = _mm256_unpacklo_epi16(fgHigh, taHigh), p3 = _mm256_unpackhi_epi16(fgHigh, taHigh);
            // 0x20 joins the low 128-bit halves and 0x31 the high ones, so the four stores hold
            // pixels 0-7, 8-15, 16-23 and 24-31 in order.
            put<Stream>((row ? to1 : to0) + 4 * x, _mm256_permute2x128_si256(p0, p1, 0x20),
                        _mm256_permute2x128_si256(p2, p3, 0x20), _mm256_permute2x128_si256(p0, p1, 0x31),
                        _mm256_permute2x128_si256(p2, p3, 0x31));
        }
    }
    return x;
}

} // namespace

RgbFactors RgbFactors::of(bool bt709, bool fullRange) {
    const int* table = sws_getCoefficients(bt709 ? SWS_CS_ITU709 : SWS_CS_ITU601);
    int64_t vr = table[0], ub = table[1], ug = -table[2], vg = -table[3], y = 1 << 16, yOffset = 0;
    if (!fullRange) {
        // Studio range stretches 219 luma steps to 255 and removes the offset of 16; full range
        // instead shrinks the chroma factors by 224/255.
        y = y * 255 / 219;
        yOffset = 16 << 16;
    } else {
        vr = vr * 224 / 255;
        ub = ub * 224 / 255;
        ug = ug * 224 / 255;
        vg = vg * 224 / 255;
    }
    RgbFactors f;
    // The 2^13 scale and the samples' << 3 cancel in highHalf: y = 76309 (65536 * 255 / 219)
    // becomes 9539, and yOffset 16 << 16 becomes 128, i.e. 16 << 3.
    f.y = roundToWord(y * (1 << 13));
    f.yOffset = roundToWord(yOffset * (1 << 3));
    f.ub = roundToWord(ub * (1 << 13));
    f.ug = roundToWord(ug * (1 << 13));
    f.vg = roundToWord(vg * (1 << 13));
    f.vr = roundToWord(vr * (1 << 13));
    return f;
}

bool rgbRowsVectored() {
    static const bool avx2 = __builtin_cpu_supports("avx2");
    return avx2;
}

void rgbRowPair(const uint8_t* y0, const uint8_t* y1, const uint8_t* u, const uint8_t* v, uint8_t* to0, uint8_t* to1,
                int width, const RgbFactors& f, RgbOrder order) {
    int done = 0;
    if (rgbRowsVectored()) {
        // Streaming stores need 32-byte aligned addresses, so any unaligned row takes ordinary
        // stores.
        bool aligned = (reinterpret_cast<uintptr_t>(to0) | reinterpret_cast<uintptr_t>(to1)) % 32 == 0;
        done = aligned ? vectorPixels<true>(y0, y1, u, v, to0, to1, width, f, order)
                       : vectorPixels<false>(y0, y1, u, v, to0, to1, width, f, order);
    }
    scalarPixels(y0, y1, u, v, to0, to1, done, width, f, order);
}

void rgbRowsDone() {
    // Streaming stores are weakly ordered; the fence completes them before any later store, so the
    // next reader of the surface sees the pixels.
    if (rgbRowsVectored())
        _mm_sfence();
}

} // namespace nimbo::media
