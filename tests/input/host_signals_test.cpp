// A host that loads the player keeps the usual meaning of SIGTERM and Ctrl+C: the
// player installs no handler of its own, so a host without handlers still ends.
#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "support/temp_dir.h"
#include "support/time_bounds.h"
#include "ts_test_file.h"

extern char** environ;

namespace {

// Runs the host program with `args`, reads its "ready" line, sends `signal` and
// returns how it ended: the signal number that ended it, or -1 with `failure` set.
int endBySignal(const std::vector<std::string>& args, int signal, std::string& failure) {
    int out[2];
    if (pipe(out) != 0) {
        failure = "no pipe";
        return -1;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    std::vector<char*> argv;
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    if (spawned != 0) {
        close(out[0]);
        failure = "cannot start the host";
        return -1;
    }
    std::string said;
    const auto until = std::chrono::steady_clock::now() + testsupport::waitBound();
    while (said.find("ready\n") == std::string::npos && std::chrono::steady_clock::now() < until) {
        pollfd p{out[0], POLLIN, 0};
        if (poll(&p, 1, 50) <= 0)
            continue;
        char buffer[64];
        const ssize_t n = read(out[0], buffer, sizeof buffer);
        if (n <= 0)
            break;
        said.append(buffer, size_t(n));
    }
    // The pipe stays open until the host has ended: output the player writes later
    // must not end it by SIGPIPE instead.
    int status = 0;
    if (said.find("ready\n") == std::string::npos) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        close(out[0]);
        failure = "the host did not get ready: \"" + said + "\"";
        return -1;
    }
    kill(pid, signal);
    const bool ended = testsupport::waitUntil([&] { return waitpid(pid, &status, WNOHANG) == pid; });
    if (!ended) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        close(out[0]);
        failure = "the host is still alive after the signal";
        return -1;
    }
    close(out[0]);
    if (WIFSIGNALED(status) && WTERMSIG(status) != signal)
        failure = "the host ended by signal " + std::to_string(WTERMSIG(status));
    if (!WIFSIGNALED(status)) {
        failure = "the host exited with " + std::to_string(WEXITSTATUS(status));
        return -1;
    }
    return WTERMSIG(status);
}

TEST(HostSignals, AHostWithoutHandlersEndsOnSigtermAndCtrlC) {
    testsupport::TempDir dir;
    const corvanetest::TsTestFile file = corvanetest::makeTsTestFile(dir.path(), 10.0);
    ASSERT_FALSE(file.bytes.empty()) << "ffmpeg made no stream";
    struct Case {
        std::vector<std::string> call;
        int signal;
    } cases[] = {
        {{"prepare"}, SIGTERM},
        {{"prepare"}, SIGINT},
        {{"playfile", file.path.string()}, SIGTERM},
        {{"playfile", file.path.string()}, SIGINT},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args{SIGNAL_HOST, NIMBO_PLAYER_LIBRARY};
        args.insert(args.end(), c.call.begin(), c.call.end());
        SCOPED_TRACE(c.call.front() + " then signal " + std::to_string(c.signal));
        std::string failure;
        EXPECT_EQ(endBySignal(args, c.signal, failure), c.signal) << failure;
    }
}

} // namespace
