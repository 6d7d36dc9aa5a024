#include <QCoreApplication>

#include <gtest/gtest.h>

#include "support/own_x_server.h"

// The host's windows go to an X server of their own: on the shared display its
// window would take the keyboard focus, and with it the cursor lock, from the
// player's tests running beside it.
int main(int argc, char** argv) {
    testsupport::OwnXServer xserver;
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
