/*
 * Opens a file and, on each tick, pushes fixed-size reads to a sink, going back to the start after
 * a short read so the file plays in a loop.
 */
#include "local_playback.h"

namespace nimbo::media {

bool LocalPlayback::open(const std::string& path) {
    close();
    file_ = std::fopen(path.c_str(), "rb");
    return file_ != nullptr;
}

void LocalPlayback::close() {
    if (file_)
        std::fclose(file_);
    file_ = nullptr;
}

void LocalPlayback::tick(const Sink& sink) {
    if (!file_)
        return;
    uint8_t buffer[kReadSize];
    for (int i = 0; i < kReadsPerTick; ++i) {
        size_t got = std::fread(buffer, 1, sizeof buffer, file_);
        if (got < sizeof buffer) {
            // Clearing the end-of-file flag before the rewind lets the next fread read again; the
            // short run already read is still passed to the sink below.
            std::clearerr(file_);
            std::fseek(file_, 0, SEEK_SET);
        }
        if (got > 0)
            sink(buffer, got);
    }
}

} // namespace nimbo::media
