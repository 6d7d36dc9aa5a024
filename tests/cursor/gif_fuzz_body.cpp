/*
 * Runs the GIF decoder over one fuzz input and checks every frame it returns against the decoder's
 * limits, giving false on the first broken promise and true otherwise.
 */
#include "gif_fuzz_body.h"

#include <vector>

#include "corvane/cursor/gif_decode.h"

bool cursorFuzzGif(const uint8_t* data, size_t size) {
    // Inputs above 64 KiB pass without being decoded.
    if (size > 0x10000)
        return true;
    // An exactly sized copy, so any read past the input is an out-of-bounds read.
    std::vector<uint8_t> input(data, data + size);
    const auto frames = cursorpic::decodeGifFrames(input.empty() ? nullptr : input.data(), input.size());
    size_t total = 0;
    for (size_t i = 0; i < frames.size(); ++i) {
        const auto& f = frames[i];
        if (f.index != i || f.width == 0 || f.height == 0)
            return false;
        if (f.pixels.size() != size_t(f.width) * f.height * 4 || f.pixels.size() > cursorpic::kGifMaxFrameBytes)
            return false;
        if (f.width != frames[0].width || f.height != frames[0].height)
            return false;
        total += f.pixels.size();
    }
    // Each frame is already held under the per-frame limit; the sum of all frames must also fit
    // the whole-picture limit.
    return total <= cursorpic::kGifMaxPictureBytes;
}
