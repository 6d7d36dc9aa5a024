// The log as the exported functions start it. A program of its own: the file a
// process writes stays the same for the rest of the process, so the first line can
// only be checked where nothing logged before.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

#include "NimboPlayerSDK.h"
#include "library_object.h"
#include "support/files.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;
using nimbo::sdk::library;

namespace {

using testsupport::readFile;

TEST(ExportsLog, TheLogStartsWithTheVersionLineAndTakesDemoLinesOnlyWithTheMagic) {
    testsupport::TempDir dir;
    ASSERT_EQ(setLogLevel(2, 9, dir.path().c_str()), 0);
    EXPECT_EQ(library().logFolder, dir.path().string());
    EXPECT_EQ(Nimbo_writelog("shown", 23130), 0);
    EXPECT_EQ(Nimbo_writelog("hidden", 23131), 0);
    EXPECT_EQ(Nimbo_writelog("hidden too", 0), 0);
    EXPECT_EQ(Nimbo_writelog(nullptr, 23130), 0);
    // Above Fatal: the log is off, and nothing throws.
    ASSERT_EQ(setLogLevel(7, 9, nullptr), 0);
    EXPECT_EQ(Nimbo_writelog("while off", 23130), 0);
    EXPECT_NO_THROW(cpplib::apptool::LogAt(&library().logger, 7, "seven"));
    library().logger.setAsynchronous(false);

    std::string file = library().logger.currentFile();
    std::smatch m;
    ASSERT_TRUE(std::regex_match(file, m, std::regex(dir.path().string() + "/log/(\\d{4})/(\\d{14})\\.log"))) << file;
    std::string stamp =
        "\\[\\d{4}-\\d{2}-\\d{2} \\d{2}:\\d{2}:\\d{2}\\.\\d{3}\\] \\[Info \\] \\[" + std::to_string(gettid()) + "\\] ";
    std::regex expected(stamp + "SDK Version: 1\\.4\\.2\\.1302\n" + stamp + "DEMOLOG =shown\n" + stamp + "DEMOLOG =\n");
    std::string text = readFile(file);
    EXPECT_TRUE(std::regex_match(text, expected)) << text;
}

} // namespace
