#include "decode_threads.h"

#include <pthread.h>

#include <chrono>
#include <system_error>

namespace nimbo::media {

using cpplib::apptool::LogError;
using cpplib::apptool::LogInfo;

void TsBufferQueue::push(const uint8_t* data, size_t length) {
    {
        std::lock_guard guard(lock_);
        buffers_.emplace_back(data, data + length);
    }
    queued_.notify_all();
}

void TsBufferQueue::waitForBuffer(const std::atomic<bool>& stop, unsigned maxMs) {
    std::unique_lock lock(lock_);
    queued_.wait_for(lock, std::chrono::milliseconds(maxMs), [&] { return stop.load() || !buffers_.empty(); });
}

void TsBufferQueue::wake() {
    { std::lock_guard guard(lock_); }
    queued_.notify_all();
}

bool TsBufferQueue::take(std::vector<uint8_t>& buffer) {
    std::lock_guard guard(lock_);
    if (buffers_.empty())
        return false;
    buffer = std::move(buffers_.front());
    buffers_.pop_front();
    return true;
}

void TsBufferQueue::clear() {
    std::lock_guard guard(lock_);
    buffers_.clear();
}

namespace {

// Idle threads wait for work instead of waking every millisecond; the bound only
// limits how long a wake-up that went astray could delay them.
constexpr unsigned kIdleWaitMs = 100;

void feederLoop(TsPlayer& player, TsBufferQueue& queue, const std::atomic<bool>& stop) {
    std::vector<uint8_t> buffer;
    while (!stop) {
        if (queue.take(buffer))
            player.inputData(buffer.data(), static_cast<uint32_t>(buffer.size()));
        else
            queue.waitForBuffer(stop, kIdleWaitMs);
    }
}

template <bool Video>
void decodeLoop(TsPlayer& player, TsBufferQueue&, const std::atomic<bool>& stop) {
    while (!stop) {
        if (Video ? player.videoReady() : player.audioReady()) {
            if (Video)
                player.decodeVideoStep();
            else
                player.decodeAudioStep();
        } else {
            player.waitForWork(Video, stop, kIdleWaitMs);
        }
    }
}

} // namespace

DecodeThreads::DecodeThreads(std::shared_ptr<PlaybackParts> parts, cpplib::apptool::ILogger* logger,
                             LeftoverThreads* leftovers, unsigned stopWaitMs)
    : player_(parts, &parts->player), queue_(parts, &parts->queue), logger_(logger), leftovers_(leftovers),
      stopWaitMs_(stopWaitMs) {}

DecodeThreads::DecodeThreads(TsPlayer& player, TsBufferQueue& queue, cpplib::apptool::ILogger* logger)
    : player_(&player, [](TsPlayer*) {}), queue_(&queue, [](TsBufferQueue*) {}), logger_(logger), leftovers_(nullptr),
      stopWaitMs_(0) {}

DecodeThreads::~DecodeThreads() { stop(); }

size_t DecodeThreads::threadCount() const {
    std::lock_guard guard(lock_);
    return workers_.size();
}

bool DecodeThreads::start() {
    std::lock_guard guard(lock_);
    if (running_)
        return false;
    // Threads an earlier stop left to finish have had their time: those that ended go.
    if (leftovers_)
        leftovers_->reap();
    using Loop = void (*)(TsPlayer&, TsBufferQueue&, const std::atomic<bool>&);
    struct Named {
        Loop loop;
        const char* name; // seen in the process's thread list
    };
    for (Named named : {Named{&feederLoop, "nimbo-feeder"}, Named{&decodeLoop<true>, "nimbo-video"},
                        Named{&decodeLoop<false>, "nimbo-audio"}}) {
        auto worker = std::make_shared<Worker>();
        try {
            std::thread thread([player = player_, queue = queue_, worker, named]() mutable {
                pthread_setname_np(pthread_self(), named.name);
                named.loop(*player, *queue, worker->stop);
                // What the thread held goes here, on this thread (a decoder's end
                // included), before it counts as ended.
                player.reset();
                queue.reset();
                worker->ended = true;
            });
            workers_.push_back({named.name, std::move(worker), std::move(thread)});
        } catch (const std::system_error& e) {
            // The session goes on without this one.
            LogError(logger_, "decode thread: %s", e.what());
        }
    }
    running_ = true;
    LogInfo(logger_, "StartDecode\n");
    return true;
}

void DecodeThreads::stop() {
    std::lock_guard guard(lock_);
    if (!running_)
        return;
    LogInfo(logger_, "StopDecode begin\n");
    // All three are asked at once, so that one held by a long decode does not hold
    // the others' ends; then they are waited for in list order.
    for (auto& running : workers_)
        running.worker->stop = true;
    player_->wakeWaiters();
    player_->interruptDecoders();
    queue_->wake();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(stopWaitMs_);
    for (auto& running : workers_) {
        if (leftovers_ && !waitForEnd(running.worker->ended, deadline)) {
            LogInfo(logger_, "StopDecode: %s still in its step after %u ms; it ends by itself", running.name,
                    stopWaitMs_);
            leftovers_->adopt(std::move(running.thread),
                              std::shared_ptr<const std::atomic<bool>>(running.worker, &running.worker->ended));
            continue;
        }
        running.thread.join();
    }
    workers_.clear();
    running_ = false;
    LogInfo(logger_, "StopDecode\n");
}

} // namespace nimbo::media
