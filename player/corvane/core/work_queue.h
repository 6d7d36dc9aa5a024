// One worker thread that runs work items in queueing order, and a timer thread that
// every 5 ms moves delayed items that have fallen due onto the work list.
#pragma once

#include <cstdint>

#include "corvane/core/mem_pool.h"
#include "vesp.h"

struct CloudInstance;
struct CloudWork;
struct VC_WorkQueue;

typedef void (*CloudWorkFn)(CloudWork* work);

// A work item. The callback owns it: it hands it back (VC_FreeWork) or queues it again.
struct CloudWork {
    VC_WorkQueue* queue; // the queue it was last queued on
    CloudWorkFn callback;
    void* data;
    uint32_t sequence;  // delayed items: the response-wait sequence when made
    uint32_t poolOwned; // 1 when CreateWork/CreateDelayWork took it from the pool
};

// A delayed item starts with an immediate one, so the worker runs both alike.
struct CloudDelayedWork {
    CloudWork work;
    uint32_t delayMs;
    uint32_t reserved;
    int64_t dueTick; // Vesp_GetTime() + delayMs, set when queued
};

// Items and list entries are laid out so that they take the two small classes of the
// instance's pool, as they did with 32-bit pointers: immediate items and entries the
// 32-byte class, delayed items the 64-byte class.
static_assert(sizeof(CloudWork) <= 32);
static_assert(sizeof(CloudDelayedWork) <= 64);

struct VC_ListEntry {
    VC_ListEntry* next;
    VC_ListEntry* prev;
    CloudWork* work;
};
static_assert(sizeof(VC_ListEntry) <= 32);

struct VC_TimerThread;

struct VC_Timer {
    uint32_t intervalMs;
    void (*callback)(void* argument);
    void* argument;
    VC_TimerThread* thread;
};

struct VC_TimerThread {
    VespHandle thread;
    uint32_t stop; // read and written atomically
    VespHandle endSemaphore;
    VC_Timer* timer;
};

struct VC_WorkQueue {
    VespHandle worker;
    uint32_t stop; // read and written atomically
    VespHandle workerEnd;
    VC_ListEntry workList; // circular list heads
    VC_ListEntry delayedList;
    VespHandle workLock;
    VespHandle delayedLock;
    VC_Timer timer;
    MemPool pool;
};

constexpr uint32_t VC_TIMER_INTERVAL_MS = 5;
constexpr const char* VC_TIMER_THREAD_NAME = "tamselusbhid_timer";

VC_WorkQueue* VC_CreateWorkQueue(const char* name, int32_t priority, uint32_t stackSize, MemPool pool);
void VC_DestroyWorkQueue(VC_WorkQueue* queue);
// 1 queued, 0 refused (stopping queue or no list entry).
int VC_QueueWork(VC_WorkQueue* queue, CloudWork* work, void* unused);
int VC_QueueDelayedWork(VC_WorkQueue* queue, CloudDelayedWork* work, int replace);
// Drops every queued and delayed item without running it.
void VC_DelayedAllWork(VC_WorkQueue* queue);
int VC_CreateTimer(VC_Timer* timer);

// 0 queued, 1 failed (logged).
int CreateWork(CloudInstance* instance, VC_WorkQueue* queue, void* data, CloudWorkFn fn, void* unused);
int CreateDelayWork(CloudInstance* instance, VC_WorkQueue* queue, void* data, CloudWorkFn fn, uint32_t delayMs,
                    int replace);
// Hands an item made by CreateWork or CreateDelayWork back to its queue's pool.
void VC_FreeWork(CloudWork* work);

// Takes every entry of work off both lists; the item itself stays the caller's.
void VC_CancelWork(VC_WorkQueue* queue, CloudWork* work);
// Number of entries on each list; for diagnostics and tests.
uint32_t VC_QueuedCount(VC_WorkQueue* queue);
uint32_t VC_DelayedCount(VC_WorkQueue* queue);

uint32_t vc_worker_thread_func(void* queue);
uint32_t vc_timer_thread_func(void* timerThread);
void vc_wq_timer_func(void* queue);
