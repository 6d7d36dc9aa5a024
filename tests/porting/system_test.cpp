/*
 * Checks the porting layer's system calls against real time and threads. Vesp_Sleep takes
 * microseconds and cuts them to whole milliseconds. Memory comes from the heap, a thread runs its
 * entry and is joined when its handle is closed, and a semaphore counts at most one. Vesp_Print
 * writes nothing until its levels are raised, and it cuts long text.
 */
#include "recording_log.h"
#include "vesp.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>

namespace {

using Clock = std::chrono::steady_clock;

// Whole milliseconds elapsed on the steady clock since start.
long long msSince(Clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

TEST(VespSleep, CutsMicrosecondsDownToWholeMilliseconds) {
    // 999 µs is 0 ms: 200 such sleeps together stay below the 200 ms that
    // sleeping even 1 ms each would take at the least.
    auto start = Clock::now();
    for (int i = 0; i < 200; ++i)
        Vesp_Sleep(999);
    // At least 1 ms per call would make 200 calls take 200 ms or more, so staying under that
    // proves each 999 µs became 0 ms.
    EXPECT_LT(msSince(start), 200);

    start = Clock::now();
    // 30000 µs is 30 ms, the least the elapsed time may show.
    Vesp_Sleep(30000);
    EXPECT_GE(msSince(start), 30);
}

// The first and last bytes of the 4096-byte block are written to show the whole block is usable;
// freeing null is accepted.
TEST(VespMemory, BlocksComeFromTheHeap) {
    auto* block = static_cast<unsigned char*>(Vesp_Malloc(4096));
    ASSERT_NE(block, nullptr);
    block[0] = 1;
    block[4095] = 2;
    Vesp_Free(block);
    Vesp_Free(nullptr);
}

// State shared between a test and its thread: ran counts runs of the entry atomically, and done is
// the semaphore the thread releases.
struct ThreadProbe {
    std::atomic<int> ran{0};
    VespHandle done = nullptr;
};

unsigned threadEntry(void* argument) {
    auto* probe = static_cast<ThreadProbe*>(argument);
    probe->ran.fetch_add(1);
    Vesp_ReleaseSemaphore(probe->done);
    return 7;
}

TEST(VespThread, RunsTheEntryWithItsArgumentAndIgnoresNamePriorityAndStack) {
    ThreadProbe probe;
    ASSERT_EQ(Vesp_CreateSemaphore(&probe.done, 0), 0);
    VespHandle thread = nullptr;
    // The name, priority 2 and 65536-byte stack are passed, but only the entry and argument take
    // effect.
    EXPECT_EQ(Vesp_CreateThread(&thread, "cor_vane", 2, threadEntry, &probe, 65536), 0);
    ASSERT_NE(thread, nullptr);
    // The wait is bounded by 5 s so that a thread that never runs fails the test instead of
    // hanging it.
    EXPECT_EQ(Vesp_WaitSemaphore(probe.done, 5000), 0);
    EXPECT_EQ(probe.ran.load(), 1);
    EXPECT_EQ(Vesp_CloseHandle(thread), 0);
    Vesp_CloseHandle(probe.done);
}

// Releases the end semaphore, then keeps going a little, as a thread's last steps do.
unsigned lingeringEntry(void* argument) {
    auto* probe = static_cast<ThreadProbe*>(argument);
    Vesp_ReleaseSemaphore(probe->done);
    // The 50 ms sleep after the signal means a close that did not wait for the thread would still
    // see ran at 0.
    Vesp_Sleep(50000);
    probe->ran.fetch_add(1);
    return 0;
}

TEST(VespThread, ClosingTheHandleWaitsForTheThreadToEnd) {
    ThreadProbe probe;
    ASSERT_EQ(Vesp_CreateSemaphore(&probe.done, 0), 0);
    VespHandle thread = nullptr;
    ASSERT_EQ(Vesp_CreateThread(&thread, "t", 2, lingeringEntry, &probe, 0), 0);
    ASSERT_EQ(Vesp_WaitSemaphore(probe.done, VESP_WAIT_FOREVER), 0);
    EXPECT_EQ(Vesp_CloseHandle(thread), 0);
    // The thread has run to its end, not merely past its signal.
    EXPECT_EQ(probe.ran.load(), 1);
    Vesp_CloseHandle(probe.done);
}

TEST(VespThread, WithoutAnEntryReportsSuccessWithANullHandle) {
    // The handle is preset to a non-null value to show that the call overwrites it with null.
    VespHandle thread = reinterpret_cast<VespHandle>(0x1);
    EXPECT_EQ(Vesp_CreateThread(&thread, "x", 2, nullptr, nullptr, 0), 0);
    EXPECT_EQ(thread, nullptr);
    EXPECT_EQ(Vesp_CloseHandle(nullptr), 0);
}

TEST(VespSemaphore, CountsAtMostOne) {
    VespHandle s = nullptr;
    ASSERT_EQ(Vesp_CreateSemaphore(&s, 0), 0);
    // Starting at 0, a 20 ms wait times out.
    EXPECT_EQ(Vesp_WaitSemaphore(s, 20), VESP_TIMEOUT);
    Vesp_ReleaseSemaphore(s);
    // Two releases leave a single count: one wait succeeds, and the next one times out.
    Vesp_ReleaseSemaphore(s); // beyond the maximum: lost
    EXPECT_EQ(Vesp_WaitSemaphore(s, 0), 0);
    EXPECT_EQ(Vesp_WaitSemaphore(s, 20), VESP_TIMEOUT);
    Vesp_CloseHandle(s);

    ASSERT_EQ(Vesp_CreateSemaphore(&s, 1), 0);
    EXPECT_EQ(Vesp_WaitSemaphore(s, 0), 0);
    Vesp_CloseHandle(s);

    s = reinterpret_cast<VespHandle>(0x1);
    // An initial count of 2 is above the maximum of one, so creation fails with 1 and nulls the
    // handle.
    EXPECT_EQ(Vesp_CreateSemaphore(&s, 2), 1);
    EXPECT_EQ(s, nullptr);
}

TEST(VespSemaphore, NullHandleAndNonSemaphoreHandle) {
    // A null handle fails a wait at once, with no 10 s delay, while a release on it still returns
    // 0.
    EXPECT_EQ(Vesp_WaitSemaphore(nullptr, 10000), 1);
    EXPECT_EQ(Vesp_ReleaseSemaphore(nullptr), 0);

    ThreadProbe probe;
    Vesp_CreateSemaphore(&probe.done, 0);
    VespHandle thread = nullptr;
    Vesp_CreateThread(&thread, "t", 2, threadEntry, &probe, 0);
    ASSERT_EQ(Vesp_WaitSemaphore(probe.done, 5000), 0);
    // A thread handle is no semaphore, so waiting on it runs out its 10 ms and returns
    // VESP_TIMEOUT.
    EXPECT_EQ(Vesp_WaitSemaphore(thread, 10), VESP_TIMEOUT); // not a semaphore: a failed wait
    Vesp_CloseHandle(thread);
    Vesp_CloseHandle(probe.done);
}

// Releases the semaphore passed as its argument after 30 ms.
unsigned releaseLater(void* argument) {
    Vesp_Sleep(30000);
    Vesp_ReleaseSemaphore(argument);
    return 0;
}

TEST(VespSemaphore, AReleaseFromAnotherThreadEndsTheWait) {
    VespHandle s = nullptr;
    Vesp_CreateSemaphore(&s, 0);
    VespHandle thread = nullptr;
    Vesp_CreateThread(&thread, "t", 2, releaseLater, s, 0);
    // UINT32_MAX as the wait still ends with 0 once the other thread releases the semaphore.
    EXPECT_EQ(Vesp_WaitSemaphore(s, UINT32_MAX), 0);
    Vesp_CloseHandle(thread);
    Vesp_CloseHandle(s);
}

TEST(VespPrint, SilentWhileTheReportLevelIsNine) {
    RecordingLog log;
    Vesp_Print("(%d) Corvane1.4: %s", 5, "hello\n");
    // At the default report level of 9, nothing reaches the log.
    EXPECT_TRUE(log.all().empty());
}

TEST(VespPrint, WritesAtTheLogLevelOnceReportingIsOn) {
    RecordingLog log;
    // After setLevels(1, 2), the line is recorded at level 1 with its printf-style text expanded.
    vesp::setLevels(1, 2);
    Vesp_Print("(%d) Corvane1.4: %s", 5, "hello\n");
    const auto lines = log.all();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].first, 1);
    EXPECT_EQ(lines[0].second, "(5) Corvane1.4: hello\n");
}

TEST(VespPrint, CutsTheTextAt65535Bytes) {
    RecordingLog log;
    vesp::setLevels(0, 2);
    const std::string longText(70000, 'x');
    Vesp_Print("%s", longText.c_str());
    const auto lines = log.all();
    ASSERT_EQ(lines.size(), 1u);
    // 70000 bytes of text come out as 65535 bytes in one line.
    EXPECT_EQ(lines[0].second.size(), 65535u);
}

} // namespace
