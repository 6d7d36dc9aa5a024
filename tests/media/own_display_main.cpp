#include <gtest/gtest.h>

#include "support/own_x_server.h"

// These tests read back the pixels of their windows. On the display the suite shares,
// a window of a test running beside them can lie on top and give those pixels its own
// colours, so they show their windows on an X server of their own.
int main(int argc, char** argv) {
    testsupport::OwnXServer xserver;
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
