/*
 * Runs a fake peer program as a child whose standard output is a pipe, and reads lines from that
 * pipe. The constructor forks and execs the program, then blocks in readLine until the
 * announcement gives the port. readLine keeps partial output in pending_ across calls. stop
 * terminates and reaps the child once and caches its wait status for the destructor and for later
 * calls.
 */
#include "support/fake_peer.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace testsupport {

std::string fakePath(const std::string& name) { return std::string(NIMBO_FAKES_DIR) + "/" + name; }

FakePeer::FakePeer(const std::string& program, const std::vector<std::string>& args,
                   std::chrono::milliseconds startTimeout) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe failed");
    std::vector<char*> argv;
    std::string path = program.find('/') == std::string::npos ? fakePath(program) : program;
    argv.push_back(const_cast<char*>(path.c_str()));
    for (const auto& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);

    pid_ = fork();
    if (pid_ < 0) {
        close(fds[0]);
        close(fds[1]);
        throw std::runtime_error("fork failed");
    }
    if (pid_ == 0) {
        dup2(fds[1], STDOUT_FILENO);
        execv(path.c_str(), argv.data());
        // Exit code 127 reports a failed execv through the wait status; the parent then reads no
        // announcement and throws.
        _exit(127);
    }
    close(fds[1]);
    out_ = fds[0];

    auto line = readLine(startTimeout);
    const std::string head = "listening 127.0.0.1:";
    if (!line || line->rfind(head, 0) != 0) {
        stop();
        throw std::runtime_error("fake " + path + " did not announce its port" +
                                 (line ? " (said: " + *line + ")" : ""));
    }
    port_ = static_cast<uint16_t>(std::stoi(line->substr(head.size())));
}

FakePeer::~FakePeer() {
    stop();
    if (out_ >= 0)
        close(out_);
}

std::optional<std::string> FakePeer::readLine(std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        auto nl = pending_.find('\n');
        if (nl != std::string::npos) {
            std::string line = pending_.substr(0, nl);
            pending_.erase(0, nl + 1);
            return line;
        }
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        // Checked before each poll, so a zero timeout still returns lines already buffered but
        // never blocks.
        if (left.count() <= 0 || out_ < 0)
            return std::nullopt;
        pollfd p{out_, POLLIN, 0};
        int r = poll(&p, 1, static_cast<int>(left.count()));
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0)
            return std::nullopt;
        char buf[4096];
        ssize_t n = read(out_, buf, sizeof buf);
        if (n <= 0)
            return std::nullopt;
        pending_.append(buf, static_cast<size_t>(n));
    }
}

int FakePeer::stop() {
    if (stopped_ || pid_ <= 0)
        return status_;
    stopped_ = true;
    kill(pid_, SIGTERM);
    // Up to 200 checks 10 ms apart give the child about two seconds to exit on SIGTERM before
    // SIGKILL.
    for (int i = 0; i < 200; ++i) {
        pid_t r = waitpid(pid_, &status_, WNOHANG);
        if (r == pid_)
            return status_;
        usleep(10000);
    }
    kill(pid_, SIGKILL);
    waitpid(pid_, &status_, 0);
    return status_;
}

} // namespace testsupport
