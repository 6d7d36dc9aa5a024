/*
 * Records received stream bytes to files through background work queues. postTs and postEs copy
 * each buffer into a work item and post it, and the static handlers write and flush it under
 * lock_. init and the destructor clear the save flags and drain and stop the old queues under
 * queuesLock_ before touching files, so no post reaches a queue being torn down.
 */
#include "stream_recorder.h"

#include <chrono>
#include <thread>

namespace nimbo::media {

namespace {

void writeAll(std::FILE* file, const cpplib::ByteStream& bytes) {
    if (!file)
        return; // a file that could not be opened is written nowhere
    std::fwrite(bytes.data(), 1, bytes.size(), file);
    // Flushed after each item, so the bytes reach the file without waiting for close.
    std::fflush(file);
}

void closeFile(std::FILE*& file) {
    if (file)
        std::fclose(file);
    file = nullptr;
}

} // namespace

StreamRecorder& StreamRecorder::instance() {
    static StreamRecorder recorder;
    return recorder;
}

StreamRecorder::StreamRecorder() = default;

StreamRecorder::~StreamRecorder() {
    std::lock_guard queues(queuesLock_);
    saveTs_ = false;
    saveEs_ = false;
    stopQueues();
    closeFile(allTs_);
    closeFile(segmentTs_);
    closeFile(allEs_);
}

void StreamRecorder::stopQueues() {
    // Items already queued are written before the queue goes.
    waitWritten();
    // Callers hold queuesLock_ but not lock_, which the handlers take, so a handler still running
    // can finish.
    if (tsQueue_)
        tsQueue_->stop(cpplib::Thread::kWaitForever);
    if (esQueue_)
        esQueue_->stop(cpplib::Thread::kWaitForever);
    tsQueue_.reset();
    esQueue_.reset();
}

void StreamRecorder::init(bool saveTs, bool saveEs) {
    std::lock_guard queues(queuesLock_);
    // Cleared first so posts return early; any post already past its first check finds them false
    // under queuesLock_.
    saveTs_ = false;
    saveEs_ = false;
    stopQueues();
    std::lock_guard guard(lock_);
    closeFile(allTs_);
    closeFile(segmentTs_);
    closeFile(allEs_);
    if (saveTs) {
        char name[32];
        std::snprintf(name, sizeof name, "%d_record.ts", segment_);
        allTs_ = std::fopen("all_record.ts", "wb");
        segmentTs_ = std::fopen(name, "wb");
        tsQueue_ = std::make_unique<cpplib::WorkQueue>("<work_queue>");
        tsQueue_->setDefaultHandler(&StreamRecorder::writeTs);
        tsQueue_->start();
    }
    if (saveEs) {
        allEs_ = std::fopen("all_record.es", "wb");
        esQueue_ = std::make_unique<cpplib::WorkQueue>("<work_queue>");
        esQueue_->setDefaultHandler(&StreamRecorder::writeEs);
        esQueue_->start();
    }
    saveTs_ = saveTs;
    saveEs_ = saveEs;
}

void StreamRecorder::postTs(const uint8_t* data, size_t length) {
    // The unlocked check keeps the receiving thread off the mutex while recording is off. It is
    // repeated under the lock because init may clear the flag in between.
    if (!saveTs_ || !data || length == 0)
        return;
    std::lock_guard queues(queuesLock_);
    if (!saveTs_)
        return;
    auto* work = new cpplib::Work(data, length);
    work->owner = this;
    tsQueue_->post(work);
}

void StreamRecorder::postEs(const uint8_t* data, size_t length) {
    if (!saveEs_ || !data || length == 0)
        return;
    std::lock_guard queues(queuesLock_);
    if (!saveEs_)
        return;
    auto* work = new cpplib::Work(data, length);
    work->owner = this;
    esQueue_->post(work);
}

void StreamRecorder::writeTs(cpplib::Work* work) {
    // The handlers are static; owner carries the recorder back.
    auto* self = static_cast<StreamRecorder*>(work->owner);
    {
        std::lock_guard guard(self->lock_);
        writeAll(self->allTs_, work->payload);
        writeAll(self->segmentTs_, work->payload);
    }
    delete work;
}

void StreamRecorder::writeEs(cpplib::Work* work) {
    auto* self = static_cast<StreamRecorder*>(work->owner);
    {
        std::lock_guard guard(self->lock_);
        writeAll(self->allEs_, work->payload);
    }
    delete work;
}

void StreamRecorder::drain() {
    std::lock_guard queues(queuesLock_);
    waitWritten();
}

void StreamRecorder::waitWritten() {
    for (cpplib::WorkQueue* queue : {tsQueue_.get(), esQueue_.get()}) {
        // Polls every millisecond until nothing is pending or in progress; a missing or stopped
        // queue is skipped.
        while (queue && queue->running() && (queue->pending() > 0 || queue->busy()))
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

} // namespace nimbo::media
