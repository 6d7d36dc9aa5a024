// What every fault case checks around the code under test: the threads of the process
// before and after, a call that must return within a bound, and a stand-in peer whose
// printed lines are counted as they come.
#pragma once
#include <unistd.h>

#include <cstdio>

#include <algorithm>
#include <chrono>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "support/fake_peer.h"
#include "support/threads.h"
#include "support/time_bounds.h"

namespace faults {

// The 2 s a stop may take, stretched by the one rule of tests/support/time_bounds.h;
// a stop that waits on a time-out of its own still shows.
inline std::chrono::milliseconds stopBound(std::chrono::milliseconds base = std::chrono::seconds(2)) {
    return testsupport::scaledBound(base);
}

// Runs call on a thread of its own; true when it returned within bound. A call that
// overruns is still waited for, so nothing outlives the test.
template <class Result>
bool returnsWithin(std::chrono::milliseconds bound, const std::function<Result()>& call, Result& result,
                   std::chrono::milliseconds& took) {
    const auto start = std::chrono::steady_clock::now();
    auto pending = std::async(std::launch::async, call);
    const bool inTime = pending.wait_for(bound) == std::future_status::ready;
    result = pending.get();
    took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    return inTime;
}

// A fake program whose lines are kept and counted by their start.
class WatchedPeer {
public:
    WatchedPeer(const std::string& program, const std::vector<std::string>& args) : peer_(program, args) {}
    uint16_t port() const { return peer_.port(); }

    // Reads what has come (without waiting longer than wait) and counts lines with prefix.
    int count(const std::string& prefix, std::chrono::milliseconds wait = std::chrono::milliseconds(0)) {
        // A wait of 0 would read only what is already buffered, not the pipe.
        wait = std::max(wait, std::chrono::milliseconds(1));
        while (auto line = peer_.readLine(wait)) {
            lines_.push_back(*line);
            wait = std::chrono::milliseconds(1);
        }
        int n = 0;
        for (const auto& l : lines_)
            n += l.rfind(prefix, 0) == 0;
        return n;
    }
    bool waitForCount(const std::string& prefix, int atLeast, std::chrono::milliseconds bound) {
        return testsupport::waitUntil([&] { return count(prefix, std::chrono::milliseconds(20)) >= atLeast; }, bound);
    }
    const std::vector<std::string>& lines() const { return lines_; }

private:
    testsupport::FakePeer peer_;
    std::vector<std::string> lines_;
};

} // namespace faults
