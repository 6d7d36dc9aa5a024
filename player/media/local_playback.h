#pragma once
// Local file playback: a transport-stream file read in network-sized runs and fed to
// the stream sink on each tick of a 30 ms timer, from the start again at its end.
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>

namespace nimbo::media {

class LocalPlayback {
public:
    static constexpr unsigned kTickMs = 30;
    static constexpr int kReadsPerTick = 20;
    static constexpr size_t kReadSize = 1316; // seven 188-byte packets

    using Sink = std::function<void(const uint8_t* data, size_t length)>;

    LocalPlayback() = default;
    ~LocalPlayback() { close(); }
    LocalPlayback(const LocalPlayback&) = delete;
    LocalPlayback& operator=(const LocalPlayback&) = delete;

    bool open(const std::string& path);
    void close();
    bool isOpen() const { return file_ != nullptr; }
    // One timer tick: up to 20 reads of 1,316 bytes; a short read starts the file over.
    void tick(const Sink& sink);

private:
    std::FILE* file_ = nullptr;
};

} // namespace nimbo::media
