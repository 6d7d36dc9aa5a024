#pragma once
#include <cstdarg>
#include <deque>
#include <map>
#include <string>

#include "cpplib/resource.h"
#include "cpplib/thread.h"

#define CPPLIB_PRINTF(fmt, args) __attribute__((format(printf, fmt, args)))

namespace cpplib::apptool {

enum LogLevel : int { kTrace = 0, kDebug = 1, kInfo = 2, kWarn = 3, kError = 4, kFatal = 5 };

class ILogger {
public:
    virtual ~ILogger() = default;
    virtual void setFilePrefix(std::string prefix) = 0;
    virtual void setFolder(std::string folder) = 0;
    virtual void setLimits(int maxFileMiB, unsigned maxFiles) = 0;
    virtual void setFileOutput(bool on) = 0;
    virtual void setConsoleOutput(bool on) = 0;
    virtual void setAsynchronous(bool on) = 0;
    virtual void setLevel(int level) = 0;
    virtual void registerMessage(int key, int level, bool useTemplate, const char* text) = 0;
    // A null format means the first extra argument is a finished text.
    virtual void log(int level, const char* format, ...) = 0;
    virtual void logv(int level, const char* format, va_list args) = 0;
    virtual void log(int level, const std::string& text) = 0;
    virtual void logKeyv(int key, va_list args) = 0;
    virtual void logKey(int key, ...) = 0;
    virtual void trace(const char* format, ...) CPPLIB_PRINTF(2, 3) = 0;
    virtual void trace(const std::string& text) = 0;
    virtual void debug(const char* format, ...) CPPLIB_PRINTF(2, 3) = 0;
    virtual void debug(const std::string& text) = 0;
    virtual void info(const char* format, ...) CPPLIB_PRINTF(2, 3) = 0;
    virtual void info(const std::string& text) = 0;
    virtual void warn(const char* format, ...) CPPLIB_PRINTF(2, 3) = 0;
    virtual void warn(const std::string& text) = 0;
    virtual void error(const char* format, ...) CPPLIB_PRINTF(2, 3) = 0;
    virtual void error(const std::string& text) = 0;
    virtual void fatal(const char* format, ...) CPPLIB_PRINTF(2, 3) = 0;
    virtual void fatal(const std::string& text) = 0;
};

// The player's log: lines "[time] [level] [thread id] text", written to the console
// and/or to files under <folder>/<year>/<stamp>.log, synchronously or by a writer
// thread that drains the queued lines every 100 ms.
//
// Levels above Fatal are not an error: such a line is dropped, and a threshold above
// Fatal switches the log off. Logging is called from every library thread, and an
// exception there would end the host.
class Logger : public ILogger, public cpplib::Thread {
public:
    static constexpr size_t kMaxMessage = 131036;    // longer formatted messages are dropped
    static constexpr size_t kFormatBuffer = 1310720; // formatting never goes past this
    static constexpr int kContinuationIndent = 34;

    Logger();
    ~Logger() override;

    void setFilePrefix(std::string prefix) override;
    void setFolder(std::string folder) override;
    void setLimits(int maxFileMiB, unsigned maxFiles) override;
    void setFileOutput(bool on) override;
    void setConsoleOutput(bool on) override;
    void setAsynchronous(bool on) override;
    void setLevel(int level) override;
    void registerMessage(int key, int level, bool useTemplate, const char* text) override;
    void log(int level, const char* format, ...) override;
    void logv(int level, const char* format, va_list args) override;
    void log(int level, const std::string& text) override;
    void logKeyv(int key, va_list args) override;
    void logKey(int key, ...) override;
    void trace(const char* format, ...) override CPPLIB_PRINTF(2, 3);
    void trace(const std::string& text) override;
    void debug(const char* format, ...) override CPPLIB_PRINTF(2, 3);
    void debug(const std::string& text) override;
    void info(const char* format, ...) override CPPLIB_PRINTF(2, 3);
    void info(const std::string& text) override;
    void warn(const char* format, ...) override CPPLIB_PRINTF(2, 3);
    void warn(const std::string& text) override;
    void error(const char* format, ...) override CPPLIB_PRINTF(2, 3);
    void error(const std::string& text) override;
    void fatal(const char* format, ...) override CPPLIB_PRINTF(2, 3);
    void fatal(const std::string& text) override;

    int level() const { return level_; }
    bool asynchronous() const { return asynchronous_; }
    // Full path of the file being written; empty until the first file line.
    std::string currentFile();

protected:
    void run() override;

private:
    struct KeyedMessage {
        int level;
        bool useTemplate;
        std::string text;
    };

    bool accepts(int level) const { return level >= kTrace && level <= kFatal && level >= level_; }
    void emit(int level, const std::string& message);
    void writeLine(const std::string& line);
    void writeToFile(const std::string& line);
    void drainPending();

    std::atomic<int> level_{kInfo};
    std::string filePrefix_;
    std::string folder_;
    std::string currentFile_;
    int maxFileMiB_ = 10;
    unsigned maxFiles_ = 10;
    std::atomic<bool> fileOutput_{false};
    std::atomic<bool> consoleOutput_{true};
    std::atomic<bool> asynchronous_{false};
    std::map<int, KeyedMessage> messages_;
    std::deque<std::string> pendingLines_;
    resource::Mutex fileLock_{"fileLock"};
    resource::Mutex queueLock_{"queueLock"};
    resource::Mutex switchLock_{"switchLock"};
};

// Formats one keyed-message template: {d} takes an int, {f} a double (trailing zero
// fraction digits cut), {s} a string; any other {x.} is dropped and takes nothing.
std::string fillTemplate(const std::string& text, va_list args);

void LogTrace(ILogger* logger, const char* format, ...) CPPLIB_PRINTF(2, 3);
void LogDebug(ILogger* logger, const char* format, ...) CPPLIB_PRINTF(2, 3);
void LogInfo(ILogger* logger, const char* format, ...) CPPLIB_PRINTF(2, 3);
void LogWarn(ILogger* logger, const char* format, ...) CPPLIB_PRINTF(2, 3);
void LogError(ILogger* logger, const char* format, ...) CPPLIB_PRINTF(2, 3);
void LogAt(ILogger* logger, int level, const char* format, ...) CPPLIB_PRINTF(3, 4);

} // namespace cpplib::apptool
