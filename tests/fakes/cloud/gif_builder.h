// GIF files written byte by byte: by the stand-in cursor server for the pictures it
// sends, and by the tests for the cases a drawing tool will not produce. The image
// data is coded as literals only, with a clear code before every pair, so the code
// size never grows: a coder of its own, independent of the client's decoder.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

namespace gifbuild {

struct Gif {
    std::vector<uint8_t> bytes;

    Gif(uint16_t width, uint16_t height, const std::vector<uint32_t>& globalRgb, const char* version = "GIF89a") {
        for (const char* c = version; *c; ++c)
            bytes.push_back(static_cast<uint8_t>(*c));
        le16(width);
        le16(height);
        if (globalRgb.empty()) {
            bytes.insert(bytes.end(), {0x00, 0, 0});
        } else {
            uint8_t bits = tableBits(globalRgb.size());
            bytes.insert(bytes.end(), {static_cast<uint8_t>(0x80 | 0x70 | bits), 0, 0});
            table(globalRgb, bits);
        }
    }
    Gif& control(uint16_t delay, bool transparent, uint8_t transparentIndex) {
        bytes.insert(bytes.end(), {'!', 0xF9, 4, static_cast<uint8_t>(transparent ? 1 : 0)});
        le16(delay);
        bytes.insert(bytes.end(), {transparentIndex, 0});
        return *this;
    }
    Gif& image(uint16_t left, uint16_t top, uint16_t width, uint16_t height, const std::vector<uint8_t>& indexes,
               bool interlaced = false, const std::vector<uint32_t>& localRgb = {}) {
        bytes.push_back(',');
        le16(left);
        le16(top);
        le16(width);
        le16(height);
        uint8_t packed = interlaced ? 0x40 : 0;
        if (!localRgb.empty()) {
            uint8_t bits = tableBits(localRgb.size());
            bytes.push_back(static_cast<uint8_t>(packed | 0x80 | bits));
            table(localRgb, bits);
        } else {
            bytes.push_back(packed);
        }
        // Minimum code size 2 for four colours and fewer, else 8.
        unsigned minSize = 2;
        for (uint8_t i : indexes)
            if (i > 3)
                minSize = 8;
        data(indexes, minSize);
        return *this;
    }
    // Raw image data sub-blocks after a minimum code size.
    Gif& rawImage(uint16_t width, uint16_t height, uint8_t minSize, const std::vector<uint8_t>& stream) {
        bytes.push_back(',');
        le16(0);
        le16(0);
        le16(width);
        le16(height);
        bytes.push_back(0);
        bytes.push_back(minSize);
        subBlocks(stream);
        return *this;
    }
    Gif& end() {
        bytes.push_back(';');
        return *this;
    }

    // Packs codes of the given sizes, lowest bit first.
    static std::vector<uint8_t> pack(const std::vector<std::pair<unsigned, unsigned>>& codes) {
        std::vector<uint8_t> out;
        uint32_t buffer = 0;
        unsigned count = 0;
        for (auto [code, size] : codes) {
            buffer |= code << count;
            count += size;
            while (count >= 8) {
                out.push_back(static_cast<uint8_t>(buffer));
                buffer >>= 8;
                count -= 8;
            }
        }
        if (count)
            out.push_back(static_cast<uint8_t>(buffer));
        return out;
    }

private:
    void le16(uint16_t v) {
        bytes.push_back(static_cast<uint8_t>(v));
        bytes.push_back(static_cast<uint8_t>(v >> 8));
    }
    static uint8_t tableBits(size_t entries) {
        uint8_t bits = 0;
        while ((2u << bits) < entries)
            ++bits;
        return bits;
    }
    void table(const std::vector<uint32_t>& rgb, uint8_t bits) {
        for (size_t i = 0; i < (2u << bits); ++i) {
            uint32_t c = i < rgb.size() ? rgb[i] : 0;
            bytes.insert(bytes.end(),
                         {static_cast<uint8_t>(c >> 16), static_cast<uint8_t>(c >> 8), static_cast<uint8_t>(c)});
        }
    }
    void subBlocks(const std::vector<uint8_t>& stream) {
        for (size_t at = 0; at < stream.size(); at += 255) {
            size_t n = std::min<size_t>(255, stream.size() - at);
            bytes.push_back(static_cast<uint8_t>(n));
            bytes.insert(bytes.end(), stream.begin() + static_cast<long>(at),
                         stream.begin() + static_cast<long>(at + n));
        }
        bytes.push_back(0);
    }
    void data(const std::vector<uint8_t>& indexes, unsigned minSize) {
        const unsigned clear = 1u << minSize, size = minSize + 1;
        std::vector<std::pair<unsigned, unsigned>> codes;
        for (size_t i = 0; i < indexes.size(); ++i) {
            if (i % 2 == 0)
                codes.push_back({clear, size});
            codes.push_back({indexes[i], size});
        }
        codes.push_back({clear + 1, size});
        bytes.push_back(static_cast<uint8_t>(minSize));
        subBlocks(pack(codes));
    }
};

} // namespace gifbuild
