// GIF pictures made by a real drawing tool at test time, with their frames as an
// independent decoder (ffmpeg) gives them: blue, green, red, alpha bytes.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace toolgif {

inline std::vector<uint8_t> readFile(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

struct ToolGif {
    std::vector<uint8_t> gif;
    std::vector<std::vector<uint8_t>> frames; // each width * height * 4 bytes
};

// makeArgs: ImageMagick arguments before the output file.
inline ToolGif make(const std::string& makeArgs, int width, int height) {
    testsupport::TempDir dir;
    const auto gif = dir.path() / "c.gif", raw = dir.path() / "c.raw";
    EXPECT_EQ(std::system(("convert " + makeArgs + " " + gif.string()).c_str()), 0);
    EXPECT_EQ(std::system(("ffmpeg -v error -y -i " + gif.string() +
                           " -fps_mode passthrough -f rawvideo -pix_fmt bgra " + raw.string())
                              .c_str()),
              0);
    ToolGif out{readFile(gif), {}};
    const std::vector<uint8_t> all = readFile(raw);
    const size_t frameBytes = size_t(width) * height * 4;
    for (size_t at = 0; frameBytes && at + frameBytes <= all.size(); at += frameBytes)
        out.frames.emplace_back(all.begin() + long(at), all.begin() + long(at + frameBytes));
    EXPECT_FALSE(out.frames.empty());
    return out;
}

// One frame of a colour with a white rectangle and a black diagonal.
inline ToolGif drawing(const std::string& colour, int width, int height) {
    const std::string size = std::to_string(width) + "x" + std::to_string(height);
    return make("-size " + size + " xc:" + colour +
                    " -fill white -draw 'rectangle 1,1 4,6' -fill black -draw 'line 0,0 " + std::to_string(width - 1) +
                    "," + std::to_string(height - 1) + "'",
                width, height);
}

} // namespace toolgif
