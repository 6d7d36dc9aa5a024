/*
 * Tests the small utilities: how ByteStream grows, when Work copies its payload, how WorkQueue
 * orders and clears its items and which thread runs them, and how Thread starts, stops, restarts
 * and reports a stop that timed out. Sleeper ignores the stop request and polls a flag, whereas
 * Waiter blocks on the stop event, so the two show a stop that times out and one that succeeds.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "cpplib/byte_stream.h"
#include "cpplib/logger.h"
#include "cpplib/thread.h"
#include "cpplib/work_queue.h"

using namespace std::chrono_literals;

namespace {

// The new capacity is the larger of the need and the current capacity plus the larger of 1024 and
// a sixteenth. For example, 100000 grows by 6250 to 106250, and 2048 grows by 1024 to 3072.
TEST(ByteStream, GrowsByTheLargestOfNeedAKilobyteAndASixteenth) {
    struct Case {
        size_t start, need, expected;
    } cases[] = {{0, 10, 1024}, {100000, 100001, 106250}, {0, 5000, 5000}, {2048, 2049, 3072}};
    for (const auto& c : cases) {
        cpplib::ByteStream s(c.start);
        s.reserve(c.need);
        EXPECT_EQ(s.capacity(), c.expected) << c.start << " -> " << c.need;
    }
}

TEST(ByteStream, KeepsTheUsedBytesWhenItGrows) {
    cpplib::ByteStream s(4);
    s.append("abcd", 4);
    // The second append has to grow the stream, and the first four bytes must survive the move.
    s.append("efgh", 4);
    ASSERT_EQ(s.size(), 8u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(s.data()), 8), "abcdefgh");
}

TEST(Work, CopiesItsPayloadOnlyWhenGivenDataAndLength) {
    const char bytes[] = "xyz";
    // A zero length or a null pointer each leave the payload empty.
    EXPECT_EQ(cpplib::Work(bytes, 0).payload.size(), 0u);
    EXPECT_EQ(cpplib::Work(nullptr, 3).payload.size(), 0u);
    cpplib::Work w(bytes, 3);
    ASSERT_EQ(w.payload.size(), 3u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(w.payload.data()), 3), "xyz");
}

struct Recorded {
    static std::mutex lock;
    static std::vector<int> order;
    static std::vector<int> threads;
};
std::mutex Recorded::lock;
std::vector<int> Recorded::order;
std::vector<int> Recorded::threads;

// Deletes the item after recording it, so the posted items are owned by the handler.
void record(cpplib::Work* work) {
    std::lock_guard guard(Recorded::lock);
    Recorded::order.push_back(static_cast<int>(reinterpret_cast<intptr_t>(work->userData)));
    Recorded::threads.push_back(static_cast<int>(gettid()));
    delete work;
}

TEST(WorkQueue, RunsItemsInPostingOrderOnItsOwnThreadNamedNoname) {
    Recorded::order.clear();
    Recorded::threads.clear();
    // The test expects name() to report "<noname>" even though a name is passed here.
    cpplib::WorkQueue queue("<work_queue>");
    queue.setDefaultHandler(record);
    ASSERT_TRUE(queue.start());
    EXPECT_EQ(queue.name(), "<noname>");
    char name[16] = {};
    for (int i = 0; i < 50; ++i) {
        auto* w = new cpplib::Work;
        w->userData = reinterpret_cast<void*>(static_cast<intptr_t>(i));
        queue.post(w);
    }
    // Waits up to about 2.5 seconds for the queue to drain before stopping it.
    for (int i = 0; i < 500 && queue.pending(); ++i)
        std::this_thread::sleep_for(5ms);
    ASSERT_TRUE(queue.stop(cpplib::Thread::kWaitForever));
    std::lock_guard guard(Recorded::lock);
    ASSERT_EQ(Recorded::order.size(), 50u);
    for (int i = 0; i < 50; ++i)
        EXPECT_EQ(Recorded::order[i], i);
    // Every item must run on the queue's own thread, never on the test thread.
    for (int tid : Recorded::threads) {
        EXPECT_EQ(tid, queue.id());
        EXPECT_NE(tid, static_cast<int>(gettid()));
    }
    (void)name;
}

TEST(WorkQueue, ClearDeletesQueuedItemsWithoutRunningThem) {
    Recorded::order.clear();
    cpplib::WorkQueue queue;
    queue.setDefaultHandler(record);
    for (int i = 0; i < 3; ++i)
        queue.post(new cpplib::Work); // not started: they wait
    // The queue was never started, so all three posted items are still waiting.
    EXPECT_EQ(queue.pending(), 3u);
    // Removes the waiting items without ever calling the handler.
    queue.clear();
    EXPECT_EQ(queue.pending(), 0u);
    std::lock_guard guard(Recorded::lock);
    EXPECT_TRUE(Recorded::order.empty());
}

class Sleeper : public cpplib::Thread {
public:
    Sleeper(std::atomic<bool>& release, cpplib::apptool::ILogger* log) : Thread("sleeper", log), release_(release) {}
    // Stops the thread while the derived object still exists, so run() never outlives the
    // Sleeper's members.
    ~Sleeper() override { stop(kWaitForever); }

protected:
    // Checks only the release flag and never the stop event, so only release ends it.
    void run() override {
        while (!release_)
            std::this_thread::sleep_for(1ms);
    }

private:
    std::atomic<bool>& release_;
};

class Waiter : public cpplib::Thread {
public:
    Waiter() : Thread("waiter") {}
    ~Waiter() override { stop(kWaitForever); }

protected:
    // Returns as soon as a stop is requested, which lets stop() succeed.
    void run() override { stopEvent().wait(); }
};

// Three rounds on one object confirm that a stopped thread can be started again.
TEST(Thread, StopEndsACooperativeThreadAndAllowsARestart) {
    Waiter t;
    for (int round = 0; round < 3; ++round) {
        ASSERT_TRUE(t.start());
        EXPECT_TRUE(t.running());
        EXPECT_NE(t.id(), 0);
        EXPECT_TRUE(t.stop(5000));
        EXPECT_FALSE(t.running());
    }
}

TEST(Thread, AStopThatTimesOutLeavesTheThreadRunningAndSaysSo) {
    std::atomic<bool> release{false};
    cpplib::apptool::Logger log;
    testing::internal::CaptureStdout();
    {
        auto* t = new Sleeper(release, &log);
        ASSERT_TRUE(t->start());
        EXPECT_FALSE(t->stop(0)); // still busy: not killed, reported as not stopped
        EXPECT_TRUE(t->running());
        // Only releasing the flag ends run(); waitEnded then confirms the thread finished on its
        // own.
        release = true;
        ASSERT_TRUE(t->waitEnded(5000)); // it ends by itself once released
        delete t;
    }
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("Start thread: sleeper (id="), std::string::npos);
    EXPECT_NE(out.find("Thread is alive: sleeper"), std::string::npos);
    // A stop that times out is reported in the log, but the thread is not killed.
    EXPECT_EQ(out.find("force kill"), std::string::npos);
}

} // namespace
