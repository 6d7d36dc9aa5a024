// A short transport stream made by the ffmpeg program at test time: two seconds of a
// test picture (H.264, 320x240 unless asked otherwise) and a tone (AAC), as a game's
// stream would carry them.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>

#include "support/files.h"

namespace corvanetest {

struct TsTestFile {
    std::filesystem::path path;
    std::string bytes;
};

// Made once in folder, at `rate` pictures a second with a key frame every second;
// empty bytes when ffmpeg failed.
inline TsTestFile makeTsTestFile(const std::filesystem::path& folder, double seconds = 2.0,
                                 const std::string& size = "320x240", int rate = 25) {
    TsTestFile f;
    f.path = folder / "stream.ts";
    const std::string command = "ffmpeg -nostdin -hide_banner -loglevel error -y "
                                "-f lavfi -i testsrc=size=" +
                                size + ":rate=" + std::to_string(rate) +
                                " -f lavfi -i sine=frequency=440:sample_rate=48000 "
                                "-t " +
                                std::to_string(seconds) + " -c:v libx264 -preset ultrafast -g " + std::to_string(rate) +
                                " -pix_fmt yuv420p -c:a aac -b:a 64k -f mpegts '" + f.path.string() + "'";
    if (std::system(command.c_str()) == 0)
        f.bytes = testsupport::readFile(f.path);
    return f;
}

} // namespace corvanetest
