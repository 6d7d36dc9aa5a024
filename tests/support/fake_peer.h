#pragma once
// Starts a stand-in peer program from tests/fakes and waits until it listens.
// A fake announces itself with one first line on its standard output:
//   listening 127.0.0.1:<port>
// and may print more lines afterwards (what it received), which a test reads with
// readLine().
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "time_bounds.h"

namespace testsupport {

// Full path of a fake program built into the tests/fakes build folder.
std::string fakePath(const std::string& name);

class FakePeer {
public:
    FakePeer(const std::string& program, const std::vector<std::string>& args,
             std::chrono::milliseconds startTimeout = waitBound());
    ~FakePeer();
    FakePeer(const FakePeer&) = delete;
    FakePeer& operator=(const FakePeer&) = delete;

    uint16_t port() const { return port_; }
    pid_t pid() const { return pid_; }

    // Next line the fake printed, without its newline; nothing when the time ran
    // out or the fake closed its output.
    std::optional<std::string> readLine(std::chrono::milliseconds timeout);

    // Ends the fake (SIGTERM, then SIGKILL after a grace time); returns its wait status.
    int stop();

private:
    pid_t pid_ = -1;
    int out_ = -1;
    uint16_t port_ = 0;
    std::string pending_;
    bool stopped_ = false;
    int status_ = 0;
};

} // namespace testsupport
