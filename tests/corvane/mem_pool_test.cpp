/*
 * Exercises the size-class memory pool set up the way the instance sets it up: the fixture adds
 * every entry of the instance's class table to a pool of the instance's capacity and builds it.
 * The tests then check which class each request size maps to, that a full class returns null
 * instead of borrowing from a larger class, how the per-class cursor wraps to reach freed blocks,
 * and payload alignment and spacing under concurrent use. Two tests without the fixture cover a
 * pool with no classes, which serves from the heap, and table overflow and a failed build.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <set>
#include <thread>
#include <vector>

#include "corvane/core/mem_pool.h"
#include "corvane/core/work_queue.h"
#include "porting_probe.h"

namespace {

// The instance's pool: capacity 8, the seven classes, built.
class InstancePool : public testing::Test {
protected:
    // Classes must all be added before MemPool_Build; an ASSERT stops setup at the first add that
    // returns 0.
    void SetUp() override {
        pool = MemPool_Create(CLOUD_POOL_CAPACITY);
        for (const auto& c : CLOUD_POOL_CLASSES)
            ASSERT_EQ(MemPool_AddClass(&pool, c.payload, c.blocks), 1);
        ASSERT_EQ(MemPool_Build(&pool), 1);
    }
    // Destroy runs first because it works on the pool in place and clears its class table
    // (classCount drops to 0, as shown below); Delete then takes the pool by value.
    void TearDown() override {
        MemPool_Destroy(&pool);
        MemPool_Delete(pool);
    }
    // Takes blocks of one size until Malloc returns null, which empties the single class that size
    // maps to; the caller gets every block back so it can free them.
    std::vector<void*> fill(uint32_t size) {
        std::vector<void*> blocks;
        while (void* p = MemPool_Malloc(pool, size, "test"))
            blocks.push_back(p);
        return blocks;
    }
    MemPool pool{};
};

// Each class takes sizes up to its payload inclusive: 32 maps to class 0 and 33 to class 1, 1024
// to class 2 and 1025 to class 3. Size 0 still goes to class 0. 34304 is largestPayload, so 34305
// and 0xFFFFFFFF have no class (-1) and Malloc returns null rather than falling back to the heap.
TEST_F(InstancePool, TakesTheFirstClassThatFitsAtTheBoundaries) {
    EXPECT_EQ(pool.classCount, 7u);
    EXPECT_EQ(pool.largestPayload, 34304u);
    const struct {
        uint32_t size;
        int cls;
    } cases[] = {{0, 0},    {32, 0},     {33, 1},     {64, 1},    {65, 2},     {1024, 2},       {1025, 3},
                 {5120, 4}, {0x4200, 5}, {0x4201, 6}, {34304, 6}, {34305, -1}, {0xFFFFFFFF, -1}};
    for (const auto& c : cases) {
        EXPECT_EQ(MemPool_ClassFor(pool, c.size), c.cls) << c.size;
        void* p = MemPool_Malloc(pool, c.size, "test");
        EXPECT_EQ(p != nullptr, c.cls >= 0) << c.size;
        if (p) {
            // The second byte of the header in front of the payload records the class the block
            // came from.
            EXPECT_EQ(static_cast<uint8_t*>(p)[-static_cast<int>(MEMPOOL_BLOCK_HEADER) + 1], c.cls);
            MemPool_Free(pool, p, "test");
        }
    }
}

// On a 64-bit build the list entry and work item fit class 0 (up to 32 bytes), and the delayed
// work item fits class 1.
TEST_F(InstancePool, QueueRecordsLandInTheSmallClassesOn64Bit) {
    EXPECT_EQ(MemPool_ClassFor(pool, sizeof(VC_ListEntry)), 0);
    EXPECT_EQ(MemPool_ClassFor(pool, sizeof(CloudWork)), 0);
    EXPECT_EQ(MemPool_ClassFor(pool, sizeof(CloudDelayedWork)), 1);
}

TEST_F(InstancePool, AFullClassGivesNullAndDoesNotSpillIntoTheNext) {
    // Class 0 holds 128 blocks, and every pointer returned is distinct.
    auto blocks = fill(16);
    EXPECT_EQ(blocks.size(), 128u);
    EXPECT_EQ(std::set<void*>(blocks.begin(), blocks.end()).size(), 128u);
    EXPECT_EQ(MemPool_Malloc(pool, 16, "test"), nullptr);
    // Class 1 still has room for its own sizes.
    void* bigger = MemPool_Malloc(pool, 40, "test");
    EXPECT_NE(bigger, nullptr);
    MemPool_Free(pool, bigger, "test");
    for (void* p : blocks)
        MemPool_Free(pool, p, "test");
}

// Allocation searches a class from its cursor onward; when nothing is free from there to the end,
// a second pass starts again from block 0.
TEST_F(InstancePool, SecondPassFindsBlocksBehindTheCursor) {
    auto blocks = fill(32);
    ASSERT_EQ(blocks.size(), 128u);
    // Put the cursor at 50 with the class full again.
    MemPool_Free(pool, blocks[49], "test");
    ASSERT_EQ(MemPool_Malloc(pool, 32, "test"), blocks[49]);
    // Taking block 49 leaves the cursor one past it, at 50.
    ASSERT_EQ(pool.classes[0].cursor, 50u);
    for (int i = 0; i < 10; ++i)
        MemPool_Free(pool, blocks[i], "test");
    // Blocks 0 to 9 lie behind the cursor, and everything from 50 on is taken, so the second pass
    // returns block 0 and then block 1, in order.
    EXPECT_EQ(MemPool_Malloc(pool, 32, "test"), blocks[0]);
    EXPECT_EQ(MemPool_Malloc(pool, 32, "test"), blocks[1]);
    for (size_t i = 2; i < blocks.size(); ++i)
        MemPool_Free(pool, blocks[i], "test");
    MemPool_Free(pool, blocks[0], "test");
    MemPool_Free(pool, blocks[1], "test");
}

// 0x8600 is 34304, the largest payload. Two blocks from the same class must start at least the
// request size apart, and each must take a full-size write.
TEST_F(InstancePool, PayloadsAreAlignedForPointerRecordsAndDoNotOverlap) {
    for (uint32_t size : {32u, 64u, 1024u, 2048u, 5120u, 0x4200u, 0x8600u}) {
        void* a = MemPool_Malloc(pool, size, "test");
        void* b = MemPool_Malloc(pool, size, "test");
        ASSERT_TRUE(a && b);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(a) % alignof(std::max_align_t), 0u);
        EXPECT_GE(static_cast<uint8_t*>(b) - static_cast<uint8_t*>(a), static_cast<ptrdiff_t>(size));
        std::memset(a, 0xA5, size);
        std::memset(b, 0x5A, size);
        MemPool_Free(pool, a, "test");
        MemPool_Free(pool, b, "test");
    }
}

// Four threads each take a 24-byte block 5000 times, stamp it with their own number, yield, and
// read the stamp back. If one block went to two threads at once, a thread would read the other's
// number. A null (the class briefly empty) is skipped.
TEST_F(InstancePool, ThreadsNeverShareABlock) {
    std::atomic<int> clashes{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 5000; ++i) {
                auto* p = static_cast<uint32_t*>(MemPool_Malloc(pool, 24, "test"));
                if (!p)
                    continue;
                *p = static_cast<uint32_t>(t);
                std::this_thread::yield();
                if (*p != static_cast<uint32_t>(t))
                    ++clashes;
                MemPool_Free(pool, p, "test");
            }
        });
    }
    for (auto& th : threads)
        th.join();
    EXPECT_EQ(clashes.load(), 0);
}

// A pool with no classes serves any size from the heap, even sizes far above the largest class
// payload.
TEST(MemPool, WithoutClassesItIsTheHeap) {
    MemPool pool = MemPool_Create(4);
    void* p = MemPool_Malloc(pool, 100000, "socket");
    ASSERT_NE(p, nullptr);
    std::memset(p, 1, 100000);
    MemPool_Free(pool, p, "socket");
    MemPool_Delete(pool);
}

// With capacity 2 a third AddClass returns 0 and the count stays at 2. Letting one allocation
// succeed and failing the next makes the build fail on its second block area. The pool then stays
// unbuilt and serves nothing.
TEST(MemPool, TableCapacityAndBuildFailures) {
    MemPool pool = MemPool_Create(2);
    EXPECT_EQ(MemPool_AddClass(&pool, 32, 4), 1);
    EXPECT_EQ(MemPool_AddClass(&pool, 64, 4), 1);
    EXPECT_EQ(MemPool_AddClass(&pool, 128, 4), 0);
    EXPECT_EQ(pool.classCount, 2u);
    // The second block area cannot be had: the pool is not built and serves nothing.
    probe::failMallocAfter(1);
    EXPECT_EQ(MemPool_Build(&pool), 0);
    probe::failMallocAfter(-1);
    EXPECT_EQ(pool.built, 0u);
    EXPECT_EQ(MemPool_Malloc(pool, 16, "test"), nullptr);
    MemPool_Destroy(&pool);
    EXPECT_EQ(pool.classCount, 0u);
    MemPool_Delete(pool);
}

} // namespace
