#pragma once
// The library's process-wide state, in one place: what the flat exported API needs
// between calls. Built at load, released at unload (logger last).
#include "qvclient_windows.h"

#include <boost/asio/io_context.hpp>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>

namespace spdlog {
class logger;
}

namespace qvclient {

class QVMonitorClient;

struct LogState {
    std::shared_ptr<spdlog::logger> logger; // empty until the first qvclient_init
    std::string version;
    std::string mac;
    bool registered = false; // the logger stands in the logging library's registry

    // The registry is shared with the host and outlives an unloaded library: our
    // logger (whose sinks and control block are code of this library) leaves it
    // at unload.
    LogState();
    ~LogState();
    LogState(const LogState&) = delete;
    LogState& operator=(const LogState&) = delete;
};

struct LibraryState {
    LogState log; // first member: released last
    boost::asio::io_context io;
    std::thread ioThread;
    // Counts the io threads started; a stop request posted for one of them carries
    // its number, so that one left queued stops no later thread.
    std::atomic<uint64_t> ioRun{0};
    std::shared_ptr<QVClientCallbacks> callbacks;
    std::shared_ptr<QVMonitorClient> client;
    std::string clientIp;
    int clientPort = 0;
    bool loggerReady = false;
    std::atomic<int32_t> sequence{0};

    LibraryState() = default;
    ~LibraryState();
};

LibraryState& libraryState();

// Next command sequence number: one counter for every client and connection, the
// first command after load carries 1.
int32_t nextSequence();

} // namespace qvclient
