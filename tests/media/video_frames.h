// The video frames (header and access unit) the player queues for a stream file.
#pragma once
#include <filesystem>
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

} // namespace mediatest
