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

DecodeThreads::DecodeThreads(TsPlayer& player, TsBufferQueue& queue, cpplib::apptool::ILogger* logger)
    : player_(player), queue_(queue), logger_(logger) {}

DecodeThreads::~DecodeThreads() { stop(); }

size_t DecodeThreads::threadCount() const {
    std::lock_guard guard(lock_);
    return workers_.size();
}

bool DecodeThreads::start() {
    std::lock_guard guard(lock_);
    if (running_)
        return false;
    using Loop = void (DecodeThreads::*)(const std::atomic<bool>&);
    struct Named {
        Loop loop;
        const char* name; // seen in the process's thread list
    };
    for (Named named : {Named{&DecodeThreads::feederLoop, "nimbo-feeder"}, Named{&DecodeThreads::videoLoop, "nimbo-video"},
                        Named{&DecodeThreads::audioLoop, "nimbo-audio"}}) {
        auto worker = std::make_unique<Worker>();
        try {
            Worker* w = worker.get();
            worker->thread = std::thread([this, named, w] {
                pthread_setname_np(pthread_self(), named.name);
                (this->*named.loop)(w->stop);
            });
            workers_.push_back(std::move(worker));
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
    for (auto& worker : workers_) {
        worker->stop = true;
        player_.wakeWaiters();
        queue_.wake();
        worker->thread.join();
    }
    workers_.clear();
    running_ = false;
    LogInfo(logger_, "StopDecode\n");
}

// Idle threads wait for work instead of waking every millisecond; the bound only
// limits how long a wake-up that went astray could delay them.
constexpr unsigned kIdleWaitMs = 100;

void DecodeThreads::feederLoop(const std::atomic<bool>& stop) {
    std::vector<uint8_t> buffer;
    while (!stop) {
        if (queue_.take(buffer))
            player_.inputData(buffer.data(), static_cast<uint32_t>(buffer.size()));
        else
            queue_.waitForBuffer(stop, kIdleWaitMs);
    }
}

void DecodeThreads::videoLoop(const std::atomic<bool>& stop) {
    while (!stop) {
        if (player_.videoReady())
            player_.decodeVideoStep();
        else
            player_.waitForWork(true, stop, kIdleWaitMs);
    }
}

void DecodeThreads::audioLoop(const std::atomic<bool>& stop) {
    while (!stop) {
        if (player_.audioReady())
            player_.decodeAudioStep();
        else
            player_.waitForWork(false, stop, kIdleWaitMs);
    }
}

} // namespace nimbo::media
