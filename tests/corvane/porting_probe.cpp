/*
 * Records what the code under test does through the player's porting layer. A log sink captures
 * prints at one level, and link-time wrappers forward each wrapped call to its real function after
 * recording it. They log notifications, select timeouts and socket options, count player stops and
 * can make allocation fail. Every record is guarded by one mutex, and the probe accessors return
 * copies taken under it, so tests can read while worker threads keep writing.
 */
#include "porting_probe.h"

#include <atomic>
#include <mutex>

#include "vesp.h"
#include "vesp_log.h"

namespace {

std::mutex probeMutex;
std::vector<std::string> lines;
std::vector<std::string> notices;
std::vector<uint32_t> timeouts;
std::vector<std::vector<int>> options;
// When false, the sink drops prints instead of storing them.
bool capture = true;
// Number of allocations still allowed before Vesp_Malloc returns null; -1 means no limit.
std::atomic<int> mallocBudget{-1};
std::atomic<int> avPlayStops{0};

// The library's prints reach the sink at this level; the layer's own lines at others.
constexpr int kPrintLevel = vesp::Error;

// Only lines at kPrintLevel are kept, and the lock covers prints arriving from several threads.
void sink(int level, const char* text) {
    if (level != kPrintLevel)
        return;
    std::lock_guard lock(probeMutex);
    if (capture)
        lines.emplace_back(text);
}

// Before any test runs: the player's logger is replaced by the sink, and the report
// level lets the library's prints through.
const bool installed = [] {
    vesp::setLogSink(&sink);
    vesp::setLevels(kPrintLevel, 0);
    return true;
}();

} // namespace

namespace probe {

std::vector<std::string> printed() {
    std::lock_guard lock(probeMutex);
    return lines;
}

void clearPrinted() {
    std::lock_guard lock(probeMutex);
    lines.clear();
}

void setCapture(bool on) {
    std::lock_guard lock(probeMutex);
    capture = on;
}

std::vector<std::string> notified() {
    std::lock_guard lock(probeMutex);
    return notices;
}

void clearNotified() {
    std::lock_guard lock(probeMutex);
    notices.clear();
}

std::vector<uint32_t> selectTimeouts() {
    std::lock_guard lock(probeMutex);
    return timeouts;
}

std::vector<std::vector<int>> socketOptions() {
    std::lock_guard lock(probeMutex);
    return options;
}

void clearSocketCalls() {
    std::lock_guard lock(probeMutex);
    timeouts.clear();
    options.clear();
}

// With n = 2, two allocations succeed and every later one fails until the budget is set back to
// -1.
void failMallocAfter(int n) { mallocBudget = n; }

int playerStops() { return avPlayStops.load(); }

} // namespace probe

extern "C" {

void* __real_Vesp_Malloc(uint32_t size);
int __real_Vesp_Notify(const char* json);
int __real_Vesp_SocketSelect(VespSocket** readSockets, int readCount, VespSocket** writeSockets, int writeCount,
                             VespSocket** exceptSockets, int exceptCount, uint32_t timeoutMs);
int __real_Vesp_SocketSetOpt(VespSocket* socket, int level, int option, const void* value, int length);
int __real_Vesp_AvPlayStop(uintptr_t instance);

int __wrap_Vesp_AvPlayStop(uintptr_t instance) {
    avPlayStops.fetch_add(1);
    return __real_Vesp_AvPlayStop(instance);
}

void* __wrap_Vesp_Malloc(uint32_t size) {
    // Each caller claims one unit with a compare-exchange, and a failed exchange reloads budget
    // and retries, so no unit is spent twice. With budget 1 and two callers, the winner takes it
    // to 0 and allocates, and the loser sees 0 and gets null.
    int budget = mallocBudget.load();
    while (budget >= 0) {
        if (budget == 0)
            return nullptr;
        if (mallocBudget.compare_exchange_weak(budget, budget - 1))
            break;
    }
    return __real_Vesp_Malloc(size);
}

int __wrap_Vesp_Notify(const char* json) {
    {
        std::lock_guard lock(probeMutex);
        // A null json is recorded as an empty string, while the real call still receives the
        // original pointer.
        notices.emplace_back(json ? json : "");
    }
    return __real_Vesp_Notify(json);
}

int __wrap_Vesp_SocketSelect(VespSocket** readSockets, int readCount, VespSocket** writeSockets, int writeCount,
                             VespSocket** exceptSockets, int exceptCount, uint32_t timeoutMs) {
    {
        std::lock_guard lock(probeMutex);
        timeouts.push_back(timeoutMs);
    }
    return __real_Vesp_SocketSelect(readSockets, readCount, writeSockets, writeCount, exceptSockets, exceptCount,
                                    timeoutMs);
}

int __wrap_Vesp_SocketSetOpt(VespSocket* socket, int level, int option, const void* value, int length) {
    {
        std::lock_guard lock(probeMutex);
        // Stores level, option and the value read as an int, or 0 when value is null.
        options.push_back({level, option, value ? *static_cast<const int*>(value) : 0});
    }
    return __real_Vesp_SocketSetOpt(socket, level, option, value, length);
}

} // extern "C"
