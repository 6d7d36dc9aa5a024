/*
 * Logger builds each line from the time, the level word, the thread id and the message. It then
 * writes the line at once under fileLock_, or, while asynchronous, queues it under queueLock_ for
 * its own thread, whose run() drains the queue every 100 ms. Writing indents continuation lines
 * and copies the text to stdout, the current file, or both. A new stamped file is started in the
 * year folder when none is open or the size limit is reached. Keyed messages are registered once
 * with a level and a text that may hold {d}, {f} or {s}. The free LogX functions forward to an
 * ILogger.
 */
#include "cpplib/logger.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <memory>
#include <vector>

#include "cpplib/log_file.h"

namespace cpplib::apptool {

namespace {

// emit indexes this table by level with no check, so levels must stay within these six entries.
const char* const kLevelWords[] = {"Trace", "Debug", "Info ", "Warn ", "Error", "Fatal"};

struct FileCloser {
    void operator()(FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<FILE, FileCloser>;

// Formats into a string, or reports false when the result would pass `limit`.
bool formatBounded(const char* format, va_list args, size_t limit, std::string& out) {
    char small[1024];
    va_list copy;
    // args is read twice, so the measuring pass uses a copy.
    va_copy(copy, args);
    int needed = std::vsnprintf(small, sizeof small, format, copy);
    va_end(copy);
    if (needed < 0 || static_cast<size_t>(needed) > limit)
        return false;
    if (static_cast<size_t>(needed) < sizeof small) {
        out.assign(small, static_cast<size_t>(needed));
        return true;
    }
    // A longer result is formatted again into a string sized for it plus the terminator: needed
    // 1500 gives a 1501-byte string, which is trimmed back to 1500.
    out.resize(static_cast<size_t>(needed) + 1);
    std::vsnprintf(out.data(), out.size(), format, args);
    out.resize(static_cast<size_t>(needed));
    return true;
}

std::string trimmedDouble(double value) {
    // "%f" prints every integer digit, which for a value near 1e300 runs past 300 characters.
    char text[512];
    std::snprintf(text, sizeof text, "%f", value);
    std::string s = text;
    size_t dot = s.find('.');
    if (dot == std::string::npos)
        return s;
    // Trailing zeros of the fraction go: 2.500000 becomes "2.5".
    size_t last = s.find_last_not_of('0');
    if (last == dot) // no non-zero fraction digit: the six zeros stay
        return s;
    return s.substr(0, last + 1);
}

} // namespace

std::string fillTemplate(const std::string& text, va_list args) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        // A placeholder is '{', a letter and one more character, and all three are skipped. Only
        // d, f and s consume an argument, which must have the matching type: "n={d}" with 5 gives
        // "n=5".
        if (text[i] == '{' && i + 2 < text.size() && std::isalpha(static_cast<unsigned char>(text[i + 1]))) {
            char kind = text[i + 1];
            if (kind == 'd')
                out += std::to_string(va_arg(args, int));
            else if (kind == 'f')
                out += trimmedDouble(va_arg(args, double));
            else if (kind == 's') {
                const char* s = va_arg(args, const char*);
                out += s ? s : "";
            }
            i += 2;
            continue;
        }
        out.push_back(text[i]);
    }
    return out;
}

Logger::Logger() : Thread("<noname>") {}

// Turning asynchronous mode off stops the writer and writes every queued line before the object
// goes.
Logger::~Logger() { setAsynchronous(false); }

void Logger::setFilePrefix(std::string prefix) {
    resource::MutexLock lock(fileLock_);
    filePrefix_ = std::move(prefix);
}

void Logger::setFolder(std::string folder) {
    resource::MutexLock lock(fileLock_);
    folder_ = std::move(folder);
    logfile::createFolderChain(folder_);
}

void Logger::setLimits(int maxFileMiB, unsigned maxFiles) {
    resource::MutexLock lock(fileLock_);
    // Zero leaves the current limit in place.
    if (maxFileMiB)
        maxFileMiB_ = maxFileMiB;
    if (maxFiles)
        maxFiles_ = maxFiles;
}

void Logger::setFileOutput(bool on) { fileOutput_ = on; }
void Logger::setConsoleOutput(bool on) { consoleOutput_ = on; }
void Logger::setLevel(int level) { level_ = level; }

std::string Logger::currentFile() {
    resource::MutexLock lock(fileLock_);
    return currentFile_;
}

void Logger::setAsynchronous(bool on) {
    resource::MutexLock lock(switchLock_);
    if (asynchronous_ == on)
        return;
    if (on) {
        asynchronous_ = true;
        // A thread that cannot start leaves the logger writing synchronously.
        if (!start())
            asynchronous_ = false;
        return;
    }
    // The writer drains what is queued before it ends; whatever a caller queued after
    // that last drain, before the flag fell, is written here.
    stop(kWaitForever);
    asynchronous_ = false;
    drainPending();
}

void Logger::registerMessage(int key, int level, bool useTemplate, const char* text) {
    resource::MutexLock lock(queueLock_);
    // A later registration with the same key replaces the entry; a null text is stored as empty.
    messages_[key] = {level, useTemplate, text ? text : ""};
}

void Logger::log(int level, const char* format, ...) {
    va_list args;
    va_start(args, format);
    logv(level, format, args);
    va_end(args);
}

void Logger::logv(int level, const char* format, va_list args) {
    if (!accepts(level))
        return;
    if (!format) {
        // With no format, the next argument is taken as the whole message text.
        const char* text = va_arg(args, const char*);
        emit(level, text ? text : "");
        return;
    }
    std::string message;
    // A format error, or a message longer than kMaxMessage, drops the message.
    if (formatBounded(format, args, kMaxMessage, message))
        emit(level, message);
}

void Logger::log(int level, const std::string& text) {
    if (accepts(level))
        emit(level, text);
}

void Logger::logKeyv(int key, va_list args) {
    KeyedMessage entry;
    {
        resource::MutexLock lock(queueLock_);
        auto found = messages_.find(key);
        if (found == messages_.end())
            return;
        // The entry is copied out so that queueLock_ is released before emit, which takes the same
        // lock when asynchronous.
        entry = found->second;
    }
    if (!accepts(entry.level))
        return;
    emit(entry.level, entry.useTemplate ? fillTemplate(entry.text, args) : entry.text);
}

void Logger::logKey(int key, ...) {
    va_list args;
    va_start(args, key);
    logKeyv(key, args);
    va_end(args);
}

// Gives each level a printf-style overload and a std::string overload, and both pass through the
// level filter.
#define CPPLIB_LEVEL_FUNCTIONS(name, level)                                                                            \
    void Logger::name(const char* format, ...) {                                                                       \
        va_list args;                                                                                                  \
        va_start(args, format);                                                                                        \
        logv(level, format, args);                                                                                     \
        va_end(args);                                                                                                  \
    }                                                                                                                  \
    void Logger::name(const std::string& text) { log(level, text); }
CPPLIB_LEVEL_FUNCTIONS(trace, kTrace)
CPPLIB_LEVEL_FUNCTIONS(debug, kDebug)
CPPLIB_LEVEL_FUNCTIONS(info, kInfo)
CPPLIB_LEVEL_FUNCTIONS(warn, kWarn)
CPPLIB_LEVEL_FUNCTIONS(error, kError)
CPPLIB_LEVEL_FUNCTIONS(fatal, kFatal)
#undef CPPLIB_LEVEL_FUNCTIONS

void Logger::emit(int level, const std::string& message) {
    // Appended piece by piece: gcc 12's optimiser warns of an overlapping copy in the
    // chain of "literal" + string temporaries that builds the same line.
    std::string line;
    // Lines read "[date time.ms] [Level] [thread id] message", with the level words padded to five
    // characters.
    line.append("[").append(logfile::lineTime(logfile::now())).append("] [").append(kLevelWords[level]);
    line.append("] [").append(std::to_string(static_cast<int>(gettid()))).append("] ").append(message);
    // A line queued while the flag is being turned off is written by the drain that
    // setAsynchronous runs afterwards.
    if (asynchronous_) {
        resource::MutexLock lock(queueLock_);
        pendingLines_.push_back(std::move(line));
        return;
    }
    resource::MutexLock lock(fileLock_);
    writeLine(line);
}

void Logger::writeLine(const std::string& line) {
    std::string text = logfile::withContinuations(line, kContinuationIndent);
    if (consoleOutput_) {
        std::fwrite(text.data(), 1, text.size(), stdout);
        // stdout is flushed after each line, so console output is not held back in its buffer.
        std::fflush(stdout);
    }
    if (fileOutput_)
        writeToFile(text);
}

// Called with fileLock_ held.
void Logger::writeToFile(const std::string& text) {
    auto beginFile = [this] {
        std::string stamp = logfile::fileStamp(logfile::now());
        std::string year = logfile::yearFolder(folder_, stamp);
        logfile::createFolderChain(year);
        currentFile_ = year + "/" + filePrefix_ + stamp + ".log";
        // The new file is not there yet, so the folder keeps maxFiles old ones plus it.
        logfile::pruneOldFiles(year, maxFiles_);
    };
    // The first write picks a file name; later writes reuse currentFile_.
    if (currentFile_.empty())
        beginFile();
    // The file is opened in append mode for every write and closed again when `file` goes out of
    // scope.
    File file(std::fopen(currentFile_.c_str(), "a"));
    if (file) {
        struct stat info {};
        // Size is counted in whole MiB, so with a limit of 10 the switch comes at 10485760 bytes.
        // The check runs before writing, so a file can pass the limit by the line that reaches it.
        if (fstat(fileno(file.get()), &info) == 0 && info.st_size / 1048576 >= maxFileMiB_) {
            beginFile();
            file.reset(std::fopen(currentFile_.c_str(), "a"));
        }
    }
    if (file)
        std::fwrite(text.data(), 1, text.size(), file.get());
}

void Logger::drainPending() {
    std::deque<std::string> lines;
    {
        resource::MutexLock lock(queueLock_);
        // The swap holds queueLock_ only briefly, so callers of emit are not blocked while lines
        // are written.
        lines.swap(pendingLines_);
    }
    if (lines.empty())
        return;
    resource::MutexLock lock(fileLock_);
    for (const auto& line : lines)
        writeLine(line);
}

void Logger::run() {
    for (;;) {
        // wait returns true once a stop is asked. The drain still runs then, so lines queued
        // before the stop are written before run returns.
        bool stopping = stopEvent().wait(100);
        drainPending();
        if (stopping)
            return;
    }
}

namespace {
void logAt(ILogger* logger, int level, const char* format, va_list args) {
    // A null logger makes the call do nothing.
    if (logger)
        logger->logv(level, format, args);
}
} // namespace

#define CPPLIB_LOG_FUNCTION(name, level)                                                                               \
    void name(ILogger* logger, const char* format, ...) {                                                              \
        va_list args;                                                                                                  \
        va_start(args, format);                                                                                        \
        logAt(logger, level, format, args);                                                                            \
        va_end(args);                                                                                                  \
    }
CPPLIB_LOG_FUNCTION(LogTrace, kTrace)
CPPLIB_LOG_FUNCTION(LogDebug, kDebug)
CPPLIB_LOG_FUNCTION(LogInfo, kInfo)
CPPLIB_LOG_FUNCTION(LogWarn, kWarn)
CPPLIB_LOG_FUNCTION(LogError, kError)
#undef CPPLIB_LOG_FUNCTION

void LogAt(ILogger* logger, int level, const char* format, ...) {
    va_list args;
    va_start(args, format);
    logAt(logger, level, format, args);
    va_end(args);
}

} // namespace cpplib::apptool
