// The link's own work queue: one worker running items in queueing order and a 5 ms
// timer moving delayed items that fell due onto the work list. List nodes come from
// the link's cache.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <thread>

#include "usbhid/usbhid_cache.h"

struct UM_WorkQueue;
struct UsbHidWork;
typedef void (*UsbHidWorkFn)(UsbHidWork* work);

struct UsbHidWork {
    UM_WorkQueue* queue;
    UsbHidWorkFn callback;
    uint32_t priority;
    std::atomic<uint32_t> queued;
    std::atomic<uint32_t> running;
    void* argument;
    uint32_t delayMs;
    int64_t dueMs;
    // Items made per message (send works) are given back by this when a stopping queue
    // drops them unrun.
    UsbHidWorkFn cleanup;
};

struct UM_ListNode {
    UM_ListNode* next;
    UM_ListNode* prev;
    UsbHidWork* item;
    uint32_t priority;
};

struct UM_WorkQueue {
    std::thread worker;
    std::atomic<uint32_t> stop;
    UM_ListNode workList;
    UM_ListNode delayedList;
    std::mutex workLock;
    std::mutex delayedLock;
    std::thread timer;
    uint32_t timerIntervalMs;
    UsbHidMemCache* cache;
};

constexpr uint32_t UM_TIMER_INTERVAL_MS = 5;

UM_WorkQueue* UM_CreateWorkQueue(const char* name, UsbHidMemCache* cache);
// Ends the timer and the worker (the item running finishes first).
void UM_StopWorkQueue(UM_WorkQueue* queue);
// Frees the remaining nodes; items with a clean-up are given back through it.
void UM_DestroyWorkQueue(UM_WorkQueue* queue);
// 1 queued or (unique) already queued or running, 0 refused.
int UM_QueueWork(UM_WorkQueue* queue, UsbHidWork* item, int unique);
int UM_QueueDelayedWork(UM_WorkQueue* queue, UsbHidWork* item, int unique);
void UM_DequeueDelayedWork(UM_WorkQueue* queue, UsbHidWork* item);
int64_t UM_NowMs();
