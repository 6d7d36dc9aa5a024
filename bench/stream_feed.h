#pragma once
// The benchmarks' view of a transport-stream file: read packet by packet through a
// fixed buffer (so a long stream costs no memory), cut into one group per video
// frame for feeding at the stream's own pace, and rewritten with an end marker
// closing each video frame.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace nimbo::bench {

constexpr size_t kPacket = 188;

class TsFile {
public:
    ~TsFile();
    bool open(const std::string& path);
    // The next whole packet; false at the end of the file.
    bool next(uint8_t* packet);

private:
    std::FILE* file_ = nullptr;
};

uint16_t packetPid(const uint8_t* p);
bool unitStart(const uint8_t* p);
// The PTS in ms (90 kHz ticks / 90, as the player reads it) of a packet that starts a
// PES with one; false otherwise.
bool pesPtsMs(const uint8_t* p, uint64_t& ptsMs);

// One video frame's share of the stream: the packets from its PES start to the next
// video PES start (audio packets between included).
struct FrameGroup {
    std::vector<uint8_t> bytes;
    bool video = false; // false for what precedes the first video frame
    uint64_t ptsMs = 0;
    size_t lastVideoEnd = 0; // offset just past the frame's last video packet
};

class FrameGroups {
public:
    FrameGroups(TsFile& file, uint16_t videoPid) : file_(file), videoPid_(videoPid) {}
    bool next(FrameGroup& group);

private:
    TsFile& file_;
    uint16_t videoPid_;
    uint8_t held_[kPacket];
    bool holding_ = false;
    bool ended_ = false;
};

// Copies `in` to `out` with the player's end-of-frame marker after the last packet
// of every video frame, in a packet of its own on the video PID; continuity counters
// of that PID are renumbered. Returns the number of frames marked, -1 on an error.
long markFrames(const std::string& in, const std::string& out, uint16_t videoPid);

} // namespace nimbo::bench
