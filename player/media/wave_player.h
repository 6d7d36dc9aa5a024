#pragma once
// WavePlayer: writes signed 16-bit samples to an audio device through two slots of
// two buffers of 8,092 bytes, so at most two full buffers wait at the device; a write
// that needs a third waits until the device has finished one. No wait is unbounded:
// a device that stops taking samples, or a close, ends the wait and the write is
// dropped.
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

namespace nimbo::media {

struct AudioFormat {
    int sampleRate = 0;
    int bitsPerSample = 16;
    int channels = 0;
    bool operator==(const AudioFormat&) const = default;
};

// The device side: it pulls queued samples at its own pace and says when a buffer
// has been played through.
class AudioOutput {
public:
    virtual ~AudioOutput() = default;
    // Opens for the format; `pull` is then called on the device's thread to fill
    // `length` bytes (with silence where nothing is queued) and answers how many of
    // them were samples.
    using Pull = size_t (*)(void* context, uint8_t* out, size_t length);
    virtual bool open(const AudioFormat& format, Pull pull, void* context) = 0;
    virtual void close() = 0;
};

class WavePlayer {
public:
    static constexpr int kSlots = 2;
    static constexpr size_t kBufferSize = 8092;
    // The longest a write waits for the device to finish a buffer.
    static constexpr unsigned kMaxWaitMs = 1000;

    explicit WavePlayer(std::unique_ptr<AudioOutput> output);
    ~WavePlayer();
    WavePlayer(const WavePlayer&) = delete;
    WavePlayer& operator=(const WavePlayer&) = delete;

    // Opens the device for the format; the same format again does nothing; a new one
    // closes and reopens. A device that cannot be opened disables this player.
    bool open(const AudioFormat& format);
    void close();
    // Queues the samples; false when they were dropped (disabled, or the device took
    // nothing for kMaxWaitMs).
    bool write(const uint8_t* data, size_t length);
    // Ends any write that waits, at once; later writes are dropped.
    void shutdown();

    bool enabled() const { return enabled_; }
    int opens() const { return opens_; }
    // Full buffers handed to the device and not yet played through.
    int outstanding() const;
    int largestOutstanding() const { return largestOutstanding_; }

private:
    struct Buffer {
        std::vector<uint8_t> bytes;
        size_t played = 0;
    };
    static size_t pull(void* context, uint8_t* out, size_t length);
    size_t pullSamples(uint8_t* out, size_t length);

    std::unique_ptr<AudioOutput> output_;
    AudioFormat format_;
    bool isOpen_ = false;
    bool enabled_ = true;
    int opens_ = 0;

    // Filling (writer thread only).
    std::vector<uint8_t> filling_;
    bool waitBeforeFill_ = true;

    // Shared with the device's thread.
    mutable std::mutex lock_;
    std::condition_variable freed_;
    int freeSlots_ = kSlots;
    bool stopping_ = false;
    std::deque<Buffer> queued_;
    int largestOutstanding_ = 0;
};

} // namespace nimbo::media
