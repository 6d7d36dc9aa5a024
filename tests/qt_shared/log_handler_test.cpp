/*
 * Tests the log handler, which appends each message as one CRLF-ended line to a daily file under
 * <folder>/log, named after the program and the day of its clock. Each test points a handler at a
 * fresh temporary folder and pins its clock with setClock wherever the time matters. The Launcher
 * style stamps milliseconds and drops types below its threshold; the Plain style stamps whole
 * seconds. The LauncherLogLevel fixture covers the stored level and the process-wide handler.
 */
#include "document_config.h"
#include "log_handler.h"

#include "support/temp_dir.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QSettings>
#include <QStandardPaths>

#include <gtest/gtest.h>

namespace {

// Gives an empty array when the file is absent or cannot be opened, so a missing log compares
// unequal to any expected text.
QByteArray readAll(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QString tempFolder(const testsupport::TempDir& dir) {
    return QString::fromStdString(dir.path().string()) + "/Quillon5g";
}

const QDateTime kMorning(QDate(2026, 3, 4), QTime(9, 5, 7, 42));

} // namespace

TEST(LogHandler, FileNameFolderAndLineFormat) {
    testsupport::TempDir dir;
    for (auto style : {LogHandler::Style::Launcher, LogHandler::Style::Plain}) {
        // Both styles append to the same file in turn, so the expected text holds the Launcher
        // lines first, with milliseconds, then the Plain lines without them.
        LogHandler handler(tempFolder(dir), "launcher", style, 700);
        handler.setClock([] { return kMorning; });
        handler.write(QtInfoMsg, "hello");
        handler.write(QtCriticalMsg, "second");
    }
    const QString file = tempFolder(dir) + "/log/launcher_2026-03-04.log";
    EXPECT_EQ(readAll(file), "[09:05:07.042] Info: hello\r\n[09:05:07.042] Critical: second\r\n"
                             "[09:05:07] Info: hello\r\n[09:05:07] Critical: second\r\n");
}

TEST(LogHandler, LevelWords) {
    EXPECT_EQ(LogHandler::levelWord(QtDebugMsg), "Debug:");
    EXPECT_EQ(LogHandler::levelWord(QtInfoMsg), "Info:");
    EXPECT_EQ(LogHandler::levelWord(QtWarningMsg), "Warning:");
    EXPECT_EQ(LogHandler::levelWord(QtCriticalMsg), "Critical:");
    EXPECT_EQ(LogHandler::levelWord(QtFatalMsg), "Fatal:");
}

TEST(LogHandler, NewFileAfterMidnight) {
    testsupport::TempDir dir;
    QDateTime now(QDate(2026, 12, 31), QTime(23, 59, 59, 999));
    LogHandler handler(tempFolder(dir), "Tollis", LogHandler::Style::Plain, 0);
    handler.setClock([&] { return now; });
    handler.write(QtDebugMsg, "late");
    // The clock crosses midnight between the two writes, and the handler picks the file by each
    // line's own time, so the two lines end up in two files.
    now = QDateTime(QDate(2027, 1, 1), QTime(0, 0, 0, 1));
    handler.write(QtDebugMsg, "early");
    EXPECT_EQ(readAll(tempFolder(dir) + "/log/Tollis_2026-12-31.log"), "[23:59:59] Debug: late\r\n");
    EXPECT_EQ(readAll(tempFolder(dir) + "/log/Tollis_2027-01-01.log"), "[00:00:00] Debug: early\r\n");
}

TEST(LogHandler, ThresholdDecidesWhatTheLauncherWrites) {
    struct Case {
        int threshold;
        const char* written; // one letter per type written: d i w c f
    } cases[] = {{700, "diwcf"}, {600, "iwcf"}, {500, "icf"}, {400, "cf"}, {300, "f"},
                 {450, ""},      {800, ""},     {0, ""},      {-1, ""}};
    const std::pair<QtMsgType, char> types[] = {
        {QtDebugMsg, 'd'}, {QtInfoMsg, 'i'}, {QtWarningMsg, 'w'}, {QtCriticalMsg, 'c'}, {QtFatalMsg, 'f'}};
    // 700 writes all five types, 600 drops debug, 500 also drops warning, 400 keeps only critical
    // and fatal, and 300 keeps only fatal; 450, 800, 0 and -1 write nothing.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.threshold);
        testsupport::TempDir dir;
        LogHandler handler(tempFolder(dir), "launcher", LogHandler::Style::Launcher, c.threshold);
        handler.setClock([] { return kMorning; });
        std::string written;
        for (const auto& [type, letter] : types) {
            handler.write(type, QString(QChar(letter)));
            // The file is read after each write. A type counts as written only if the last line
            // now ends with its letter, since a skipped type leaves the previous letter at the
            // end.
            const QByteArray text = readAll(tempFolder(dir) + "/log/launcher_2026-03-04.log");
            if (text.endsWith(QByteArray(" ") + letter + "\r\n"))
                written += letter;
        }
        EXPECT_EQ(written, c.written);
    }
}

TEST(LogHandler, UnwritableFolderCostsOnlyTheLine) {
    testsupport::TempDir dir;
    const QString blocker = QString::fromStdString(dir.path().string()) + "/blocker";
    QFile file(blocker);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    // With a file at the path, the log folder cannot be made, and the write must return without
    // creating anything; only this line is lost.
    LogHandler handler(blocker, "launcher", LogHandler::Style::Plain, 0);
    handler.write(QtInfoMsg, "lost"); // a file stands where the folder should be
    EXPECT_FALSE(QFile::exists(blocker + "/log"));
}

namespace {
class LauncherLogLevel : public ::testing::Test {
protected:
    void SetUp() override { QDir(nimbo::documentConfigFolder()).removeRecursively(); }
    void TearDown() override {
        // Removes the handler a test installed so that later messages do not go into its log file.
        qInstallMessageHandler(nullptr);
        QDir(nimbo::documentConfigFolder()).removeRecursively();
    }
};
} // namespace

TEST_F(LauncherLogLevel, StoredLevelIsRewrittenAtStart) {
    struct Case {
        const char* stored; // nullptr: no key
        int used;
        const char* afterwards;
    } cases[] = {{nullptr, 500, "500"}, {"600", 500, "500"}, {"0", 500, "500"},   {"-3", 500, "500"},
                 {"700", 700, "700"},   {"500", 500, "500"}, {"450", 450, "450"}, {"800", 800, "800"}};
    // An absent value, or 600, 0 or -3, gives 500 and is written back. 700, 500, 450 and 800 are
    // used and stored as they are.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stored ? c.stored : "absent");
        QDir(nimbo::documentConfigFolder()).removeRecursively();
        if (c.stored) {
            ASSERT_TRUE(nimbo::SetDocumentConfig("Log/Log", QString(c.stored), QString()));
        }
        EXPECT_EQ(nimbo::prepareLauncherLogLevel(), c.used);
        EXPECT_EQ(QSettings(nimbo::documentConfigPath(), QSettings::IniFormat).value("Log/Log").toString(),
                  c.afterwards);
    }
}

TEST_F(LauncherLogLevel, InstalledHandlerWritesTheProgramsDailyFile) {
    nimbo::installLogHandler();
    const QDate today = QDate::currentDate();
    qInfo("an info line");
    // With no stored level the handler uses 500, which skips debug, so this line must not appear;
    // the last check reads back the 500 that was stored.
    qDebug("a debug line");
    qCritical("a critical line");
    qInstallMessageHandler(nullptr);

    const QString folder = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + "/Quillon5g/log";
    // Requires the config location to lie under XDG_CONFIG_HOME, so the log is written in the
    // folder that variable names.
    EXPECT_TRUE(folder.startsWith(qEnvironmentVariable("XDG_CONFIG_HOME")));
    const QString file =
        folder + "/" + QCoreApplication::applicationName() + "_" + today.toString("yyyy-MM-dd") + ".log";
    const QString text = QString::fromUtf8(readAll(file));
    EXPECT_TRUE(QRegularExpression("^\\[\\d\\d:\\d\\d:\\d\\d\\.\\d\\d\\d\\] Info: an info line\r\n"
                                   "\\[\\d\\d:\\d\\d:\\d\\d\\.\\d\\d\\d\\] Critical: a critical line\r\n$")
                    .match(text)
                    .hasMatch())
        << text.toStdString();
    EXPECT_EQ(nimbo::readLogLevel(), 500) << "the default is stored";
}
