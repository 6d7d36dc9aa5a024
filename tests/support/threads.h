// The threads of the test process as the kernel lists them (/proc/self/task), for
// tests that check that what the code under test starts it also ends.
#pragma once
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <vector>

#include "support/time_bounds.h"

namespace testsupport {

struct ThreadEntry {
    pid_t id;
    std::string name; // the kernel's name of the thread (comm), at most 15 bytes
};

// Every thread of this process now. A thread that ends while the list is read may be
// missing from it, or listed with an empty name.
inline std::vector<ThreadEntry> processThreads() {
    std::vector<ThreadEntry> out;
    std::error_code ec;
    for (std::filesystem::directory_iterator it("/proc/self/task", ec), end; !ec && it != end; it.increment(ec)) {
        ThreadEntry entry{static_cast<pid_t>(std::stol(it->path().filename().string())), {}};
        std::ifstream comm(it->path() / "comm");
        std::getline(comm, entry.name);
        out.push_back(std::move(entry));
    }
    return out;
}

inline int threadCount() { return static_cast<int>(processThreads().size()); }

// A joined thread leaves the kernel's list a moment after its join returns (the
// joiner is woken before the kernel drops the ended thread): waits until the count
// is down to `expected`, within the usual wait bound; the count then, so that a
// caller's comparison shows how many are left over.
inline int threadCountSettledAt(int expected, std::chrono::milliseconds bound = waitBound()) {
    int n = threadCount();
    waitUntil([&] { return (n = threadCount()) <= expected; }, bound);
    return n;
}

} // namespace testsupport
