#include "plane_stretch.h"

#include <immintrin.h>

#include <algorithm>

namespace nimbo::media {

namespace {

constexpr int kBlock = 8;       // outputs a vector block makes
constexpr int kBlockBytes = 16; // input bytes a block's places reach into

// Eight outputs a block: the two input samples of each picked out of 16 bytes that
// start at the block's first sample, then weighed and summed in one step; two blocks
// a vector.
__attribute__((target("avx2"))) void vectorAcross(const uint8_t* in, int16_t* out, const int* base,
                                                  const uint8_t* places, const int8_t* weights, int blocks) {
    int b = 0;
    for (; b + 2 <= blocks; b += 2) {
        __m128i low = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + base[b]));
        __m128i high = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + base[b + 1]));
        __m256i samples = _mm256_inserti128_si256(_mm256_castsi128_si256(low), high, 1);
        __m256i place = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(places + b * kBlockBytes));
        __m256i weight = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(weights + b * kBlockBytes));
        __m256i sums = _mm256_maddubs_epi16(_mm256_shuffle_epi8(samples, place), weight);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + b * kBlock), sums);
    }
    if (b < blocks) {
        __m128i samples = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + base[b]));
        __m128i place = _mm_loadu_si128(reinterpret_cast<const __m128i*>(places + b * kBlockBytes));
        __m128i weight = _mm_loadu_si128(reinterpret_cast<const __m128i*>(weights + b * kBlockBytes));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + b * kBlock),
                         _mm_maddubs_epi16(_mm_shuffle_epi8(samples, place), weight));
    }
}

// Down a column: the second row's share of the difference, rounded as the vector's
// rounding multiply rounds it, then the sum rounded from 128ths to a byte. In 16 bits
// throughout: a difference of two rows fits, and so does a share of it.
inline uint8_t downOne(int top, int bottom, int share) {
    int moved = ((bottom - top) * (share << 8) + (1 << 14)) >> 15;
    return static_cast<uint8_t>((top + moved + 64) >> 7);
}

__attribute__((target("avx2"))) inline __m256i downSixteen(const int16_t* top, const int16_t* bottom, __m256i share) {
    __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(top));
    __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(bottom));
    __m256i sum = _mm256_add_epi16(a, _mm256_mulhrs_epi16(_mm256_sub_epi16(b, a), share));
    return _mm256_srli_epi16(_mm256_add_epi16(sum, _mm256_set1_epi16(64)), 7);
}

// 32 outputs a step, packed to bytes in order; gives how many were written.
__attribute__((target("avx2"))) int vectorDown(const int16_t* top, const int16_t* bottom, int share, uint8_t* out,
                                               int width) {
    const __m256i factor = _mm256_set1_epi16(static_cast<int16_t>(share << 8));
    int x = 0;
    for (; x + 32 <= width; x += 32) {
        __m256i bytes = _mm256_packus_epi16(downSixteen(top + x, bottom + x, factor),
                                            downSixteen(top + x + 16, bottom + x + 16, factor));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + x), _mm256_permute4x64_epi64(bytes, 0xD8));
    }
    return x;
}

} // namespace

PlaneStretch::Taps PlaneStretch::taps(int from, int to) {
    Taps t;
    t.first.resize(static_cast<size_t>(to));
    t.share.resize(static_cast<size_t>(to));
    for (int x = 0; x < to; ++x) {
        // In 16.16 fixed point: (x + 0.5) * from / to - 0.5.
        int64_t at = (int64_t{2 * x + 1} * from << 16) / (int64_t{2} * to) - (1 << 15);
        int first = 0, share = 0;
        if (at > 0) {
            first = static_cast<int>(at >> 16);
            share = static_cast<int>(((at & 0xFFFF) + (1 << 8)) >> 9);
            if (share == 128) {
                ++first;
                share = 0;
            }
        }
        if (first >= from - 1) {
            first = from - 1;
            share = 0;
        }
        t.first[static_cast<size_t>(x)] = first;
        t.share[static_cast<size_t>(x)] = static_cast<uint8_t>(share);
    }
    return t;
}

bool PlaneStretch::prepare(int fromWidth, int fromHeight, int toWidth, int toHeight) {
    StretchSizes wanted{fromWidth, fromHeight, toWidth, toHeight};
    if (wanted.empty())
        return false;
    shrinking_ = toWidth < fromWidth || toHeight < fromHeight;
    if (shrinking_) {
        // The growing taps are made anew when next grown.
        sizes_ = {0, 0, toWidth, toHeight};
        return shrink_.prepare(fromWidth, fromHeight, toWidth, toHeight);
    }
    // Rows kept are the last picture's: a plane of a row or two would be given them
    // again in place of the new picture's.
    cachedRow_[0] = cachedRow_[1] = -1;
    if (wanted == sizes_)
        return true;
    sizes_ = wanted;
    across_ = taps(fromWidth, toWidth);
    down_ = taps(fromHeight, toHeight);
    int blocks = toWidth / kBlock;
    blockBase_.assign(static_cast<size_t>(blocks), 0);
    blockPlaces_.assign(static_cast<size_t>(blocks) * kBlockBytes, 0);
    blockWeights_.assign(static_cast<size_t>(blocks) * kBlockBytes, 0);
    vectorBlocks_ = 0;
    for (int b = 0; b < blocks && vectored_; ++b) {
        int base = across_.first[static_cast<size_t>(b * kBlock)];
        // A growing row moves at most one input sample an output, so a block's samples
        // lie within nine of its first and in practice the row's end stops the vector
        // form; the span is checked all the same, since a block's places reach 16 bytes.
        if (base + kBlockBytes > fromWidth)
            break;
        if (across_.first[static_cast<size_t>(b * kBlock + kBlock - 1)] + 1 - base >= kBlockBytes)
            break;
        blockBase_[static_cast<size_t>(b)] = base;
        for (int i = 0; i < kBlock; ++i) {
            size_t x = static_cast<size_t>(b * kBlock + i), at = static_cast<size_t>(b * kBlockBytes + 2 * i);
            int first = across_.first[x] - base, share = across_.share[x];
            // A weight of 128 does not fit the vector's signed bytes: an output that
            // takes one sample alone takes it twice, half each time.
            blockPlaces_[at] = static_cast<uint8_t>(first);
            blockPlaces_[at + 1] = static_cast<uint8_t>(share ? first + 1 : first);
            blockWeights_[at] = static_cast<int8_t>(share ? 128 - share : 64);
            blockWeights_[at + 1] = static_cast<int8_t>(share ? share : 64);
        }
        vectorBlocks_ = b + 1;
    }
    for (auto& row : cached_)
        row.assign(static_cast<size_t>(toWidth), 0);
    return true;
}

const int16_t* PlaneStretch::across(const PlaneRows& in, int row, int keep) {
    for (int slot = 0; slot < 2; ++slot)
        if (cachedRow_[slot] == row)
            return cached_[slot].data();
    int slot = cachedRow_[0] == keep ? 1 : 0;
    const uint8_t* samples = in.samples + static_cast<ptrdiff_t>(row) * in.pitch;
    if (in.step != 1) {
        spread_.resize(static_cast<size_t>(sizes_.fromWidth));
        for (int x = 0; x < sizes_.fromWidth; ++x)
            spread_[static_cast<size_t>(x)] = samples[static_cast<ptrdiff_t>(x) * in.step];
        samples = spread_.data();
    }
    int16_t* out = cached_[slot].data();
    int done = 0;
    if (vectorBlocks_ > 0) {
        vectorAcross(samples, out, blockBase_.data(), blockPlaces_.data(), blockWeights_.data(), vectorBlocks_);
        done = vectorBlocks_ * kBlock;
    }
    for (int x = done; x < sizes_.toWidth; ++x) {
        int first = across_.first[static_cast<size_t>(x)], share = across_.share[static_cast<size_t>(x)];
        int sum = samples[first] * (128 - share);
        if (share)
            sum += samples[first + 1] * share;
        out[x] = static_cast<int16_t>(sum);
    }
    cachedRow_[slot] = row;
    return out;
}

void PlaneStretch::row(const PlaneRows& in, int row, uint8_t* out) {
    if (shrinking_) {
        shrink_.row(in, row, out);
        return;
    }
    int first = down_.first[static_cast<size_t>(row)], share = down_.share[static_cast<size_t>(row)];
    const int16_t* top = across(in, first, share ? first + 1 : -1);
    const int16_t* bottom = share ? across(in, first + 1, first) : top;
    int done = vectored_ ? vectorDown(top, bottom, share, out, sizes_.toWidth) : 0;
    for (int x = done; x < sizes_.toWidth; ++x)
        out[x] = downOne(top[x], bottom[x], share);
}

} // namespace nimbo::media
