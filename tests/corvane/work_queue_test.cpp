/*
 * Tests the C work queue together with the memory pool it draws its items and list entries from.
 * The fixture builds a pool from the size classes a test asks for, creates the queue over it, and
 * in TearDown destroys the queue before the pool. freeBlocks checks the pool's state by draining
 * one class and handing every block back, so a short count means something is still held. Each
 * test checks one of these: that callbacks run serially, per-producer order, delayed replacement,
 * that dropped items go back to the pool, refusal once stopped, reporting when the pool runs out,
 * the heap path, and creation failing when allocation fails.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "corvane/core/cloud_instance.h"
#include "corvane/core/mem_pool.h"
#include "corvane/core/work_queue.h"
#include "porting_probe.h"
#include "support/time_bounds.h"

using testsupport::waitUntil;

namespace {

using namespace std::chrono_literals;

class Queue : public testing::Test {
protected:
    void SetUp() override {
        instance.stConfigInfo.reportLevel = 2;
        // freeAndCount expects delayed items to carry this value as their sequence, so
        // CreateDelayWork is expected to copy it from the instance.
        instance.responseWaitSequence = 41;
    }
    // Must run before start(), because the queue is created over whatever the pool holds at that
    // moment.
    void makePool(std::initializer_list<MemPoolClassSize> classes) {
        pool = MemPool_Create(8);
        // MemPool_AddClass and MemPool_Build report success as 1, and the pool is usable only
        // after Build.
        for (const auto& c : classes)
            ASSERT_EQ(MemPool_AddClass(&pool, c.payload, c.blocks), 1);
        ASSERT_EQ(MemPool_Build(&pool), 1);
    }
    void start() {
        queue = VC_CreateWorkQueue("cor_vane", 2, 65536, pool);
        ASSERT_NE(queue, nullptr);
    }
    // The queue goes first because it may still hold pool blocks; the pool is then destroyed and
    // deleted, and only if makePool gave it classes.
    void TearDown() override {
        if (queue)
            VC_DestroyWorkQueue(queue);
        if (pool.classes) {
            MemPool_Destroy(&pool);
            MemPool_Delete(pool);
        }
    }
    // Takes blocks until the pool refuses, then returns them all, so the pool ends as it began.
    // With classes {32,128} and {64,64} the tests expect 128 for size 16 and 8 for size 40 in the
    // {32,16},{64,8} pools, so each count reflects one class.
    uint32_t freeBlocks(uint32_t size) {
        std::vector<void*> taken;
        while (void* p = MemPool_Malloc(pool, size, "test"))
            taken.push_back(p);
        for (void* p : taken)
            MemPool_Free(pool, p, "test");
        return static_cast<uint32_t>(taken.size());
    }

    CloudInstance instance{};
    MemPool pool{};
    VC_WorkQueue* queue = nullptr;
};

// Shared by every job of one test: active and overlaps detect callbacks running at the same time,
// and runs tells the test when all have finished.
struct Recorder {
    std::mutex m;
    std::vector<int> order;
    std::atomic<int> active{0};
    std::atomic<int> overlaps{0};
    std::atomic<int> runs{0};
};

struct Job {
    Recorder* rec;
    int id;
};

// Frees the work item before touching the job. The job lives in the test's vector, not in the
// item, so it stays valid.
void recordJob(CloudWork* work) {
    auto* job = static_cast<Job*>(work->data);
    VC_FreeWork(work);
    // A nonzero previous value means another callback is inside this section right now.
    if (job->rec->active.fetch_add(1) != 0)
        ++job->rec->overlaps;
    // Widens the window in which a concurrent callback would be caught.
    std::this_thread::yield();
    {
        std::lock_guard lock(job->rec->m);
        job->rec->order.push_back(job->id);
    }
    job->rec->active.fetch_sub(1);
    ++job->rec->runs;
}

TEST_F(Queue, ItemsFromTwoThreadsRunOneAtATimeInQueueingOrder) {
    makePool({{32, 128}, {64, 64}});
    start();
    Recorder rec;
    std::vector<Job> jobs;
    for (int i = 0; i < 60; ++i)
        jobs.push_back({&rec, i});
    // Producer 0 queues the even ids and producer 1 the odd ones, so each id's parity identifies
    // its producer.
    auto produce = [&](int first) {
        for (int i = first; i < 60; i += 2)
            ASSERT_EQ(CreateWork(&instance, queue, &jobs[i], recordJob, nullptr), 0);
    };
    std::thread a(produce, 0), b(produce, 1);
    a.join();
    b.join();
    ASSERT_TRUE(waitUntil([&] { return rec.runs.load() == 60; }));
    // Zero overlaps means the queue never ran two callbacks at once.
    EXPECT_EQ(rec.overlaps.load(), 0);
    // Each producer's items keep their order.
    int lastEven = -2, lastOdd = -1;
    // Only per-producer order is checked, because the interleaving between the two threads is not
    // fixed. The starting values -2 and -1 let ids 0 and 1 pass the first comparison.
    for (int id : rec.order) {
        int& last = id % 2 ? lastOdd : lastEven;
        EXPECT_GT(id, last);
        last = id;
    }
    // Every item and entry went back to the pool.
    EXPECT_EQ(freeBlocks(16), 128u);
}

void countRun(CloudWork* work) { ++*static_cast<std::atomic<int>*>(work->data); }

TEST_F(Queue, DelayedItemQueuedTwiceWithReplaceLeavesOne) {
    makePool({{32, 16}, {64, 8}});
    start();
    std::atomic<int> runs{0};
    CloudDelayedWork item{};
    item.work.callback = countRun;
    item.work.data = &runs;
    // Ten minutes, so the item cannot fall due while the test runs.
    item.delayMs = 600000;
    // A last argument of 1 replaces an entry for the same item, so two calls leave a count of 1.
    // With 0, the second call adds a separate entry and the count becomes 2.
    ASSERT_EQ(VC_QueueDelayedWork(queue, &item, 1), 1);
    ASSERT_EQ(VC_QueueDelayedWork(queue, &item, 1), 1);
    EXPECT_EQ(VC_DelayedCount(queue), 1u);
    ASSERT_EQ(VC_QueueDelayedWork(queue, &item, 0), 1);
    EXPECT_EQ(VC_DelayedCount(queue), 2u);
    // Drops both the delayed and the queued entries without running them, as the zero run count
    // shows.
    VC_DelayedAllWork(queue);
    EXPECT_EQ(VC_DelayedCount(queue), 0u);
    EXPECT_EQ(runs.load(), 0);
    // The item is not the pool's: dropping it gave back only the entries.
    EXPECT_EQ(freeBlocks(16), 16u);

    // Replacing a far-off item with a due one runs it once.
    ASSERT_EQ(VC_QueueDelayedWork(queue, &item, 1), 1);
    // Replacing the same item with delay 0 swaps the far-off entry for a due one, so the callback
    // runs exactly once.
    item.delayMs = 0;
    ASSERT_EQ(VC_QueueDelayedWork(queue, &item, 1), 1);
    ASSERT_TRUE(waitUntil([&] { return runs.load() == 1; }));
    // Polled, because the counts may drop only after the callback has returned.
    EXPECT_TRUE(waitUntil([&] { return VC_DelayedCount(queue) == 0 && VC_QueuedCount(queue) == 0; }));
    EXPECT_EQ(runs.load(), 1);
}

void freeAndCount(CloudWork* work) {
    auto* runs = static_cast<std::atomic<int>*>(work->data);
    EXPECT_EQ(work->sequence, 41u);
    VC_FreeWork(work);
    ++*runs;
}

TEST_F(Queue, DelayedWorkCarriesTheWaitSequenceAndFallsDue) {
    makePool({{32, 16}, {64, 8}});
    start();
    std::atomic<int> runs{0};
    // Delays 0 and 20 both fall due, and each callback frees its own item.
    ASSERT_EQ(CreateDelayWork(&instance, queue, &runs, freeAndCount, 0, 0), 0);
    ASSERT_EQ(CreateDelayWork(&instance, queue, &runs, freeAndCount, 20, 0), 0);
    ASSERT_TRUE(waitUntil([&] { return runs.load() == 2; }));
    // All 8 blocks of the 64-byte class are back once both runs have finished.
    EXPECT_EQ(freeBlocks(40), 8u);
}

// A handshake between the test thread and the callback: entered tells the test the callback is
// running, open releases it, and left confirms it no longer touches the gate.
struct Gate {
    std::mutex m;
    std::condition_variable cv;
    bool open = false;
    bool entered = false;
    bool left = false;
};

void waitAtGate(CloudWork* work) {
    auto* gate = static_cast<Gate*>(work->data);
    VC_FreeWork(work);
    std::unique_lock lock(gate->m);
    gate->entered = true;
    gate->cv.notify_all();
    gate->cv.wait(lock, [gate] { return gate->open; });
    // The test owns the gate on its stack: it may only go once the worker is out.
    gate->left = true;
    gate->cv.notify_all();
}

void neverRuns(CloudWork*) { ADD_FAILURE() << "a dropped item ran"; }

// Holding the first callback inside waitAtGate keeps every later item waiting on the lists, so the
// drop can be counted exactly.
TEST_F(Queue, DroppingAllWorkGivesThePoolMadeItemsBack) {
    makePool({{32, 16}, {64, 8}});
    start();
    Gate gate;
    ASSERT_EQ(CreateWork(&instance, queue, &gate, waitAtGate, nullptr), 0);
    {
        std::unique_lock lock(gate.m);
        ASSERT_TRUE(gate.cv.wait_for(lock, 10s, [&] { return gate.entered; }));
    }
    // The worker is held: these wait on the lists.
    for (int i = 0; i < 5; ++i)
        ASSERT_EQ(CreateWork(&instance, queue, nullptr, neverRuns, nullptr), 0);
    for (int i = 0; i < 3; ++i)
        ASSERT_EQ(CreateDelayWork(&instance, queue, nullptr, neverRuns, 600000, 0), 0);
    // Five immediate items and three delayed ones are waiting while the gate is held.
    EXPECT_EQ(VC_QueuedCount(queue), 5u);
    EXPECT_EQ(VC_DelayedCount(queue), 3u);
    VC_DelayedAllWork(queue);
    EXPECT_EQ(VC_QueuedCount(queue), 0u);
    EXPECT_EQ(VC_DelayedCount(queue), 0u);
    {
        std::lock_guard lock(gate.m);
        gate.open = true;
    }
    gate.cv.notify_all();
    {
        std::unique_lock lock(gate.m);
        // The gate is a local of this test, so the test must not return until the callback has set
        // left.
        ASSERT_TRUE(gate.cv.wait_for(lock, 10s, [&] { return gate.left; }));
    }
    // Polled, because the gated item's blocks may still be in use just after left is set.
    EXPECT_TRUE(waitUntil([&] { return freeBlocks(16) == 16u; }));
    EXPECT_EQ(freeBlocks(40), 8u);
}

TEST_F(Queue, AStoppingQueueRefusesWork) {
    makePool({{32, 16}, {64, 8}});
    start();
    CloudWork work{};
    work.callback = neverRuns;
    CloudDelayedWork delayed{};
    delayed.work.callback = neverRuns;
    // Sets the stop flag directly through an atomic view, because the worker thread may be reading
    // it at the same moment.
    std::atomic_ref<uint32_t>(queue->stop).store(1);
    // The VC_ calls use 1 for success and 0 for refusal, while CreateWork and CreateDelayWork use
    // 0 for success and 1 for error.
    EXPECT_EQ(VC_QueueWork(queue, &work, nullptr), 0);
    EXPECT_EQ(VC_QueueDelayedWork(queue, &delayed, 1), 0);
    EXPECT_EQ(CreateWork(&instance, queue, nullptr, neverRuns, nullptr), 1);
    // The refused CreateWork handed its item back, so no block is missing.
    EXPECT_EQ(freeBlocks(16), 16u);
}

TEST_F(Queue, AnExhaustedPoolFailsCreateWorkWithItsLine) {
    makePool({{32, 1}});
    start();
    probe::clearPrinted();
    // One block: the item takes it and no list entry is left, so the item goes back.
    EXPECT_EQ(CreateWork(&instance, queue, nullptr, neverRuns, nullptr), 1);
    // The single block is free again after the failed call.
    EXPECT_EQ(freeBlocks(16), 1u);
    // Holding the only block makes both create calls fail at their first allocation.
    void* held = MemPool_Malloc(pool, 16, "test");
    EXPECT_EQ(CreateWork(&instance, queue, nullptr, neverRuns, nullptr), 1);
    EXPECT_EQ(CreateDelayWork(&instance, queue, nullptr, neverRuns, 0, 0), 1);
    MemPool_Free(pool, held, "test");
    // Each failure must print its own line, found by substring among everything printed since
    // clearPrinted.
    bool workLine = false, delayLine = false;
    for (const auto& line : probe::printed()) {
        workLine |= line.find("Corvane1.4: CreateWork()-->Error! Create work err\n") != std::string::npos;
        delayLine |= line.find("Corvane1.4: CreateDelayWork()-->Error! Create delay work err\n") != std::string::npos;
    }
    EXPECT_TRUE(workLine);
    EXPECT_TRUE(delayLine);
}

TEST_F(Queue, WithoutPoolClassesEverythingComesFromTheHeapAndIsFreed) {
    // A pool with no classes built, so the queue allocates from the heap.
    pool = MemPool_Create(1);
    start();
    for (int i = 0; i < 4; ++i)
        ASSERT_EQ(CreateDelayWork(&instance, queue, nullptr, neverRuns, 600000, 0), 0);
    // Destroying with items still delayed leaves nothing behind (the leak checker sees it).
}

TEST(QueueCreation, FailsCleanlyWhenMemoryRunsOut) {
    MemPool pool{};
    for (int budget = 0; budget < 2; ++budget) {
        // Makes allocation fail after budget successful calls, so creation is tried with 0 and
        // then 1 allocation allowed.
        probe::failMallocAfter(budget);
        VC_WorkQueue* q = VC_CreateWorkQueue("cor_vane", 2, 65536, pool);
        // Reset before the EXPECT so the test framework's own allocations are not failed.
        probe::failMallocAfter(-1);
        EXPECT_EQ(q, nullptr) << budget;
    }
}

} // namespace
