// Real transport streams made by the ffmpeg program at test time, and what ffprobe
// lists of their packets: the reference the demultiplexer is held against.
#pragma once
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace mediatest {

struct ProbedPacket {
    std::string codecType; // "video" or "audio"
    int64_t pts = 0;       // in 1/90,000 s
    int64_t pos = 0;       // byte offset of the packet's first TS packet
    size_t size = 0;
    std::string md5; // of the packet's bytes, lower-case hex
};

// Runs a shell command line; true when it exited with 0.
bool run(const std::string& command);
// Runs a shell command line and returns what it wrote to its standard output.
std::vector<uint8_t> runOutput(const std::string& command);

// ffmpeg with the given arguments writing `out` (a .ts file); false on failure.
// Pictures are the test source (moving bars) and audio a sine tone.
bool makeStream(const std::filesystem::path& out, const std::string& size, const std::string& videoArgs,
                const std::string& audioArgs, double seconds, const std::string& source = "testsrc2");

std::vector<ProbedPacket> probePackets(const std::filesystem::path& file);

// MD5 of each decoded picture of the file's video in 8-bit planar 4:2:0, as
// `ffmpeg -f framemd5` lists them.
std::vector<std::string> frameMd5s(const std::filesystem::path& file);

std::vector<uint8_t> readBytes(const std::filesystem::path& file);

// Where one PID's packets lie in a stream's bytes: the offset of each of its packets,
// and the indexes (into `packets`) of those that start a PES.
struct PidPackets {
    std::vector<size_t> packets;
    std::vector<size_t> starts;
    // The PES among starts[from .. to) that spans the most packets (to is clipped so
    // that the PES has a successor); `from` when there is none.
    size_t largestPes(size_t from, size_t to) const;
};
PidPackets pidPackets(const std::vector<uint8_t>& bytes, uint16_t pid);
std::string md5Hex(const uint8_t* data, size_t size);

// The folder the test streams are made in, kept for the whole test program.
const std::filesystem::path& streamFolder();

} // namespace mediatest
