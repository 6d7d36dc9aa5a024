#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "player_windows.h"
#include "window_thread.h"

using nimbo::window::WindowThread;

namespace {

struct Handled {
    uint32_t message;
    uintptr_t wParam;
    intptr_t lParam;
    int thread;
};

TEST(WindowThread, HandlesPostedPrivateMessagesInPostingOrderOnItsOwnThread) {
    WindowThread thread;
    std::mutex lock;
    std::vector<Handled> handled;
    const uint32_t messages[] = {1124, 1225, 1625, 1626, 1627};
    for (uint32_t m : messages)
        thread.setMessageHandler(m, [&](uint32_t message, uintptr_t w, intptr_t l) {
            std::lock_guard guard(lock);
            handled.push_back({message, w, l, static_cast<int>(gettid())});
        });
    ASSERT_TRUE(thread.start());

    const int kCount = 1000;
    std::thread poster([&] {
        for (int i = 0; i < kCount; ++i)
            ASSERT_TRUE(thread.post(messages[i % 5], static_cast<uintptr_t>(i), (i << 16) | (i & 0xFFFF)));
    });
    poster.join();
    // A call is queued behind the messages, so when it has run they all have.
    ASSERT_TRUE(thread.call([] {}));

    std::lock_guard guard(lock);
    ASSERT_EQ(handled.size(), static_cast<size_t>(kCount));
    for (int i = 0; i < kCount; ++i) {
        EXPECT_EQ(handled[i].message, messages[i % 5]);
        EXPECT_EQ(handled[i].wParam, static_cast<uintptr_t>(i));
        EXPECT_EQ(handled[i].lParam, (i << 16) | (i & 0xFFFF));
        EXPECT_EQ(handled[i].thread, thread.id());
    }
    EXPECT_NE(thread.id(), static_cast<int>(gettid()));
}

// Timers tick on the window thread until killed; once killTimer has returned the
// procedure neither runs nor runs again, even while a tick was under way.
TEST(WindowThread, TimersTickOnTheWindowThreadUntilKilled) {
    WindowThread thread;
    ASSERT_TRUE(thread.start());
    std::atomic<int> ticks{0}, wrongThread{0}, afterKill{0};
    std::atomic<bool> killed{false};
    thread.setTimer(3, 5, [&] {
        if (static_cast<int>(gettid()) != thread.id())
            ++wrongThread;
        if (killed)
            ++afterKill;
        ++ticks;
        usleep(2000); // a tick long enough for the kill to meet it running
    });
    while (ticks < 5)
        usleep(1000);
    thread.killTimer(3);
    killed = true;
    int seen = ticks;
    ASSERT_TRUE(thread.call([] {})); // a full turn of the loop after the kill
    usleep(30000);
    EXPECT_EQ(ticks, seen);
    EXPECT_EQ(afterKill, 0);
    EXPECT_EQ(wrongThread, 0);

    // A timer set again under the same id replaces the old procedure.
    std::atomic<int> first{0}, second{0};
    thread.setTimer(7, 1, [&] { ++first; });
    thread.setTimer(7, 1, [&] { ++second; });
    while (second < 3)
        usleep(1000);
    thread.killTimer(7);
    EXPECT_EQ(first, 0);
}

TEST(WindowThread, CallsRunOnTheWindowThreadAndNestedCallsRunAtOnce) {
    WindowThread thread;
    ASSERT_TRUE(thread.start());
    int ranOn = 0;
    bool nested = false;
    ASSERT_TRUE(thread.call([&] {
        ranOn = static_cast<int>(gettid());
        EXPECT_TRUE(thread.onWindowThread());
        EXPECT_TRUE(thread.call([&] { nested = true; }));
    }));
    EXPECT_EQ(ranOn, thread.id());
    EXPECT_TRUE(nested);
    EXPECT_FALSE(thread.onWindowThread());
}

TEST(WindowThread, RefusesWorkOnceStoppedAndStopsQuicklyWhenIdle) {
    WindowThread thread;
    ASSERT_TRUE(thread.start());
    EXPECT_TRUE(thread.stop(WindowThread::kStopTimeoutMs));
    EXPECT_FALSE(thread.post(1225));
    EXPECT_FALSE(thread.call([] { ADD_FAILURE() << "ran after stop"; }));
    // And it starts again, as after a new load of the library.
    ASSERT_TRUE(thread.start());
    EXPECT_TRUE(thread.post(1225));
}

TEST(WindowThread, DoesNotStartWithoutADisplay) {
    std::string saved = getenv("DISPLAY") ? getenv("DISPLAY") : "";
    setenv("DISPLAY", ":9999", 1);
    {
        WindowThread thread;
        EXPECT_FALSE(thread.start());
        EXPECT_FALSE(thread.post(1225));
    }
    setenv("DISPLAY", saved.c_str(), 1);
}

} // namespace
