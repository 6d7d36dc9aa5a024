/*
 * Decodes a GIF byte stream into full-screen frames of blue, green, red, alpha pixels. Input gives
 * 0 for every read past the end, so a truncated file ends as if its next block were absent,
 * without reading out of bounds. decodeGifFrames walks the blocks: extensions update the
 * graphic-control values, and decodeLzw decodes each image block through a CodeReader into colour
 * indexes that are pasted onto an index canvas. After each image block the whole canvas is
 * coloured through that block's table, local or global, and stored as one frame, until the input
 * ends or a byte limit is reached.
 */
#include "corvane/cursor/gif_decode.h"

#include <array>
#include <cstring>

namespace cursorpic {
namespace {

// Colour table entries as blue, green, red, alpha. Entries the file does not give
// (a short table, or no table at all) are opaque black.
using ColourTable = std::array<uint8_t, 256 * 4>;

// Every entry starts as opaque black, so indexes past a short table still give a visible colour.
ColourTable blackTable() {
    ColourTable t{};
    for (size_t i = 0; i < 256; ++i)
        t[i * 4 + 3] = 255;
    return t;
}

class Input {
public:
    Input(const uint8_t* data, size_t size) : data_(data), size_(data ? size : 0) {}
    // Past the end it returns 0 and keeps pos_ at size_; a null data pointer counts as empty
    // input.
    uint8_t byte() { return pos_ < size_ ? data_[pos_++] : (pos_ = size_, 0); }
    // Little-endian: low byte first.
    uint16_t le16() {
        uint16_t lo = byte();
        return static_cast<uint16_t>(lo | byte() << 8);
    }
    // Compares against the bytes left, so pos_ + n cannot overflow; a skip past the end stops at
    // the end.
    void skip(size_t n) { pos_ = n < size_ - pos_ ? pos_ + n : size_; }

private:
    const uint8_t* data_;
    size_t size_;
    size_t pos_ = 0;
};

void readTable(Input& in, ColourTable& table, unsigned entries) {
    table = blackTable();
    for (unsigned i = 0; i < entries; ++i) {
        // The file gives red, green, blue; they are stored in the blue-first layout, with alpha
        // kept at 255 from blackTable.
        uint8_t r = in.byte(), g = in.byte(), b = in.byte();
        table[i * 4] = b;
        table[i * 4 + 1] = g;
        table[i * 4 + 2] = r;
    }
}

// Skips data sub-blocks up to and including their terminator.
void skipSubBlocks(Input& in) {
    // Each sub-block starts with its length, and a zero length is the terminator; at end of input
    // byte() gives 0, so the loop stops.
    for (uint8_t n = in.byte(); n != 0; n = in.byte())
        in.skip(n);
}

// The image data's sub-blocks as one bit stream, lowest bit first.
class CodeReader {
public:
    explicit CodeReader(Input& in) : in_(in) {}
    // -1 when the sub-blocks have ended.
    int code(unsigned bits) {
        // New bytes go above the bits still held, so codes come out lowest bit first; with at most
        // 12 bits asked for, the 32-bit buffer never overflows.
        while (count_ < bits) {
            if (left_ == 0) {
                if (ended_)
                    return -1;
                // A new sub-block begins with its length byte, where 0 ends the image data for
                // good.
                left_ = in_.byte();
                if (left_ == 0) {
                    ended_ = true;
                    return -1;
                }
            }
            buffer_ |= uint32_t{in_.byte()} << count_;
            --left_;
            count_ += 8;
        }
        int c = static_cast<int>(buffer_ & ((1u << bits) - 1));
        buffer_ >>= bits;
        count_ -= bits;
        return c;
    }
    void skipRest() {
        if (ended_)
            return;
        // Drops the unread bytes of the current sub-block, then the remaining sub-blocks and the
        // terminator, so the next read is the block after the image.
        in_.skip(left_);
        left_ = 0;
        skipSubBlocks(in_);
        ended_ = true;
    }

private:
    Input& in_;
    uint32_t buffer_ = 0;
    unsigned count_ = 0;
    unsigned left_ = 0;
    bool ended_ = false;
};

// Rows in the order the image's pixels arrive.
std::vector<uint16_t> rowOrder(uint16_t height, bool interlaced) {
    std::vector<uint16_t> rows;
    rows.reserve(height);
    if (!interlaced) {
        for (uint32_t r = 0; r < height; ++r)
            rows.push_back(static_cast<uint16_t>(r));
        return rows;
    }
    // Interlaced images send every eighth row from 0, then every eighth from 4, every fourth from
    // 2 and every second from 1; height 5 gives rows 0, 4, 2, 1, 3.
    static constexpr uint32_t start[4] = {0, 4, 2, 1}, step[4] = {8, 8, 4, 2};
    for (int pass = 0; pass < 4; ++pass)
        for (uint32_t r = start[pass]; r < height; r += step[pass])
            rows.push_back(static_cast<uint16_t>(r));
    return rows;
}

// LZW codes to colour indexes, written into indexes (width * height, zeroed) in the
// given row order. Stops at the end code, at an impossible code or when the image is
// full; what is not reached stays 0.
void decodeLzw(CodeReader& codes, unsigned minSize, uint16_t width, uint16_t height, bool interlaced,
               std::vector<uint8_t>& indexes) {
    // The code width starts at minSize + 1 and grows to at most 12, so a minSize outside 1 to 11
    // is not decoded and the image stays all index 0.
    if (minSize < 1 || minSize > 11)
        return;
    const std::vector<uint16_t> rows = rowOrder(height, interlaced);
    const size_t total = size_t{width} * height;
    size_t written = 0;
    auto put = [&](uint8_t index) {
        if (written >= total)
            return;
        // The n-th pixel in arrival order goes to row rows[n / width], column n % width.
        const size_t row = rows[written / width], column = written % width;
        indexes[row * width + column] = index;
        ++written;
    };

    // The tables are thread-local statics, so decodes on different threads do not share them.
    // Entries left from an earlier call are never read, because only codes below next are looked
    // up.
    static thread_local std::array<uint16_t, 4096> prefix;
    static thread_local std::array<uint8_t, 4096> suffix, first;
    static thread_local std::array<uint8_t, 4097> stack;
    // Example: minSize 2 gives clear 4, end 5, first free entry 6 and 3-bit codes.
    const unsigned clear = 1u << minSize, end = clear + 1;
    for (unsigned i = 0; i < clear; ++i) {
        // 0xFFFF marks a root entry and ends the prefix chain in emit.
        prefix[i] = 0xFFFF;
        suffix[i] = first[i] = static_cast<uint8_t>(i);
    }
    unsigned next = clear + 2, size = minSize + 1;
    int previous = -1;

    // Writes the string of code c; its length is bounded by the table.
    auto emit = [&](unsigned c) {
        size_t depth = 0;
        // The chain runs from a string's last byte back to its first, so the stack reverses it;
        // depth never exceeds the stack's size.
        while (c != 0xFFFF && depth < stack.size()) {
            stack[depth++] = suffix[c];
            c = prefix[c];
        }
        while (depth > 0)
            put(stack[--depth]);
    };

    while (written < total) {
        const int read = codes.code(size);
        if (read < 0)
            break;
        const auto c = static_cast<unsigned>(read);
        if (c == clear) {
            next = clear + 2;
            size = minSize + 1;
            previous = -1;
            continue;
        }
        if (c == end)
            break;
        if (previous < 0) {
            if (c >= clear)
                break; // nothing to build on
            emit(c);
            previous = static_cast<int>(c);
            continue;
        }
        uint8_t head;
        if (c < next) {
            head = first[c];
            emit(c);
        } else if (c == next && next < 4096) {
            head = first[previous];
            emit(static_cast<unsigned>(previous));
            put(head);
        } else {
            break; // a code past the table
        }
        // Once 4096 entries exist, the table stops growing and codes keep their width until a
        // clear code.
        if (next < 4096) {
            prefix[next] = static_cast<uint16_t>(previous);
            suffix[next] = head;
            first[next] = first[previous];
            ++next;
            // Example: with 3-bit codes, adding entry 7 makes next 8, so codes become 4 bits.
            if (next == (1u << size) && size < 12)
                ++size;
        }
        previous = static_cast<int>(c);
    }
}

} // namespace

std::vector<GifFrame> decodeGifFrames(const uint8_t* data, size_t size) {
    std::vector<GifFrame> frames;
    Input in(data, size);
    uint8_t signature[6];
    for (uint8_t& b : signature)
        b = in.byte();
    // Only the first three bytes are checked; the version bytes are read and ignored.
    if (std::memcmp(signature, "GIF", 3) != 0)
        return frames;

    const uint16_t screenWidth = in.le16(), screenHeight = in.le16();
    const uint8_t screenPacked = in.byte();
    in.byte(); // background index
    in.byte(); // aspect
    ColourTable global = blackTable();
    // The low three bits n of the packed field give 2 << n entries, so n = 1 means 4 colours.
    if (screenPacked & 0x80)
        readTable(in, global, 2u << (screenPacked & 7));
    const size_t frameBytes = size_t{screenWidth} * screenHeight * 4;
    // Example: a 128 by 256 screen needs 131072 bytes, exactly the limit.
    if (frameBytes == 0 || frameBytes > kGifMaxFrameBytes)
        return frames;

    // The canvas keeps colour indexes, not colours, and lasts across image blocks, so each frame
    // shows every block drawn so far.
    std::vector<uint8_t> canvas(size_t{screenWidth} * screenHeight, 0);
    // Graphic-control values stay until the next extension replaces them, so an image
    // without its own takes the one before it. They start clear for every picture.
    uint8_t gcPacked = 0, gcTransparent = 0;
    uint16_t gcDelay = 0;
    size_t pictureBytes = 0;

    for (;;) {
        const uint8_t kind = in.byte();
        if (kind == '!') {
            const uint8_t label = in.byte();
            // Graphic control extension: packed flags, a two-byte delay and the transparent index
            // come from its first four bytes. A zero-length block was itself the terminator, so
            // nothing more is skipped.
            if (label == 0xF9) {
                uint8_t n = in.byte();
                if (n != 0) {
                    uint8_t block[255] = {};
                    for (unsigned i = 0; i < n; ++i)
                        block[i] = in.byte();
                    gcPacked = block[0];
                    gcDelay = static_cast<uint16_t>(block[1] | block[2] << 8);
                    gcTransparent = block[3];
                    skipSubBlocks(in);
                }
            } else {
                skipSubBlocks(in);
            }
            continue;
        }
        // Anything other than an extension or an image block ends the picture, including the
        // trailer and the 0 read at end of input.
        if (kind != ',')
            break;

        const uint16_t left = in.le16(), top = in.le16(), width = in.le16(), height = in.le16();
        const uint8_t packed = in.byte();
        ColourTable local;
        const bool hasLocal = packed & 0x80;
        if (hasLocal)
            readTable(in, local, 2u << (packed & 7));
        const bool transparent = gcPacked & 1;

        const unsigned minSize = in.byte();
        CodeReader codes(in);
        // A block that reaches past the screen, or is empty, is not drawn, but its data is still
        // skipped and a frame is still added.
        const bool inside = uint32_t{left} + width <= screenWidth && uint32_t{top} + height <= screenHeight;
        if (inside && width > 0 && height > 0) {
            std::vector<uint8_t> indexes(size_t{width} * height, 0);
            decodeLzw(codes, minSize, width, height, packed & 0x40, indexes);
            for (uint32_t r = 0; r < height; ++r)
                std::memcpy(&canvas[(size_t{top} + r) * screenWidth + left], &indexes[size_t{r} * width], width);
        }
        codes.skipRest();

        // With full 131072-byte frames, a picture holds 16 frames and the 17th image block ends
        // the list.
        if (pictureBytes + frameBytes > kGifMaxPictureBytes || frames.size() >= 0xFFFF)
            break;
        pictureBytes += frameBytes;
        GifFrame frame;
        frame.index = static_cast<uint16_t>(frames.size());
        frame.left = left;
        frame.top = top;
        frame.delay = gcDelay;
        frame.width = screenWidth;
        frame.height = screenHeight;
        frame.pixels.resize(frameBytes);
        const ColourTable& table = hasLocal ? local : global;
        // Every canvas pixel is coloured through the current block's table. When the transparency
        // flag is set, pixels whose index equals the transparent index get alpha 0.
        for (size_t i = 0; i < canvas.size(); ++i) {
            const uint8_t index = canvas[i];
            std::memcpy(&frame.pixels[i * 4], &table[size_t{index} * 4], 4);
            if (transparent && index == gcTransparent)
                frame.pixels[i * 4 + 3] = 0;
        }
        frames.push_back(std::move(frame));
    }
    return frames;
}

} // namespace cursorpic
