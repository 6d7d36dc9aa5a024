/*
 * Checks the platform clock: the millisecond counter advances across a 20 ms sleep, its low 32
 * bits agree with the 32-bit tick, and tick comparisons stay right when the 32-bit counter wraps.
 */
#include "platform/clock.h"

#include <gtest/gtest.h>

#include <thread>

TEST(Clock, MonotonicMillisecondsAdvance) {
    uint64_t a = platform::monotonicMs();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    uint64_t b = platform::monotonicMs();
    EXPECT_GE(b - a, 19u);
    EXPECT_LT(b - a, 5000u);
    // The subtraction is done in 32 bits, so only a result of 0 or 1 passes.
    EXPECT_EQ(static_cast<uint32_t>(platform::monotonicMs()) - platform::tick32() <= 1u, true);
}

struct TickCase {
    uint32_t now, deadline;
    bool reached;
    uint32_t since;
};

TEST(Clock, TickComparisonSurvivesWrap) {
    // The expected since is now minus deadline modulo 2^32, as in 5 - 0xFFFFFFF0 = 21; a lead of
    // 0x7FFFFFFF still counts as reached, while 0xFFFFFFEB does not.
    const TickCase cases[] = {
        {1000, 1000, true, 0},
        {999, 1000, false, 0xFFFFFFFF},
        {1001, 1000, true, 1},
        // The deadline lies before the wrap, now after it.
        {5, 0xFFFFFFF0u, true, 21},
        // Now lies before the wrap, the deadline after it.
        {0xFFFFFFF0u, 5, false, 0xFFFFFFEBu},
        {0x7FFFFFFFu, 0, true, 0x7FFFFFFFu},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.now << " vs " << c.deadline);
        EXPECT_EQ(platform::tickReached(c.now, c.deadline), c.reached);
        EXPECT_EQ(platform::ticksSince(c.now, c.deadline), c.since);
    }
}
