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
