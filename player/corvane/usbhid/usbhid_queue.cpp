/*
 * Runs a work queue on two threads: a worker that takes items from the front of a circular linked
 * list and calls their callbacks, and a timer that every timerIntervalMs moves delayed items that
 * have fallen due onto that list. Immediate and delayed queueing share one enqueue path and differ
 * only in the list, the lock and the fields set. List nodes come from and return to the queue's
 * cache, while items stay owned by their callers. Stopping joins both threads, and destroying then
 * drains whatever is left.
 */
#include "usbhid/usbhid_queue.h"

#include <chrono>
#include <new>

namespace {

// An empty list is a head pointing at itself both ways, so every walk ends on reaching the head
// again.
void listInit(UM_ListNode* head) {
    head->next = head;
    head->prev = head;
}
void listUnlink(UM_ListNode* n) {
    n->prev->next = n->next;
    n->next->prev = n->prev;
}
void listAppend(UM_ListNode* head, UM_ListNode* n) {
    n->prev = head->prev;
    n->next = head;
    head->prev->next = n;
    head->prev = n;
}
bool listHas(UM_ListNode* head, UsbHidWork* item) {
    for (UM_ListNode* n = head->next; n != head; n = n->next)
        if (n->item == item)
            return true;
    return false;
}

void sleepMs(uint32_t ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

void workerLoop(UM_WorkQueue* q) {
    while (!q->stop.load()) {
        UsbHidWork* item = nullptr;
        UM_ListNode* node = nullptr;
        {
            std::lock_guard<std::mutex> guard(q->workLock);
            // The node is unlinked under the lock but the callback runs outside it, so a callback
            // can queue more work without blocking on workLock.
            if (q->workList.next != &q->workList) {
                node = q->workList.next;
                listUnlink(node);
                item = node->item;
            }
        }
        if (!item) {
            // With nothing queued the worker polls, so new work may wait up to 10 ms before it
            // starts.
            sleepMs(10);
            continue;
        }
        UM_Free(q->cache, node, "wq_worker");
        // While the callback runs, running is 1, so a unique queueing of the same item returns 1
        // without adding it.
        item->queued = 0;
        item->running = 1;
        item->callback(item);
        // A send work is given back by its own callback: it must not be touched here.
        if (!item->cleanup)
            item->running = 0;
    }
}

void timerTick(UM_WorkQueue* q) {
    const int64_t now = UM_NowMs();
    std::lock_guard<std::mutex> guard(q->delayedLock);
    for (UM_ListNode* n = q->delayedList.next; n != &q->delayedList;) {
        UM_ListNode* next = n->next;
        // The comparison is strict: an item due at 1000 moves on the first tick after 1000, not at
        // 1000. If queueing fails, the item stays on the delayed list for the next tick.
        // delayedLock is held while workLock is taken.
        if (n->item->dueMs < now && UM_QueueWork(q, n->item, 0)) {
            listUnlink(n);
            UM_Free(q->cache, n, "wq_timer_func");
        }
        n = next;
    }
}

int enqueue(UM_WorkQueue* q, UM_ListNode* head, std::mutex& lock, UsbHidWork* item, int unique, bool delayed) {
    if (!q || !item || q->stop.load())
        return 0;
    std::lock_guard<std::mutex> guard(lock);
    // A duplicate counts as success, so callers cannot tell whether a new node was added.
    if (unique && (listHas(head, item) || item->queued.load() || item->running.load()))
        return 1;
    auto* n = static_cast<UM_ListNode*>(UM_Malloc(q->cache, sizeof(UM_ListNode), "UM_QueueWork"));
    if (!n)
        return 0;
    n->item = item;
    n->priority = item->priority;
    item->queue = q;
    if (delayed) {
        // A delayed item is not marked queued. For example, delayMs 50 at 1000 gives dueMs 1050.
        item->dueMs = UM_NowMs() + item->delayMs;
    } else {
        item->queued = 1;
    }
    listAppend(head, n);
    return 1;
}

} // namespace

// A steady clock keeps due times unaffected by changes to the wall-clock time.
int64_t UM_NowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

UM_WorkQueue* UM_CreateWorkQueue(const char* /*name*/, UsbHidMemCache* cache) {
    auto* q = new (std::nothrow) UM_WorkQueue();
    if (!q)
        return nullptr;
    listInit(&q->workList);
    listInit(&q->delayedList);
    q->cache = cache;
    q->timerIntervalMs = UM_TIMER_INTERVAL_MS;
    q->stop = 0;
    // std::thread throws when a thread cannot start. If the timer fails, the worker already
    // running is stopped and joined before the queue is freed.
    try {
        q->worker = std::thread(workerLoop, q);
        q->timer = std::thread([q] {
            while (!q->stop.load()) {
                sleepMs(q->timerIntervalMs);
                timerTick(q);
            }
        });
    } catch (...) {
        q->stop = 1;
        if (q->worker.joinable())
            q->worker.join();
        delete q;
        return nullptr;
    }
    return q;
}

void UM_StopWorkQueue(UM_WorkQueue* q) {
    if (!q)
        return;
    // Items still listed stay there until UM_DestroyWorkQueue drains them.
    q->stop = 1;
    if (q->timer.joinable())
        q->timer.join();
    if (q->worker.joinable())
        q->worker.join();
}

void UM_DestroyWorkQueue(UM_WorkQueue* q) {
    if (!q)
        return;
    UM_StopWorkQueue(q);
    for (UM_ListNode* head : {&q->workList, &q->delayedList}) {
        while (head->next != head) {
            UM_ListNode* n = head->next;
            listUnlink(n);
            UsbHidWork* item = n->item;
            UM_Free(q->cache, n, "UM_DestroyWorkQueue");
            item->queued = 0;
            // Items without a clean-up are only unlinked; their owner keeps them.
            if (item->cleanup)
                item->cleanup(item);
        }
    }
    delete q;
}

int UM_QueueWork(UM_WorkQueue* q, UsbHidWork* item, int unique) {
    return q ? enqueue(q, &q->workList, q->workLock, item, unique, false) : 0;
}

int UM_QueueDelayedWork(UM_WorkQueue* q, UsbHidWork* item, int unique) {
    return q ? enqueue(q, &q->delayedList, q->delayedLock, item, unique, true) : 0;
}

// Only the delayed list is searched, so an item already moved to the work list or running is
// unaffected. Only the first matching node is removed.
void UM_DequeueDelayedWork(UM_WorkQueue* q, UsbHidWork* item) {
    if (!q)
        return;
    std::lock_guard<std::mutex> guard(q->delayedLock);
    for (UM_ListNode* n = q->delayedList.next; n != &q->delayedList; n = n->next) {
        if (n->item == item) {
            listUnlink(n);
            UM_Free(q->cache, n, "UM_DequeueDelayedWork");
            return;
        }
    }
}
