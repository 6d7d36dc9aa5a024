#include "vesp_log.h"
#include "vesp.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <string>
#include <vector>

namespace vesp {
namespace {

std::atomic<LogSink> g_sink{nullptr};
// Until setLogLevel runs, the streaming library's prints stay silent.
std::atomic<int> g_logLevel{3};
std::atomic<int> g_reportLevel{9};

constexpr size_t kPrintLimit = 65535;

void emit(int level, const char* text) {
    if (LogSink sink = g_sink.load())
        sink(level, text);
}

std::string formatv(const char* format, va_list args) {
    va_list copy;
    va_copy(copy, args);
    const int needed = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    if (needed <= 0)
        return {};
    std::string text(static_cast<size_t>(needed), '\0');
    std::vsnprintf(text.data(), text.size() + 1, format, args);
    return text;
}

} // namespace

void setLogSink(LogSink sink) { g_sink.store(sink); }

void setLevels(int logLevel, int reportLevel) {
    g_logLevel.store(logLevel);
    g_reportLevel.store(reportLevel);
}

int logLevel() { return g_logLevel.load(); }
int reportLevel() { return g_reportLevel.load(); }

void log(int level, const char* format, ...) {
    if (!g_sink.load())
        return;
    va_list args;
    va_start(args, format);
    const std::string text = formatv(format, args);
    va_end(args);
    emit(level, text.c_str());
}

} // namespace vesp

extern "C" void Vesp_Print(const char* format, ...) {
    if (vesp::reportLevel() == 9 || !format)
        return;
    // Each call formats into its own buffer: any library thread may print.
    std::vector<char> text(vesp::kPrintLimit + 1);
    va_list args;
    va_start(args, format);
    std::vsnprintf(text.data(), text.size(), format, args);
    va_end(args);
    vesp::emit(vesp::logLevel(), text.data());
}

// There is no debugger channel on this platform: the text goes to the log at Trace.
extern "C" void TDCursorDebugPrint(const char* format, ...) {
    if (!format)
        return;
    char text[1024];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    vesp::emit(vesp::Trace, text);
}
