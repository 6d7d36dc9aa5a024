#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "player_windows.h"
#include "support/time_bounds.h"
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

// A window thread held up by a long task: a bounded call gives up after its bound,
// later ones do not wait at all, and a timer is killed without waiting for the
// thread; once it is free the tasks run in their order and the killed timer never.
TEST(WindowThread, BoundedCallsGiveUpOnAHeldThreadAndTheirTasksRunOnceItIsFree) {
    using namespace std::chrono;
    WindowThread thread;
    ASSERT_TRUE(thread.start());
    std::atomic<int> ticksAfterKill{0};
    std::atomic<bool> killed{false};
    thread.setTimer(5, 1, [&] {
        if (killed)
            ++ticksAfterKill;
    });
    auto release = std::make_shared<std::atomic<bool>>(false);
    auto holding = std::make_shared<std::atomic<bool>>(false);
    struct ReleaseAtEnd {
        std::shared_ptr<std::atomic<bool>> flag;
        ~ReleaseAtEnd() { *flag = true; }
    } releaseAtEnd{release};
    ASSERT_TRUE(thread.postTask([release, holding] {
        *holding = true;
        while (!*release)
            usleep(1000);
    }));
    while (!*holding)
        usleep(1000);

    auto order = std::make_shared<std::vector<int>>();
    auto before = steady_clock::now();
    EXPECT_EQ(thread.callWithin([order] { order->push_back(1); }, milliseconds(50)), WindowThread::Bounded::Pending);
    EXPECT_GE(steady_clock::now() - before, milliseconds(50));
    EXPECT_TRUE(thread.heldUp());
    // Queued behind an overdue task: no wait, however long the bound.
    before = steady_clock::now();
    EXPECT_EQ(thread.callWithin([order] { order->push_back(2); }, seconds(30)), WindowThread::Bounded::Pending);
    thread.killTimer(5);
    killed = true;
    EXPECT_LT(steady_clock::now() - before, testsupport::scaledBound(seconds(1)));

    *release = true;
    ASSERT_TRUE(thread.call([] {}));
    EXPECT_EQ(*order, (std::vector<int>{1, 2}));
    EXPECT_FALSE(thread.heldUp());
    EXPECT_EQ(thread.callWithin([order] { order->push_back(3); }, testsupport::waitBound()),
              WindowThread::Bounded::Ran);
    EXPECT_EQ(order->size(), 3u);
    usleep(20000); // several of the killed timer's periods
    EXPECT_EQ(ticksAfterKill, 0);

    // On the window thread itself a bounded call runs at once; with the thread ended
    // the task is dropped.
    bool nested = false;
    ASSERT_TRUE(thread.call(
        [&] { EXPECT_EQ(thread.callWithin([&] { nested = true; }, milliseconds(0)), WindowThread::Bounded::Ran); }));
    EXPECT_TRUE(nested);
    ASSERT_TRUE(thread.stop(WindowThread::kStopTimeoutMs));
    EXPECT_EQ(thread.callWithin([] { ADD_FAILURE() << "ran after stop"; }, milliseconds(10)),
              WindowThread::Bounded::Dropped);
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
