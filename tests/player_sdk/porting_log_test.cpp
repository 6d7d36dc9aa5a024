// The porting layer's prints in the player's log file. A program of its own: the
// file a process writes stays the same for the rest of the process.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

#include "NimboPlayerSDK.h"
#include "library_object.h"
#include "process_log.h"
#include "support/files.h"
#include "support/temp_dir.h"
#include "vesp.h"

using nimbo::sdk::library;

namespace {

using exportstest::logDir;
using exportstest::logText;

bool hasLine(const std::string& text, const std::string& levelWord, const std::string& message) {
    const std::regex line("\\[[^\\]]+\\] \\[" + levelWord + "\\] \\[" + std::to_string(gettid()) + "\\] " + message +
                          "\n");
    return std::regex_search(text, line);
}

TEST(PortingLog, PrintsGoToThePlayersLogAtTheLogLevelAndNotAtReportLevelNine) {
    struct Case {
        int logLevel, reportLevel;
        const char* levelWord; // null: nothing written
    };
    const Case cases[] = {
        {1, 5, "Debug"},
        {3, 0, "Warn "},
        {0, 8, "Trace"},
        {2, 9, nullptr},
        {0, 9, nullptr},
        // Above the logger's levels the log is off; the print neither throws nor writes.
        {7, 5, nullptr},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(setLogLevel(c.logLevel, c.reportLevel, logDir()), 0);
        Vesp_Print("porting print %d/%d", c.logLevel, c.reportLevel);
    }
    const std::string text = logText();
    for (const Case& c : cases) {
        const std::string message = "porting print " + std::to_string(c.logLevel) + "/" + std::to_string(c.reportLevel);
        if (c.levelWord)
            EXPECT_TRUE(hasLine(text, c.levelWord, message)) << message << "\n" << text;
        else
            EXPECT_EQ(text.find(message), std::string::npos) << message;
    }
}

TEST(PortingLog, TheLayersOwnLinesKeepTheirLevelsWhateverTheReportLevel) {
    ASSERT_EQ(setLogLevel(0, 9, logDir()), 0);
    Vesp_HideMouse();
    TDCursorDebugPrint("cursor debug %s", "text");
    EXPECT_EQ(Vesp_SetVolume(101), 1);
    const std::string text = logText();
    EXPECT_TRUE(hasLine(text, "Trace", "Vesp_HideMouse!!!!!!!!!!!!!!!!")) << text;
    EXPECT_TRUE(hasLine(text, "Trace", "cursor debug text")) << text;
    EXPECT_TRUE(hasLine(text, "Debug", "\\[软终端\\] Vesp_SetVolume--设置音量:101")) << text;
}

} // namespace
