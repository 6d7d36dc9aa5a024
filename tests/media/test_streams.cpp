/*
 * Builds reference transport streams with the ffmpeg program and reads back what ffprobe and
 * ffmpeg report about them, alongside byte-level helpers that locate one PID's packets in a
 * stream's bytes. makeStream, probePackets and frameMd5s run shell command lines and parse their
 * text output line by line. pidPackets and largestPes work on the raw bytes from readBytes. File
 * paths are put inside single quotes on every command line.
 */
#include "test_streams.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>

extern "C" {
#include <libavutil/md5.h>
}

#include "support/temp_dir.h"

namespace mediatest {

bool run(const std::string& command) { return std::system(command.c_str()) == 0; }

std::vector<uint8_t> runOutput(const std::string& command) {
    std::vector<uint8_t> out;
    // pclose runs when the pointer leaves scope, so the child is waited for on every return path;
    // a failed popen gives empty output.
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
    if (!pipe)
        return out;
    uint8_t buffer[65536];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe.get())) > 0)
        out.insert(out.end(), buffer, buffer + n);
    return out;
}

bool makeStream(const std::filesystem::path& out, const std::string& size, const std::string& videoArgs,
                const std::string& audioArgs, double seconds, const std::string& source) {
    std::ostringstream cmd;
    // A source that already carries options (contains '=') gets size appended after ':', otherwise
    // after '=': "testsrc2" becomes "testsrc2=size=640x360:rate=25:duration=2".
    cmd << "ffmpeg -nostdin -hide_banner -loglevel error -y"
        << " -f lavfi -i " << source << (source.find('=') == std::string::npos ? "=" : ":") << "size=" << size
        << ":rate=25:duration=" << seconds;
    // The sine input exists only when audio arguments are given, so a video-only stream has a
    // single input.
    if (!audioArgs.empty())
        cmd << " -f lavfi -i sine=frequency=440:sample_rate=48000:duration=" << seconds;
    cmd << " " << videoArgs;
    if (!audioArgs.empty())
        cmd << " " << audioArgs;
    // One audio frame per PES, so that each PES is one frame of the reference list.
    cmd << " -pes_payload_size 0 -f mpegts '" << out.string() << "'";
    return run(cmd.str());
}

std::vector<ProbedPacket> probePackets(const std::filesystem::path& file) {
    // One "key=value" line per field; each packet begins with its codec_type. The
    // parsers stay off: each packet is then one PES as the muxer wrote it (the HEVC
    // parser moves the first zero byte of a four-byte start code into the packet
    // before it).
    std::string command = "ffprobe -v error -fflags +noparse+nofillin -show_data_hash MD5 -show_entries "
                          "packet=codec_type,pts,pos,size,data_hash -of default=nw=1 '" +
                          file.string() + "'";
    std::vector<ProbedPacket> packets;
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
    if (!pipe)
        return packets;
    char line[512];
    while (std::fgets(line, sizeof line, pipe.get())) {
        std::string text(line);
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
            text.pop_back();
        size_t eq = text.find('=');
        if (eq == std::string::npos)
            continue;
        std::string key = text.substr(0, eq), value = text.substr(eq + 1);
        // Each codec_type line opens a new record and the following keys fill the latest one; keys
        // seen before the first codec_type are skipped.
        if (key == "codec_type") {
            packets.emplace_back();
            packets.back().codecType = value;
        } else if (packets.empty()) {
            continue;
        } else if (key == "pts") {
            // atoll yields 0 for text that is not a number, so a missing value reads as 0.
            packets.back().pts = std::atoll(value.c_str());
        } else if (key == "size") {
            packets.back().size = static_cast<size_t>(std::atoll(value.c_str()));
        } else if (key == "pos") {
            packets.back().pos = std::atoll(value.c_str());
        } else if (key == "data_hash") {
            // Keeps the part after the colon of "MD5:<hex>"; without a colon find gives npos, npos
            // + 1 wraps to 0, and the whole value is kept.
            packets.back().md5 = value.substr(value.find(':') + 1);
        }
    }
    return packets;
}

std::vector<std::string> frameMd5s(const std::filesystem::path& file) {
    std::string command = "ffmpeg -nostdin -v error -i '" + file.string() + "' -map 0:v -pix_fmt yuv420p -f framemd5 -";
    std::vector<std::string> hashes;
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
    if (!pipe)
        return hashes;
    char line[512];
    while (std::fgets(line, sizeof line, pipe.get())) {
        std::string text(line);
        if (text.empty() || text[0] == '#')
            continue;
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' '))
            text.pop_back();
        // The hash is the last comma-separated field; trailing spaces were stripped above and
        // leading ones are skipped here.
        size_t comma = text.rfind(',');
        if (comma != std::string::npos)
            hashes.push_back(text.substr(text.find_first_not_of(' ', comma + 1)));
    }
    return hashes;
}

std::vector<uint8_t> readBytes(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

PidPackets pidPackets(const std::vector<uint8_t>& bytes, uint16_t pid) {
    PidPackets out;
    // Strides of 188 from offset 0, so the bytes must start on a packet boundary; a trailing
    // partial packet is ignored.
    for (size_t at = 0; at + 188 <= bytes.size(); at += 188) {
        if ((((bytes[at + 1] & 0x1F) << 8) | bytes[at + 2]) != pid)
            continue;
        // Bit 0x40 of byte 1 is payload_unit_start_indicator.
        if (bytes[at + 1] & 0x40)
            out.starts.push_back(out.packets.size());
        out.packets.push_back(at);
    }
    return out;
}

size_t PidPackets::largestPes(size_t from, size_t to) const {
    // Clipping keeps starts[i + 1] in range; with no starts, to becomes 0 and from is returned.
    // Example: starts {0, 3, 4, 9}, from 0, to 10 gives to 3, spans 3, 1, 5, result 2.
    to = std::min(to, starts.empty() ? 0 : starts.size() - 1);
    size_t best = from;
    for (size_t i = from; i < to; ++i)
        if (starts[i + 1] - starts[i] > starts[best + 1] - starts[best])
            best = i;
    return best;
}

std::string md5Hex(const uint8_t* data, size_t size) {
    uint8_t digest[16];
    // av_md5_sum takes an int length, hence the cast.
    av_md5_sum(digest, data, static_cast<int>(size));
    char text[33];
    for (int i = 0; i < 16; ++i)
        std::snprintf(text + 2 * i, 3, "%02x", digest[i]);
    return text;
}

const std::filesystem::path& streamFolder() {
    // Function-local static: made on the first call and kept until program exit, so every caller
    // gets the same folder.
    static testsupport::TempDir dir;
    return dir.path();
}

} // namespace mediatest
