/*
 * Tests the logger's file and console output, and the logfile helpers it builds names and lines
 * from. The LoggerFile fixture repeats the library's startup steps in a temporary folder, and
 * content() switches the logger back to synchronous output so everything queued reaches the file
 * before it is read. The tests pin down the file path format, the line format with its level words
 * and indented continuations, level filtering, the message length limit, per-thread ordering under
 * asynchronous writing, pruning of old files, size-based replacement, and filled message
 * templates.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

#include "cpplib/log_file.h"
#include "cpplib/logger.h"
#include "support/files.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;
using cpplib::apptool::Logger;
namespace logfile = cpplib::apptool::logfile;

namespace {

using testsupport::readFile;

// Sorted, so tests can compare positions; directory_iterator gives no order.
std::vector<std::string> namesIn(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(folder))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Takes the year from a file stamp, so it matches the folder the logger picks.
std::string thisYear() { return logfile::fileStamp(logfile::now()).substr(0, 4); }

// The same steps the library takes when the host sets its log folder.
class LoggerFile : public testing::Test {
protected:
    void startAsTheLibraryDoes(int level) {
        log.setFolder(folder());
        log.setFileOutput(true);
        log.setConsoleOutput(false);
        log.setLevel(level);
        log.setAsynchronous(true);
        // Written at Info, so a threshold above 2 drops this line, as the Warn test shows.
        log.log(2, std::string("SDK Version: ") + "1.4.2.1302");
    }
    fs::path folder() const { return dir.path() / "log"; }
    std::string content() {
        // The file name is empty when nothing was ever written; that case reads as an empty
        // string.
        log.setAsynchronous(false); // writes whatever is still queued
        return log.currentFile().empty() ? std::string() : readFile(log.currentFile());
    }
    testsupport::TempDir dir;
    Logger log;
};

TEST_F(LoggerFile, NamesTheFileByYearAndStampAndStartsWithTheVersionLine) {
    startAsTheLibraryDoes(2);
    log.info("hello %d", 42);
    std::string text = content();

    std::string file = log.currentFile();
    std::smatch m;
    // The path is folder/YYYY/YYYYMMDDhhmmss.log, and the year folder must match the first four
    // digits of the stamp.
    ASSERT_TRUE(std::regex_match(file, m, std::regex(folder().string() + "/(\\d{4})/(\\d{14})\\.log")));
    EXPECT_EQ(m[1].str(), thisYear());
    EXPECT_EQ(m[2].str().substr(0, 4), m[1].str());

    // The thread id in each line is the calling thread's, even though the lines are written
    // asynchronously.
    std::string tid = std::to_string(gettid());
    std::string stamp = "\\[\\d{4}-\\d{2}-\\d{2} \\d{2}:\\d{2}:\\d{2}\\.\\d{3}\\] ";
    std::regex expected(stamp + "\\[Info \\] \\[" + tid + "\\] SDK Version: 1\\.4\\.2\\.1302\n" + stamp +
                        "\\[Info \\] \\[" + tid + "\\] hello 42\n");
    EXPECT_TRUE(std::regex_match(text, expected)) << text;
}

TEST_F(LoggerFile, LevelWordsAreFiveCharactersAndContinuationsAreIndented) {
    startAsTheLibraryDoes(0);
    log.trace("t");
    log.debug("d");
    log.warn("w");
    log.error("first\nsecond\nthird");
    log.fatal("f");
    std::string text = content();
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);)
        lines.push_back(l);
    ASSERT_EQ(lines.size(), 8u) << text;
    // The timestamp prefix "[2026-01-02 03:04:05.006] " is 26 characters, so the 7-character level
    // word starts at index 26.
    const char* words[] = {"[Info ]", "[Trace]", "[Debug]", "[Warn ]", "[Error]"};
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(lines[i].substr(26, 7), words[i]) << lines[i];
    // Continuation lines are indented 34 spaces: 26 for the stamp, 7 for the level word and 1
    // separator, which lines them up under the thread id.
    EXPECT_EQ(lines[5], std::string(34, ' ') + "second");
    EXPECT_EQ(lines[6], std::string(34, ' ') + "third");
    EXPECT_EQ(lines[7].substr(26, 7), "[Fatal]");
}

TEST_F(LoggerFile, AThresholdOfWarnDropsTheVersionLineAndInfo) {
    startAsTheLibraryDoes(3);
    log.info("not shown");
    log.warn("shown");
    std::string text = content();
    EXPECT_EQ(text.find("SDK Version"), std::string::npos);
    EXPECT_EQ(text.find("not shown"), std::string::npos);
    EXPECT_NE(text.find("shown"), std::string::npos);
}

// Levels outside 0 to 5 are dropped quietly, and a threshold of 9 silences even fatal.
TEST_F(LoggerFile, LevelsAboveFatalNeverThrowAndWriteNothing) {
    startAsTheLibraryDoes(3);
    EXPECT_NO_THROW(log.log(7, "level seven %d", 1));
    EXPECT_NO_THROW(log.log(-1, "negative"));
    log.setLevel(9); // off
    EXPECT_NO_THROW(log.fatal("fatal while off"));
    EXPECT_NO_THROW(log.log(7, std::string("seven while off")));
    std::string text = content();
    EXPECT_EQ(text.find("level seven"), std::string::npos);
    EXPECT_EQ(text.find("negative"), std::string::npos);
    EXPECT_EQ(text.find("while off"), std::string::npos);
}

// A message one character over kMaxMessage is dropped whole, not cut short, while later messages
// still get through.
TEST_F(LoggerFile, AMessageOfTheLimitIsWrittenAndOneMoreCharacterDropsIt) {
    startAsTheLibraryDoes(2);
    std::string atLimit(Logger::kMaxMessage, 'a');
    std::string overLimit(Logger::kMaxMessage + 1, 'b');
    log.info("%s", atLimit.c_str());
    log.info("%s", overLimit.c_str());
    log.info("after");
    std::string text = content();
    EXPECT_NE(text.find(atLimit + "\n"), std::string::npos);
    EXPECT_EQ(text.find("bbbbbbbbbb"), std::string::npos);
    EXPECT_NE(text.find("after"), std::string::npos);
}

// Four threads write 250 lines each. Lines from different threads may interleave, but each
// thread's lines must appear in the order it wrote them.
TEST_F(LoggerFile, StoppingTheWriterWritesEveryQueuedLineInOrder) {
    startAsTheLibraryDoes(2);
    std::vector<std::thread> writers;
    for (int w = 0; w < 4; ++w)
        writers.emplace_back([this, w] {
            for (int i = 0; i < 250; ++i)
                log.info("writer %d line %d", w, i);
        });
    for (auto& t : writers)
        t.join();
    std::string text = content();
    for (int w = 0; w < 4; ++w) {
        size_t last = 0;
        for (int i = 0; i < 250; ++i) {
            std::string needle = "writer " + std::to_string(w) + " line " + std::to_string(i) + "\n";
            size_t at = text.find(needle);
            ASSERT_NE(at, std::string::npos) << needle;
            EXPECT_GE(at, last);
            last = at;
        }
    }
}

// Starting and stopping the asynchronous writer without logging anything creates no file.
TEST_F(LoggerFile, AnIdleStartAndStopLeavesNoFile) {
    log.setFolder(folder());
    log.setFileOutput(true);
    log.setConsoleOutput(false);
    log.setAsynchronous(true);
    log.setAsynchronous(false);
    EXPECT_TRUE(log.currentFile().empty());
    EXPECT_FALSE(log.running());
}

// Twelve old files are created from day 12 down to day 1, so their creation order runs opposite to
// their name order and the pruning must go by name.
TEST_F(LoggerFile, BeginningAFileKeepsOnlyTheNewestByName) {
    fs::path year = folder() / thisYear();
    fs::create_directories(year);
    // Created newest first, so creation order and name order disagree.
    for (int i = 12; i >= 1; --i) {
        char name[32];
        // Names from 2000 sort before the new file's current-year name.
        std::snprintf(name, sizeof name, "200001%02d000000.log", i);
        std::ofstream(year / name) << "old\n";
    }
    // Files that are not log files must survive the pruning.
    std::ofstream(year / "notes.txt") << "kept\n";
    startAsTheLibraryDoes(2);
    content();
    auto names = namesIn(year);
    // 10 old files, the new one and the unrelated file
    ASSERT_EQ(names.size(), 12u);
    // Starting the new file leaves ten old logs, so days 01 and 02 are removed.
    EXPECT_EQ(names.front(), "20000103000000.log");
    EXPECT_EQ(fs::path(log.currentFile()).filename().string(), names[10]);
    // Letters sort after digits, so notes.txt comes last and the new file sits at index 10.
    EXPECT_EQ(names.back(), "notes.txt");
}

TEST_F(LoggerFile, AFileThatReachedTheLimitIsReplacedBeforeTheNextLine) {
    // The test expects a file that has reached 1048576 bytes to be replaced before the next line
    // is written.
    log.setLimits(1, 0);
    startAsTheLibraryDoes(2);
    // Nine lines of 120000 bytes make 1080000 bytes, which passes 1048576.
    std::string big(120000, 'x');
    for (int i = 0; i < 9; ++i) // about 1.03 MiB
        log.info("%s", big.c_str());
    content();
    std::string first = log.currentFile();
    ASSERT_GE(fs::file_size(first), 1048576u);
    // A new file in the same second would reuse the name; wait for the next stamp.
    std::string stamp = fs::path(first).stem().string();
    // File names have one-second resolution, so without this wait the replacement could get the
    // same name as the full file.
    while (logfile::fileStamp(logfile::now()) == stamp)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    log.info("next");
    std::string second = log.currentFile();
    EXPECT_NE(second, first);
    EXPECT_NE(readFile(second).find("next"), std::string::npos);
    EXPECT_EQ(readFile(first).find("next"), std::string::npos);
}

// Without setAsynchronous, lines go straight to stdout, and the default threshold drops debug.
TEST(LoggerConsole, EchoesSynchronouslyUntilStarted) {
    Logger log;
    testing::internal::CaptureStdout();
    log.info("one\ntwo");
    log.debug("below the default threshold");
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("] one\n" + std::string(34, ' ') + "two\n"), std::string::npos) << out;
    EXPECT_EQ(out.find("below"), std::string::npos);
}

TEST(LoggerConsole, KeyedMessagesFillTheirTemplates) {
    Logger log;
    // Key 1 has its placeholders filled. Key 2's false flag leaves its text as written. Key 3 sits
    // at a level below the default threshold.
    log.registerMessage(1, 2, true, "n={d} x={f} y={f} s={s}{q}.");
    log.registerMessage(2, 2, false, "plain {d}");
    log.registerMessage(3, 1, false, "below threshold");
    testing::internal::CaptureStdout();
    log.logKey(1, 7, 1.5, 2.0, "hi");
    log.logKey(2, 99);
    log.logKey(3);
    // An unregistered key adds nothing to the output.
    log.logKey(4);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("] n=7 x=1.5 y=2.000000 s=hi.\n"), std::string::npos) << out;
    EXPECT_NE(out.find("] plain {d}\n"), std::string::npos) << out;
    EXPECT_EQ(out.find("below"), std::string::npos);
}

TEST(LogFile, FolderAndContinuationRules) {
    // An empty base folder falls back to the relative folder "log".
    EXPECT_EQ(logfile::yearFolder("", "20261213141936"), "log/2026");
    EXPECT_EQ(logfile::yearFolder("/a/log", "20261213141936"), "/a/log/2026");
    // Adds a newline at the end, does not double one already there, and turns an empty message
    // into a lone newline.
    EXPECT_EQ(logfile::withContinuations("a\nb", 2), "a\n  b\n");
    EXPECT_EQ(logfile::withContinuations("a\n", 2), "a\n");
    EXPECT_EQ(logfile::withContinuations("", 2), "\n");
    // The file stamp drops the milliseconds, while the line time keeps them padded to three
    // digits.
    EXPECT_EQ(logfile::fileStamp({2026, 1, 2, 3, 4, 5, 6}), "20260102030405");
    EXPECT_EQ(logfile::lineTime({2026, 1, 2, 3, 4, 5, 6}), "2026-01-02 03:04:05.006");
}

} // namespace
