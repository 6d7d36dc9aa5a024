#include <immintrin.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "plane_stretch.h"

namespace nimbo::media {

namespace {

constexpr int kStep = 32;       // outputs a vector step makes along a row
constexpr int kGroupBytes = 16; // input bytes a group's places reach into

// A weighed sum in 128ths rounded to a byte. The weights add up to 128, so the sum
// fits 16 bits, and so does every pair of its terms: the vector form's steps add in
// 16 bits without saturating and give the same byte. Weights of whole 16ths (a 2:1
// shrink) put many sums at a half: down the rows halves go down, along them up, so
// that the two roundings do not lean the picture one way.
constexpr int kHalfDown = 63, kHalfUp = 64;
inline uint8_t rounded(int sum, int half) { return static_cast<uint8_t>((sum + half) >> 7); }

// Down the rows: pairs of input rows interleaved byte by byte, each pair weighed and
// summed in one step. `Pairs` pairs of rows, or any number where it is 0. The rows
// and weights are copied first: the compiler could not tell the row written from
// them and read them all again at every step.
template <int Pairs>
__attribute__((target("avx2"))) int vectorDown(const uint8_t* const* rows, const uint8_t* weights, int pairs,
                                               uint8_t* out, int bytes) {
    constexpr int kMost = 8;
    const int n = Pairs ? Pairs : pairs;
    const uint8_t* first[kMost];
    const uint8_t* second[kMost];
    __m256i weight[kMost];
    for (int k = 0; k < n; ++k) {
        first[k] = rows[2 * k];
        second[k] = rows[2 * k + 1];
        weight[k] = _mm256_set1_epi16(static_cast<int16_t>(weights[2 * k] | weights[2 * k + 1] << 8));
    }
    const __m256i half = _mm256_set1_epi16(kHalfDown);
    int x = 0;
    for (; x + 32 <= bytes; x += 32) {
        __m256i low = _mm256_setzero_si256(), high = _mm256_setzero_si256();
#pragma GCC unroll 4
        for (int k = 0; k < n; ++k) {
            __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(first[k] + x));
            __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(second[k] + x));
            low = _mm256_add_epi16(low, _mm256_maddubs_epi16(_mm256_unpacklo_epi8(a, b), weight[k]));
            high = _mm256_add_epi16(high, _mm256_maddubs_epi16(_mm256_unpackhi_epi8(a, b), weight[k]));
        }
        low = _mm256_srli_epi16(_mm256_add_epi16(low, half), 7);
        high = _mm256_srli_epi16(_mm256_add_epi16(high, half), 7);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + x), _mm256_packus_epi16(low, high));
    }
    return x;
}

// Two groups (one a lane) weighed into 32-bit sums: four outputs a lane of four
// samples each, or, of eight samples each, two outputs a lane in pairs of sums.
__attribute__((target("avx2"))) inline __m256i groupSums(const uint8_t* in, const int* base, const uint8_t* places,
                                                         const int8_t* weights) {
    __m128i low = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + base[0]));
    __m128i high = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + base[1]));
    __m256i samples = _mm256_inserti128_si256(_mm256_castsi128_si256(low), high, 1);
    __m256i place = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(places));
    __m256i weight = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(weights));
    return _mm256_madd_epi16(_mm256_maddubs_epi16(_mm256_shuffle_epi8(samples, place), weight), _mm256_set1_epi16(1));
}

// Along a row, 32 outputs a step. Four vectors of four sums a lane are packed to
// bytes in the order: lane 0 of each, then lane 1 of each; the groups were laid out
// so that this is the outputs' own order.
template <int Count>
__attribute__((target("avx2"))) int vectorAcross(const uint8_t* in, uint8_t* out, const int* base,
                                                 const uint8_t* places, const int8_t* weights, int steps) {
    constexpr int kVectors = 32 / (kGroupBytes / Count) / 2; // group pairs a step
    const __m256i half = _mm256_set1_epi16(kHalfUp);
    for (int s = 0; s < steps; ++s) {
        __m256i sums[4];
#pragma GCC unroll 8
        for (int v = 0; v < kVectors; ++v) {
            int at = s * kVectors + v;
            __m256i these = groupSums(in, base + 2 * at, places + 32 * at, weights + 32 * at);
            if constexpr (Count == 4) {
                sums[v] = these;
            } else {
                // Pairs of sums of one output side by side: the next vector's beside
                // this one's in each lane.
                ++at;
                ++v;
                sums[v / 2] =
                    _mm256_hadd_epi32(these, groupSums(in, base + 2 * at, places + 32 * at, weights + 32 * at));
            }
        }
        __m256i first = _mm256_srli_epi16(_mm256_add_epi16(_mm256_packs_epi32(sums[0], sums[1]), half), 7);
        __m256i second = _mm256_srli_epi16(_mm256_add_epi16(_mm256_packs_epi32(sums[2], sums[3]), half), 7);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + s * kStep), _mm256_packus_epi16(first, second));
    }
    return steps * kStep;
}

} // namespace

PlaneShrink::Footprint PlaneShrink::footprint(int from, int to, int least) {
    // Each output's weights, as the triangle gives them, in 128ths that add up to 128.
    const double ratio = double(from) / to, reach = std::max(1.0, ratio);
    std::vector<std::vector<std::pair<int, int>>> outputs(static_cast<size_t>(to));
    int count = std::max(2, least);
    for (int x = 0; x < to; ++x) {
        double centre = (x + 0.5) * ratio - 0.5;
        std::vector<std::pair<int, double>> exact;
        double total = 0;
        for (int i = static_cast<int>(std::floor(centre - reach)); i <= static_cast<int>(std::ceil(centre + reach));
             ++i) {
            double w = 1 - std::abs(i - centre) / reach;
            if (w <= 0)
                continue;
            int at = std::clamp(i, 0, from - 1);
            if (!exact.empty() && exact.back().first == at)
                exact.back().second += w;
            else
                exact.emplace_back(at, w);
            total += w;
        }
        // Each weight rounded down, and the 128ths left over to those that lost the
        // most: no weight is a whole 128th off, however many samples share them.
        auto& taps = outputs[static_cast<size_t>(x)];
        std::vector<std::pair<double, size_t>> lost;
        int sum = 0;
        for (const auto& [at, w] : exact) {
            double share = w / total * 128;
            taps.emplace_back(at, static_cast<int>(share));
            sum += taps.back().second;
            lost.emplace_back(share - taps.back().second, taps.size() - 1);
        }
        std::sort(lost.begin(), lost.end(), std::greater<>());
        for (int i = 0; i < 128 - sum; ++i)
            ++taps[lost[static_cast<size_t>(i)].second].second;
        std::erase_if(taps, [](const auto& t) { return t.second == 0; });
        // The vector form's weights are signed bytes.
        if (taps.size() == 1)
            taps = {{taps[0].first, 64}, {taps[0].first, 64}};
        count = std::max(count, static_cast<int>(taps.size()));
    }
    Footprint f;
    f.count = (count + 1) / 2 * 2;
    f.at.resize(static_cast<size_t>(to) * static_cast<size_t>(f.count));
    f.weight.resize(f.at.size());
    for (int x = 0; x < to; ++x) {
        const auto& taps = outputs[static_cast<size_t>(x)];
        for (int k = 0; k < f.count; ++k) {
            size_t i = static_cast<size_t>(x) * static_cast<size_t>(f.count) + static_cast<size_t>(k);
            bool used = k < static_cast<int>(taps.size());
            f.at[i] = used ? taps[static_cast<size_t>(k)].first : taps[0].first;
            f.weight[i] = used ? static_cast<uint8_t>(taps[static_cast<size_t>(k)].second) : 0;
        }
    }
    return f;
}

bool PlaneShrink::prepare(int fromWidth, int fromHeight, int toWidth, int toHeight) {
    StretchSizes wanted{fromWidth, fromHeight, toWidth, toHeight};
    if (wanted.empty())
        return false;
    if (wanted == sizes_)
        return true;
    sizes_ = wanted;
    down_ = footprint(fromHeight, toHeight);
    across_ = footprint(fromWidth, toWidth);
    vectorSteps_ = 0;
    groupBase_.clear();
    groupPlaces_.clear();
    groupWeights_.clear();
    // Along a row the vector form takes four or eight samples an output: from a 1:1
    // up to a 4:1 shrink.
    if (vectored_ && across_.count <= 8 && fromWidth >= kGroupBytes) {
        across_ = footprint(fromWidth, toWidth, across_.count <= 4 ? 4 : 8);
        const int count = across_.count, perGroup = kGroupBytes / count, groups = kStep / perGroup;
        const int vectors = groups / 2, steps = toWidth / kStep;
        groupBase_.resize(static_cast<size_t>(steps) * groups);
        groupPlaces_.resize(groupBase_.size() * kGroupBytes);
        groupWeights_.resize(groupPlaces_.size());
        for (int s = 0; s < steps; ++s) {
            bool fits = true;
            for (int slot = 0; slot < groups; ++slot) {
                // Slot `slot` of the step is lane slot % 2 of vector slot / 2; lane 0
                // of every vector comes out first.
                int group = vectors * (slot % 2) + slot / 2;
                int first = s * kStep + group * perGroup;
                size_t tap = static_cast<size_t>(first) * static_cast<size_t>(count);
                size_t taps = static_cast<size_t>(perGroup) * static_cast<size_t>(count);
                auto [low, high] = std::minmax_element(across_.at.begin() + static_cast<ptrdiff_t>(tap),
                                                       across_.at.begin() + static_cast<ptrdiff_t>(tap + taps));
                int base = std::min(*low, fromWidth - kGroupBytes);
                fits = fits && *high - base < kGroupBytes;
                size_t at = static_cast<size_t>(s) * groups + static_cast<size_t>(slot);
                groupBase_[at] = base;
                for (size_t i = 0; i < taps; ++i) {
                    groupPlaces_[at * kGroupBytes + i] = static_cast<uint8_t>(fits ? across_.at[tap + i] - base : 0);
                    groupWeights_[at * kGroupBytes + i] = static_cast<int8_t>(across_.weight[tap + i]);
                }
            }
            if (!fits)
                break;
            vectorSteps_ = s + 1;
        }
    }
    rows_.resize(static_cast<size_t>(down_.count));
    rowWeights_.resize(rows_.size());
    column_.resize(static_cast<size_t>(fromWidth) * 2);
    spread_.resize(static_cast<size_t>(fromWidth));
    return true;
}

const uint8_t* PlaneShrink::down(const PlaneRows& in, int row) {
    const size_t from = static_cast<size_t>(row) * static_cast<size_t>(down_.count);
    const uint8_t** rows = rows_.data();
    uint8_t* weights = rowWeights_.data();
    // The pairs of rows that weigh anything.
    int count = 0;
    bool alone = true;
    for (int k = 0; k < down_.count; k += 2) {
        const int* at = &down_.at[from + static_cast<size_t>(k)];
        const uint8_t* weight = &down_.weight[from + static_cast<size_t>(k)];
        if (!weight[0] && !weight[1])
            continue;
        for (int i = 0; i < 2; ++i) {
            rows[count] = in.samples + static_cast<ptrdiff_t>(at[i]) * in.pitch;
            weights[count++] = weight[i];
            alone = alone && (!weight[i] || at[i] == down_.at[from]);
        }
    }
    if (alone)
        return rows[0];
    // An interleaved row is weighed down whole, both planes' samples, and spread after.
    const int bytes = (sizes_.fromWidth - 1) * in.step + 1;
    uint8_t* out = column_.data();
    int x = 0;
    if (vectored_) {
        switch (count / 2) {
        case 1: x = vectorDown<1>(rows, weights, 1, out, bytes); break;
        case 2: x = vectorDown<2>(rows, weights, 2, out, bytes); break;
        case 3: x = vectorDown<3>(rows, weights, 3, out, bytes); break;
        case 4: x = vectorDown<4>(rows, weights, 4, out, bytes); break;
        default:
            if (count <= 16)
                x = vectorDown<0>(rows, weights, count / 2, out, bytes);
        }
    }
    for (; x < bytes; ++x) {
        int sum = 0;
        for (int k = 0; k < count; ++k)
            sum += rows[k][x] * weights[k];
        out[x] = rounded(sum, kHalfDown);
    }
    return out;
}

void PlaneShrink::row(const PlaneRows& in, int row, uint8_t* out) {
    const uint8_t* samples = down(in, row);
    if (in.step != 1) {
        for (int x = 0; x < sizes_.fromWidth; ++x)
            spread_[static_cast<size_t>(x)] = samples[static_cast<ptrdiff_t>(x) * in.step];
        samples = spread_.data();
    }
    if (sizes_.fromWidth == sizes_.toWidth) {
        std::memcpy(out, samples, static_cast<size_t>(sizes_.toWidth));
        return;
    }
    int done = 0;
    if (vectorSteps_ > 0)
        done = across_.count == 4 ? vectorAcross<4>(samples, out, groupBase_.data(), groupPlaces_.data(),
                                                    groupWeights_.data(), vectorSteps_)
                                  : vectorAcross<8>(samples, out, groupBase_.data(), groupPlaces_.data(),
                                                    groupWeights_.data(), vectorSteps_);
    const int count = across_.count;
    for (int x = done; x < sizes_.toWidth; ++x) {
        size_t tap = static_cast<size_t>(x) * static_cast<size_t>(count);
        int sum = 0;
        for (int k = 0; k < count; ++k)
            sum += samples[across_.at[tap + static_cast<size_t>(k)]] * across_.weight[tap + static_cast<size_t>(k)];
        out[x] = rounded(sum, kHalfUp);
    }
}

} // namespace nimbo::media
