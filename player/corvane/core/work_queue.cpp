/*
 * Runs deferred callbacks on one worker thread fed from two circular lists. The work list is taken
 * in order, and a timer thread scans the delayed list at a fixed interval and moves due items
 * across. Producers append pool-allocated entries that point at CloudWork items, so one item may
 * be queued more than once. The worker frees each entry and runs the item's callback with no lock
 * held. Each list has its own semaphore lock, and code that holds both takes the delayed lock
 * first. A shared stop flag ends the service.
 */
#include "corvane/core/work_queue.h"

#include <atomic>
#include <cstring>

#include "corvane/core/cloud_instance.h"
#include "corvane/core/cloud_log.h"

namespace {

// The stop flags are written by the destroying thread and polled by the others.
uint32_t loadFlag(uint32_t& flag) { return std::atomic_ref<uint32_t>(flag).load(); }
void storeFlag(uint32_t& flag, uint32_t value) { std::atomic_ref<uint32_t>(flag).store(value); }

bool stopping(VC_WorkQueue* queue) { return loadFlag(queue->stop) != 0; }

void listInit(VC_ListEntry* head) {
    head->next = head;
    head->prev = head;
    head->work = nullptr;
}

bool listEmpty(const VC_ListEntry* head) { return head->next == head; }

// Inserts before the head, that is, at the tail, so taking head->next runs items first in, first
// out.
void listAppend(VC_ListEntry* head, VC_ListEntry* entry) {
    entry->prev = head->prev;
    entry->next = head;
    head->prev->next = entry;
    head->prev = entry;
}

// Leaves the entry pointing at itself, so it keeps no link to its former neighbours.
void listUnlink(VC_ListEntry* entry) {
    entry->prev->next = entry->next;
    entry->next->prev = entry->prev;
    entry->next = entry->prev = entry;
}

uint32_t listCount(const VC_ListEntry* head) {
    uint32_t n = 0;
    for (const VC_ListEntry* e = head->next; e != head; e = e->next)
        ++n;
    return n;
}

// Producers wait in 500 ms steps so that a stopping queue is noticed.
bool lockUnlessStopping(VC_WorkQueue* queue, VespHandle lock, uint32_t stepMs) {
    for (;;) {
        if (stopping(queue))
            return false;
        if (Vesp_WaitSemaphore(lock, stepMs) == 0) {
            // The flag is read again once the lock is had: a stop that came during the wait gives
            // the lock back and reports failure. A wait that only timed out is retried until it
            // either gets the lock or sees a stop.
            if (!stopping(queue))
                return true;
            Vesp_ReleaseSemaphore(lock);
            return false;
        }
    }
}

// Unlinks every entry of a list onto a private chain headed by chain.
void moveAll(VC_ListEntry* head, VC_ListEntry* chain) {
    while (!listEmpty(head)) {
        VC_ListEntry* e = head->next;
        listUnlink(e);
        listAppend(chain, e);
    }
}

// Gives back the entries of a dropped chain, and each pool-made item once (an item
// can be queued more than once, and items that modules keep are not the pool's).
void dropChain(VC_WorkQueue* queue, VC_ListEntry* chain) {
    // An item is freed only at its first entry on the chain, found by scanning the entries before
    // it. So an item queued on both lists is freed once, and items without poolOwned are left to
    // their owners.
    for (VC_ListEntry* e = chain->next; e != chain; e = e->next) {
        CloudWork* work = e->work;
        if (!work || !work->poolOwned)
            continue;
        bool seen = false;
        for (VC_ListEntry* p = chain->next; p != e; p = p->next)
            if (p->work == work)
                seen = true;
        if (!seen)
            MemPool_Free(queue->pool, work, "VC_DelayedAllWork");
    }
    // Entries are freed only after the first pass, because that pass still reads the work pointer
    // of every earlier entry.
    while (!listEmpty(chain)) {
        VC_ListEntry* e = chain->next;
        listUnlink(e);
        MemPool_Free(queue->pool, e, "VC_DelayedAllWork");
    }
}

void stopTimer(VC_Timer* timer) {
    VC_TimerThread* t = timer->thread;
    // A timer whose thread never started, or was stopped already, has a null thread, so a second
    // call does nothing.
    if (!t)
        return;
    storeFlag(t->stop, 1);
    // Waits with no limit for the thread's end semaphore, which can take up to one full sleep of
    // the timer.
    Vesp_WaitSemaphore(t->endSemaphore, VESP_WAIT_FOREVER);
    Vesp_CloseHandle(t->thread);
    Vesp_CloseHandle(t->endSemaphore);
    Vesp_Free(t);
    timer->thread = nullptr;
}

} // namespace

int VC_CreateTimer(VC_Timer* timer) {
    // Unlike the queue calls, 1 here means the timer runs and 0 means nothing was kept.
    auto* t = static_cast<VC_TimerThread*>(Vesp_Malloc(sizeof(VC_TimerThread)));
    if (!t)
        return 0;
    std::memset(t, 0, sizeof(*t));
    t->timer = timer;
    // Everything the thread touches is in place before it starts.
    if (Vesp_CreateSemaphore(&t->endSemaphore, 0) != 0) {
        Vesp_Free(t);
        return 0;
    }
    if (Vesp_CreateThread(&t->thread, VC_TIMER_THREAD_NAME, 2, vc_timer_thread_func, t, 65536) != 0 || !t->thread) {
        Vesp_CloseHandle(t->endSemaphore);
        Vesp_Free(t);
        return 0;
    }
    timer->thread = t;
    return 1;
}

uint32_t vc_timer_thread_func(void* arg) {
    auto* t = static_cast<VC_TimerThread*>(arg);
    while (!loadFlag(t->stop)) {
        Vesp_Sleep(t->timer->intervalMs * 1000);
        if (loadFlag(t->stop))
            break;
        t->timer->callback(t->timer->argument);
    }
    // This release ends stopTimer's wait. The semaphore starts at 0, so that wait cannot finish
    // before the loop has been left, and the stop flag is read again after each sleep, so a stop
    // that came meanwhile runs no further callback.
    Vesp_ReleaseSemaphore(t->endSemaphore);
    return 0;
}

VC_WorkQueue* VC_CreateWorkQueue(const char* name, int32_t priority, uint32_t stackSize, MemPool pool) {
    auto* queue = static_cast<VC_WorkQueue*>(Vesp_Malloc(sizeof(VC_WorkQueue)));
    if (!queue)
        return nullptr;
    std::memset(queue, 0, sizeof(*queue));
    listInit(&queue->workList);
    listInit(&queue->delayedList);
    // The pool copy is stored before any thread can allocate list entries from it.
    queue->pool = pool;
    if (Vesp_CreateSemaphore(&queue->workLock, 1) != 0)
        queue->workLock = nullptr;
    if (Vesp_CreateSemaphore(&queue->delayedLock, 1) != 0)
        queue->delayedLock = nullptr;
    if (!queue->workLock || !queue->delayedLock) {
        Vesp_CloseHandle(queue->workLock);
        Vesp_CloseHandle(queue->delayedLock);
        Vesp_Free(queue);
        return nullptr;
    }
    queue->timer.intervalMs = VC_TIMER_INTERVAL_MS;
    queue->timer.callback = vc_wq_timer_func;
    queue->timer.argument = queue;
    // The timer starts before the worker; its callback already finds the lists, locks and pool in
    // place.
    bool ok = VC_CreateTimer(&queue->timer) == 1;
    if (ok) {
        storeFlag(queue->stop, 0);
        ok = Vesp_CreateSemaphore(&queue->workerEnd, 0) == 0;
        if (ok) {
            ok = Vesp_CreateThread(&queue->worker, name, priority, vc_worker_thread_func, queue, stackSize) == 0 &&
                 queue->worker;
            if (!ok)
                Vesp_CloseHandle(queue->workerEnd);
        }
        if (!ok) {
            // The timer thread already runs on this record: end it before freeing.
            storeFlag(queue->stop, 1);
            stopTimer(&queue->timer);
        }
    }
    if (!ok) {
        Vesp_CloseHandle(queue->workLock);
        Vesp_CloseHandle(queue->delayedLock);
        Vesp_Free(queue);
        return nullptr;
    }
    return queue;
}

uint32_t vc_worker_thread_func(void* arg) {
    auto* queue = static_cast<VC_WorkQueue*>(arg);
    while (!stopping(queue)) {
        if (Vesp_WaitSemaphore(queue->workLock, 5) != 0)
            continue;
        if (listEmpty(&queue->workList)) {
            Vesp_ReleaseSemaphore(queue->workLock);
            // The idle sleep is taken after the lock is given back, so producers can append in the
            // meantime.
            Vesp_Sleep(10000);
            continue;
        }
        VC_ListEntry* entry = queue->workList.next;
        listUnlink(entry);
        CloudWork* work = entry->work;
        MemPool_Free(queue->pool, entry, "vc_worker_thread_func");
        Vesp_ReleaseSemaphore(queue->workLock);
        // Only the entry was freed; the item is not. The callback runs with no lock held, so it
        // may queue further work on this queue without blocking on workLock.
        if (work && work->callback)
            work->callback(work);
    }
    Vesp_ReleaseSemaphore(queue->workerEnd);
    return 0;
}

// Returns 1 when queued, 0 when stopping or when no entry could be had. The same item queued again
// gets a second entry and records the queue, so VC_FreeWork can later find the pool.
int VC_QueueWork(VC_WorkQueue* queue, CloudWork* work, void* /*unused*/) {
    if (!queue || !work)
        return 0;
    if (!lockUnlessStopping(queue, queue->workLock, 500))
        return 0;
    auto* entry = static_cast<VC_ListEntry*>(MemPool_Malloc(queue->pool, sizeof(VC_ListEntry), "VC_QueueWork"));
    if (!entry) {
        Vesp_ReleaseSemaphore(queue->workLock);
        return 0;
    }
    entry->work = work;
    work->queue = queue;
    listAppend(&queue->workList, entry);
    Vesp_ReleaseSemaphore(queue->workLock);
    return 1;
}

int VC_QueueDelayedWork(VC_WorkQueue* queue, CloudDelayedWork* work, int replace) {
    if (!queue || !work)
        return 0;
    if (!lockUnlessStopping(queue, queue->delayedLock, 500))
        return 0;
    // Replace removes only the first entry found for the item, before the new entry is added with
    // a fresh due tick.
    if (replace) {
        for (VC_ListEntry* e = queue->delayedList.next; e != &queue->delayedList; e = e->next) {
            if (e->work == &work->work) {
                listUnlink(e);
                MemPool_Free(queue->pool, e, "VC_DelayedAllWork");
                break;
            }
        }
    }
    auto* entry = static_cast<VC_ListEntry*>(MemPool_Malloc(queue->pool, sizeof(VC_ListEntry), "VC_QueueDelayedWork"));
    if (!entry) {
        Vesp_ReleaseSemaphore(queue->delayedLock);
        return 0;
    }
    entry->work = &work->work;
    work->work.queue = queue;
    // Example: with Vesp_GetTime at 1000 and delayMs 500 the due tick is 1500, and the first timer
    // scan after the time passes 1500 (not at it) moves the item.
    work->dueTick = Vesp_GetTime() + work->delayMs;
    listAppend(&queue->delayedList, entry);
    Vesp_ReleaseSemaphore(queue->delayedLock);
    return 1;
}

void vc_wq_timer_func(void* arg) {
    auto* queue = static_cast<VC_WorkQueue*>(arg);
    if (!lockUnlessStopping(queue, queue->delayedLock, 5))
        return;
    // Lock order: delayed list, then work list (inside VC_QueueWork).
    VC_ListEntry* e = queue->delayedList.next;
    while (e != &queue->delayedList) {
        VC_ListEntry* next = e->next;
        // Only VC_QueueDelayedWork appends to this list, and it sets entry->work to a
        // CloudDelayedWork's work member.
        auto* delayed = reinterpret_cast<CloudDelayedWork*>(e->work);
        // The next link was saved before any unlink. An item that VC_QueueWork refuses stays
        // listed for the next scan.
        if (delayed->dueTick < Vesp_GetTime() && VC_QueueWork(queue, e->work, nullptr)) {
            listUnlink(e);
            MemPool_Free(queue->pool, e, "vc_wq_timer_func");
        }
        e = next;
    }
    Vesp_ReleaseSemaphore(queue->delayedLock);
}

// Drops every queued item of both lists without stopping the queue. Each list is emptied under its
// own lock, then the chain is freed with no lock held. If the delayed lock cannot be had because
// the queue is stopping, nothing is dropped; if only the work lock cannot, only the delayed items
// go.
void VC_DelayedAllWork(VC_WorkQueue* queue) {
    if (!queue)
        return;
    VC_ListEntry chain;
    listInit(&chain);
    if (!lockUnlessStopping(queue, queue->delayedLock, 5))
        return;
    moveAll(&queue->delayedList, &chain);
    Vesp_ReleaseSemaphore(queue->delayedLock);
    if (lockUnlessStopping(queue, queue->workLock, 5)) {
        moveAll(&queue->workList, &chain);
        Vesp_ReleaseSemaphore(queue->workLock);
    }
    dropChain(queue, &chain);
}

void VC_DestroyWorkQueue(VC_WorkQueue* queue) {
    if (!queue)
        return;
    // The flag goes up first, so producers give up, the timer callback returns early and the
    // worker leaves its loop; the timer is ended before the worker is waited for.
    storeFlag(queue->stop, 1);
    stopTimer(&queue->timer);
    Vesp_WaitSemaphore(queue->workerEnd, VESP_WAIT_FOREVER);
    Vesp_CloseHandle(queue->worker);
    Vesp_CloseHandle(queue->workerEnd);
    // Both service threads have ended: the lists are ours alone.
    VC_ListEntry chain;
    listInit(&chain);
    moveAll(&queue->delayedList, &chain);
    moveAll(&queue->workList, &chain);
    dropChain(queue, &chain);
    Vesp_CloseHandle(queue->workLock);
    Vesp_CloseHandle(queue->delayedLock);
    Vesp_Free(queue);
}

// Takes both locks with no time-out, even while stopping, and removes every entry of the item from
// both lists. The item itself is not freed, and a callback the worker already took still runs.
void VC_CancelWork(VC_WorkQueue* queue, CloudWork* work) {
    if (!queue || !work)
        return;
    // Lock order as the timer's: delayed list, then work list.
    if (Vesp_WaitSemaphore(queue->delayedLock, VESP_WAIT_FOREVER) != 0)
        return;
    if (Vesp_WaitSemaphore(queue->workLock, VESP_WAIT_FOREVER) != 0) {
        Vesp_ReleaseSemaphore(queue->delayedLock);
        return;
    }
    for (VC_ListEntry* head : {&queue->delayedList, &queue->workList}) {
        for (VC_ListEntry* e = head->next; e != head;) {
            VC_ListEntry* next = e->next;
            if (e->work == work) {
                listUnlink(e);
                MemPool_Free(queue->pool, e, "VC_CancelWork");
            }
            e = next;
        }
    }
    Vesp_ReleaseSemaphore(queue->workLock);
    Vesp_ReleaseSemaphore(queue->delayedLock);
}

uint32_t VC_QueuedCount(VC_WorkQueue* queue) {
    // queue must not be null. A failed lock reads as 0, the same as an empty list.
    if (Vesp_WaitSemaphore(queue->workLock, VESP_WAIT_FOREVER) != 0)
        return 0;
    uint32_t n = listCount(&queue->workList);
    Vesp_ReleaseSemaphore(queue->workLock);
    return n;
}

uint32_t VC_DelayedCount(VC_WorkQueue* queue) {
    if (Vesp_WaitSemaphore(queue->delayedLock, VESP_WAIT_FOREVER) != 0)
        return 0;
    uint32_t n = listCount(&queue->delayedList);
    Vesp_ReleaseSemaphore(queue->delayedLock);
    return n;
}

void VC_FreeWork(CloudWork* work) {
    // Only a pool-made item that has been queued is freed, since its queue is what gives the pool.
    if (!work || !work->queue || !work->poolOwned)
        return;
    MemPool_Free(work->queue->pool, work, "work");
}

// Returns 0 when queued and 1 on failure; an item that could not be queued is freed again.
int CreateWork(CloudInstance* instance, VC_WorkQueue* queue, void* data, CloudWorkFn fn, void* /*unused*/) {
    if (!queue)
        return 1;
    auto* work = static_cast<CloudWork*>(MemPool_Malloc(queue->pool, sizeof(CloudWork), "work"));
    if (!work) {
        Cloud_Log(instance, CLOUD_LOG_ERROR, "%s()-->Error! Create work err\n", "CreateWork");
        return 1;
    }
    std::memset(work, 0, sizeof(*work));
    work->callback = fn;
    work->data = data;
    work->poolOwned = 1;
    if (!VC_QueueWork(queue, work, nullptr)) {
        MemPool_Free(queue->pool, work, "work");
        return 1;
    }
    return 0;
}

int CreateDelayWork(CloudInstance* instance, VC_WorkQueue* queue, void* data, CloudWorkFn fn, uint32_t delayMs,
                    int replace) {
    if (!queue)
        return 1;
    auto* work = static_cast<CloudDelayedWork*>(MemPool_Malloc(queue->pool, sizeof(CloudDelayedWork), "delaywork"));
    if (!work) {
        Cloud_Log(instance, CLOUD_LOG_ERROR, "%s()-->Error! Create delay work err\n", "CreateDelayWork");
        return 1;
    }
    std::memset(work, 0, sizeof(*work));
    work->work.callback = fn;
    work->work.data = data;
    work->work.poolOwned = 1;
    // The item carries the instance's responseWaitSequence as it stands now, or 0 without an
    // instance.
    work->work.sequence = instance ? instance->responseWaitSequence : 0;
    work->delayMs = delayMs;
    if (!VC_QueueDelayedWork(queue, work, replace)) {
        MemPool_Free(queue->pool, work, "delaywork");
        return 1;
    }
    return 0;
}
