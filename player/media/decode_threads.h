#pragma once
// The session's three media threads: the feeder (queued transport-stream buffers into
// the player), the video thread (paced video frames into the decoder) and the audio
// thread. They are started once per session however many callers ask.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "cpplib/logger.h"
#include "leftover_threads.h"
#include "stream_figures.h"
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

// What the decode threads work on, shared with them: a thread that a stop left to
// finish its step keeps all of it (the player, its decoders and queues, the figures
// the decoders write) until that step is done.
struct PlaybackParts {
    explicit PlaybackParts(cpplib::apptool::ILogger* logger = nullptr) : player(&figures, logger) {}
    StreamFigures figures;
    TsBufferQueue queue;
    TsPlayer player;
};

class DecodeThreads {
public:
    // How long a stop waits for the threads to finish their steps; a decode of one
    // very large picture can take seconds, and a stop must not.
    static constexpr unsigned kStopWaitMs = 500;

    // Without `leftovers` a stop waits for the threads to the end.
    DecodeThreads(std::shared_ptr<PlaybackParts> parts, cpplib::apptool::ILogger* logger = nullptr,
                  LeftoverThreads* leftovers = nullptr, unsigned stopWaitMs = kStopWaitMs);
    // Over a player and queue the caller keeps beyond every stop: a stop waits for the
    // threads to the end.
    DecodeThreads(TsPlayer& player, TsBufferQueue& queue, cpplib::apptool::ILogger* logger = nullptr);
    ~DecodeThreads();
    DecodeThreads(const DecodeThreads&) = delete;
    DecodeThreads& operator=(const DecodeThreads&) = delete;

    // Starts feeder, video and audio thread; false (and nothing started) when they
    // already run.
    bool start();
    // Asks all three to end and waits for them up to the stop wait; one still inside
    // its step then goes to the leftovers and ends by itself after that step.
    void stop();
    bool running() const { return running_; }
    size_t threadCount() const;

private:
    struct Worker {
        std::atomic<bool> stop{false};
        std::atomic<bool> ended{false};
    };
    struct Running {
        const char* name;
        std::shared_ptr<Worker> worker;
        std::thread thread;
    };

    std::shared_ptr<TsPlayer> player_;
    std::shared_ptr<TsBufferQueue> queue_;
    cpplib::apptool::ILogger* logger_;
    LeftoverThreads* leftovers_;
    unsigned stopWaitMs_;
    mutable std::mutex lock_;
    std::atomic<bool> running_{false};
    std::vector<Running> workers_;
};

} // namespace nimbo::media
