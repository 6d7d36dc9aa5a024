#include <QApplication>

#include <gtest/gtest.h>

#include "support/own_x_server.h"

#include <cstdlib>

// One application object for the whole program, at a known dpi unless the run
// asks for another.
int main(int argc, char** argv) {
    setenv("QT_FONT_DPI", "96", 0);
    testsupport::OwnXServer xserver;
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
