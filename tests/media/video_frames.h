// The video frames (header and access unit) the player queues for a stream file.
#pragma once
#include <filesystem>
#include <string>
#include <vector>

#include "test_streams.h"
#include "ts_player.h"

namespace mediatest {

inline std::vector<nimbo::media::Frame> videoFrames(const std::filesystem::path& path, uint32_t videoType) {
    nimbo::media::TsPlayer player;
    AvPlayIpParam param{};
    param.videoType = videoType;
    param.videoPid = 0x100;
    player.setStreamInfo(param);
    auto bytes = readBytes(path);
    player.inputData(bytes.data(), static_cast<uint32_t>(bytes.size()));
    std::vector<nimbo::media::Frame> frames;
    nimbo::media::Frame f;
    while (player.takeVideoFrame(f))
        frames.push_back(f);
    return frames;
}

// An 8-bit 4:2:0 picture's planes (Y, U, V; or Y and interleaved U and V) packed as
// ffmpeg's framemd5 hashes them: rows of the picture's width without padding, U's
// plane before V's.
inline std::string packedMd5(const uint8_t* const planes[3], const int pitches[3], int width, int height,
                             bool interleaved) {
    std::vector<uint8_t> out;
    size_t w = static_cast<size_t>(width), h = static_cast<size_t>(height);
    size_t cw = (w + 1) / 2, ch = (h + 1) / 2;
    for (size_t r = 0; r < h; ++r)
        out.insert(out.end(), planes[0] + r * static_cast<size_t>(pitches[0]),
                   planes[0] + r * static_cast<size_t>(pitches[0]) + w);
    for (size_t k = 0; k < 2; ++k)
        for (size_t r = 0; r < ch; ++r) {
            if (interleaved) {
                const uint8_t* row = planes[1] + r * static_cast<size_t>(pitches[1]);
                for (size_t i = 0; i < cw; ++i)
                    out.push_back(row[2 * i + k]);
            } else {
                const uint8_t* row = planes[1 + k] + r * static_cast<size_t>(pitches[1 + k]);
                out.insert(out.end(), row, row + cw);
            }
        }
    return md5Hex(out.data(), out.size());
}

// A stream made by ffmpeg, the frames the player queues for it and what ffmpeg
// decodes of it: what a decoder's pictures are held against.
struct VideoUnderTest {
    std::vector<nimbo::media::Frame> frames;
    std::vector<std::string> reference; // framemd5 of each picture
    int width = 0;
    int height = 0;
};

inline VideoUnderTest makeVideoUnderTest(const std::filesystem::path& path, const std::string& size,
                                         const std::string& video, uint32_t videoType) {
    VideoUnderTest v;
    if (!makeStream(path, size, video, "", 0.8))
        return v;
    v.frames = videoFrames(path, videoType);
    v.reference = frameMd5s(path);
    v.width = std::stoi(size);
    v.height = std::stoi(size.substr(size.find('x') + 1));
    return v;
}

} // namespace mediatest
