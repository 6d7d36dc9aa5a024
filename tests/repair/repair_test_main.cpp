/*
 * Runs the repair tool's tests under a private X server, with Qt and tool resources loaded.
 */
#include "tollis_resources.h"

#include <QApplication>

#include <gtest/gtest.h>

#include "support/own_x_server.h"

int main(int argc, char** argv) {
    testsupport::OwnXServer xserver;
    QApplication app(argc, argv);
    tollis::initTollisResources();
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
