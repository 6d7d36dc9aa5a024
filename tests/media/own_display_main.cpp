#include <gtest/gtest.h>

#include "support/own_x_server.h"

// These tests read back the pixels of their windows. On the display the suite shares,
// a window of a test running beside them can lie on top and give those pixels its own
// colours, so they show their windows on an X server of their own.
// The server is left to end with the process: threads of the player's library still
// hold connections to it while the process exits, and Xlib ends a process whose
// server went away under it with a failure.
int main(int argc, char** argv) {
    static auto* xserver = new testsupport::OwnXServer;
    (void)xserver;
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
