#pragma once
// Saves the received transport stream ("all_record.ts" and the segment file
// "0_record.ts") and, on the hardware decoding road, the video elementary stream
// ("all_record.es") in the current folder. The receiving thread only copies the bytes
// into a work item; two work queues write and flush them.
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <mutex>

#include "cpplib/work_queue.h"

namespace nimbo::media {

class StreamRecorder {
public:
    // The one recorder of the process, made on first use.
    static StreamRecorder& instance();

    StreamRecorder();
    ~StreamRecorder();
    StreamRecorder(const StreamRecorder&) = delete;
    StreamRecorder& operator=(const StreamRecorder&) = delete;

    // Opens the files of each road asked for and starts its queue. Asking again
    // begins the files again.
    void init(bool saveTs, bool saveEs);
    bool savingTs() const { return saveTs_; }
    bool savingEs() const { return saveEs_; }

    // Copies the bytes and queues them for writing (nothing while the road is off).
    void postTs(const uint8_t* data, size_t length);
    void postEs(const uint8_t* data, size_t length);

    // Waits until everything queued so far has been written; for an orderly end.
    void drain();

private:
    static void writeTs(cpplib::Work* work);
    static void writeEs(cpplib::Work* work);
    void stopQueues();
    void waitWritten();

    std::atomic<bool> saveTs_{false};
    std::atomic<bool> saveEs_{false};
    int segment_ = 0;
    std::mutex queuesLock_; // the queues against a second init while data is posted
    std::mutex lock_;       // the files against a second init while items are written
    std::FILE* allTs_ = nullptr;
    std::FILE* segmentTs_ = nullptr;
    std::FILE* allEs_ = nullptr;
    std::unique_ptr<cpplib::WorkQueue> tsQueue_;
    std::unique_ptr<cpplib::WorkQueue> esQueue_;
};

} // namespace nimbo::media
