#include <QApplication>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "support/own_x_server.h"

// The dpi is fixed before the application object exists, as a process learns it once.
int main(int argc, char** argv) {
    setenv("QT_FONT_DPI", std::to_string(LAUNCHER_TEST_DPI).c_str(), 1);
    testsupport::OwnXServer xserver;
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
