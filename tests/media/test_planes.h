#pragma once
// A 4:2:0 picture's planes in lines longer than the picture's, as a decoder leaves
// them, for the converter's tests.
#include <cstdint>
#include <functional>
#include <vector>

#include "surface_writer.h"

namespace nimbo::media::testplanes {

struct TestPlanes {
    std::vector<uint8_t> luma, u, v;
    PlanarPicture picture;

    // sample(plane, row, column) gives every byte, the lines' spare ones included;
    // interleaved chroma puts U and V in plane 1.
    TestPlanes(int width, int height, bool interleavedChroma, int spare,
               const std::function<uint8_t(int, int, int)>& sample) {
        const int lumaPitch = width + spare, chromaRows = (height + 1) / 2;
        const int chromaPitch = interleavedChroma ? lumaPitch : (width + 1) / 2 + spare / 2;
        luma.resize(static_cast<size_t>(lumaPitch) * height);
        u.resize(static_cast<size_t>(chromaPitch) * chromaRows);
        v.resize(interleavedChroma ? 0 : u.size());
        for (int r = 0; r < height; ++r)
            for (int x = 0; x < lumaPitch; ++x)
                luma[static_cast<size_t>(r) * lumaPitch + x] = sample(0, r, x);
        for (int r = 0; r < chromaRows; ++r)
            for (int x = 0; x < chromaPitch; ++x) {
                u[static_cast<size_t>(r) * chromaPitch + x] = sample(1, r, x);
                if (!interleavedChroma)
                    v[static_cast<size_t>(r) * chromaPitch + x] = sample(2, r, x);
            }
        picture.width = width;
        picture.height = height;
        picture.interleavedChroma = interleavedChroma;
        picture.planes[0] = luma.data();
        picture.planes[1] = u.data();
        picture.planes[2] = interleavedChroma ? nullptr : v.data();
        picture.pitches[0] = lumaPitch;
        picture.pitches[1] = chromaPitch;
        picture.pitches[2] = interleavedChroma ? 0 : chromaPitch;
    }
    TestPlanes(const TestPlanes&) = delete;
    TestPlanes& operator=(const TestPlanes&) = delete;
};

} // namespace nimbo::media::testplanes
