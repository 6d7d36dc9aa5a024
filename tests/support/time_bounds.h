// The one rule for time limits in tests. A limit is what the work may take on an
// idle machine with a core for each of its threads; the test stretches it by how
// much slower the run is now:
//  - the machine's over-commitment, the runnable threads per core that
//    /proc/loadavg shows (a shared machine, sanitized processes side by side), which
//    slows every thread alike;
//  - the build's own slowdown: ThreadSanitizer runs the same code several times
//    slower (the factor CTest's time-outs take for that build too); the plain and
//    the address-sanitizer builds are the ones the limits were set on.
// Timers of the code under test (a peer's 25 s time-out) are wall-clock and are not
// stretched: a test adds the scaled margin to them.
#pragma once
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <thread>

namespace testsupport {

#if defined(__SANITIZE_THREAD__)
#define NIMBO_TEST_UNDER_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define NIMBO_TEST_UNDER_TSAN 1
#endif
#endif
#ifdef NIMBO_TEST_UNDER_TSAN
inline constexpr double kBuildSlowdown = 4.0;
#else
inline constexpr double kBuildSlowdown = 1.0;
#endif

// Runnable threads per core now, at least 1.
inline double machineOvercommit() {
    double load = 0;
    if (FILE* f = std::fopen("/proc/loadavg", "r")) {
        if (std::fscanf(f, "%lf", &load) != 1)
            load = 0;
        std::fclose(f);
    }
    const long cores = std::max(1L, sysconf(_SC_NPROCESSORS_ONLN));
    return std::max(1.0, load / double(cores));
}

inline std::chrono::milliseconds scaledBound(std::chrono::milliseconds base) {
    return std::chrono::milliseconds(static_cast<long>(double(base.count()) * machineOvercommit() * kBuildSlowdown));
}

// The bound of a test's wait for what another thread or process brings about (a
// peer's answer, a thread's end, a window's pixels, a program's output): 20 s on an
// idle machine. It is the slowest such step of the suite (a sanitized program that
// starts, connects and shows its first decoded picture) with room to spare; a wait
// returns as soon as its condition holds, so the bound costs time only when a test
// fails. Two kinds of wait take another bound: a claim that something happens
// promptly (a stop within 2 s) passes its own, shorter one, and a wait on a
// wall-clock timer of the code under test (a 25 s step time-out, a stream played at
// its own pace) adds that timer to waitBound().
inline constexpr std::chrono::milliseconds kWaitBase{20000};

inline std::chrono::milliseconds waitBound() { return scaledBound(kWaitBase); }
// The same in the whole milliseconds that Qt's waits (QProcess, QSignalSpy::wait,
// QTRY_*_WITH_TIMEOUT) and the socket helpers take.
inline int scaledBoundMs(std::chrono::milliseconds base) { return static_cast<int>(scaledBound(base).count()); }
inline int waitBoundMs() { return scaledBoundMs(kWaitBase); }

// Polls condition every 5 ms until it holds or bound has passed; its value then.
inline bool waitUntil(const std::function<bool()>& condition, std::chrono::milliseconds bound = waitBound()) {
    const auto until = std::chrono::steady_clock::now() + bound;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= until)
            return condition();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

} // namespace testsupport
