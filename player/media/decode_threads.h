#pragma once
// The session's three media threads: the feeder (queued transport-stream buffers into
// the player), the video thread (paced video frames into the decoder) and the audio
// thread. They are started once per session however many callers ask.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "cpplib/logger.h"
#include "ts_player.h"

namespace nimbo::media {

// Transport-stream buffers waiting for the feeder thread.
class TsBufferQueue {
public:
    void push(const uint8_t* data, size_t length);
    bool take(std::vector<uint8_t>& buffer);
    // Waits until a buffer is queued, `stop` is set or `maxMs` pass.
    void waitForBuffer(const std::atomic<bool>& stop, unsigned maxMs);
    void wake();
    void clear();

private:
    std::mutex lock_;
    std::condition_variable queued_;
    std::deque<std::vector<uint8_t>> buffers_;
};

class DecodeThreads {
public:
    DecodeThreads(TsPlayer& player, TsBufferQueue& queue, cpplib::apptool::ILogger* logger = nullptr);
    ~DecodeThreads();
    DecodeThreads(const DecodeThreads&) = delete;
    DecodeThreads& operator=(const DecodeThreads&) = delete;

    // Starts feeder, video and audio thread; false (and nothing started) when they
    // already run.
    bool start();
    // Ends them in that order, each finished before the next is asked.
    void stop();
    bool running() const { return running_; }
    size_t threadCount() const;

private:
    void feederLoop(const std::atomic<bool>& stop);
    void videoLoop(const std::atomic<bool>& stop);
    void audioLoop(const std::atomic<bool>& stop);

    struct Worker {
        std::atomic<bool> stop{false};
        std::thread thread;
    };

    TsPlayer& player_;
    TsBufferQueue& queue_;
    cpplib::apptool::ILogger* logger_;
    mutable std::mutex lock_;
    std::atomic<bool> running_{false};
    std::vector<std::unique_ptr<Worker>> workers_;
};

} // namespace nimbo::media
