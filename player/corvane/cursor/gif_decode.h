// GIF pictures (87a and 89a) turned into cursor frames: every image block is drawn
// onto the logical screen and each state of the screen becomes one frame of 32-bit
// pixels (blue, green, red, alpha), rows from the top.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace cursorpic {

struct GifFrame {
    uint16_t index = 0; // 0 up, in file order
    uint16_t left = 0;  // where the image block lay on the screen
    uint16_t top = 0;
    uint16_t delay = 0; // hundredths of a second, from the graphic control extension
    uint16_t width = 0; // the logical screen's size: every frame is the whole screen
    uint16_t height = 0;
    std::vector<uint8_t> pixels; // width * height * 4
};

// Largest frame buffer, and the most frame bytes one picture may hold: what the
// cursor module's memory allows. Frames past it end the picture's list.
constexpr size_t kGifMaxFrameBytes = 131072;
constexpr size_t kGifMaxPictureBytes = 16 * kGifMaxFrameBytes;

// Empty when the data is not a GIF, its screen is empty or too large, or it holds no
// image. Input that ends early reads as zero bytes.
std::vector<GifFrame> decodeGifFrames(const uint8_t* data, size_t size);

} // namespace cursorpic
