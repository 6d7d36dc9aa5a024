#pragma once
// Qt programs among the tests show their windows on an X server of their own. On the
// display the suite shares, a window Qt activates takes the keyboard focus from the
// player's tests running beside it (their cursor lock ends with the focus), and
// another program's window could lie on top of pixels a test reads.
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace testsupport {

class OwnXServer {
public:
    // Starts Xvfb and points DISPLAY (and so every child process) at it; the shared
    // display stays in use when Xvfb cannot start.
    OwnXServer() {
        int fds[2];
        if (pipe(fds) != 0)
            return;
        pid_ = fork();
        if (pid_ == 0) {
            // The server ends with the test process however it ends.
            prctl(PR_SET_PDEATHSIG, SIGTERM);
            close(fds[0]);
            const std::string fd = std::to_string(fds[1]);
            execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1280x1024x24", "-nolisten", "tcp",
                   static_cast<char*>(nullptr));
            _exit(127);
        }
        close(fds[1]);
        std::string display;
        char c;
        while (pid_ > 0 && read(fds[0], &c, 1) == 1 && c != '\n')
            display += c;
        close(fds[0]);
        if (pid_ > 0 && display.empty()) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
            pid_ = -1;
        }
        if (pid_ > 0)
            setenv("DISPLAY", (":" + display).c_str(), 1);
    }
    ~OwnXServer() {
        if (pid_ <= 0)
            return;
        kill(pid_, SIGTERM);
        waitpid(pid_, nullptr, 0);
    }
    OwnXServer(const OwnXServer&) = delete;
    OwnXServer& operator=(const OwnXServer&) = delete;

private:
    pid_t pid_ = -1;
};

} // namespace testsupport
