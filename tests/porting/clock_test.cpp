// Its own program: the first call of the clock in the process must read 0.
#include "vesp.h"

#include <gtest/gtest.h>

TEST(VespClock, StartsAtZeroAndNeverGoesBack) {
    EXPECT_EQ(Vesp_GetTime(), 0);
    int64_t previous = Vesp_GetTime();
    for (int i = 0; i < 1000; ++i) {
        const int64_t now = Vesp_GetTime();
        ASSERT_GE(now, previous);
        previous = now;
    }
    Vesp_Sleep(20000);
    EXPECT_GE(Vesp_GetTime() - previous, 20);
}
