// Host threads whose first calls into the player coincide: any export that needs the
// player's window thread may start it, and two of them at once must start one thread
// and both go on with it. Each case runs host processes (tests/player_sdk/
// thread_race_host.cpp) that load the player, race two threads to their first calls,
// then stop, release and unload it and race again on the next load. A process that
// hangs is ended after the suite's wait bound and counts as failed, as does one that
// crashes (std::terminate) or finds a wrong result.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/temp_dir.h"
#include "ts_test_file.h"
#include "support/time_bounds.h"

extern char** environ;

namespace {

constexpr int kProcesses = 10;
constexpr int kRoundsEach = 3;

struct Outcome {
    bool ok = false;
    std::string how; // how it ended, when not well
};

Outcome runHost(const std::string& pair, const std::string& errorFile, const std::string& streamFile = "") {
    const std::string rounds = std::to_string(kRoundsEach);
    std::vector<std::string> args{THREAD_RACE_HOST, NIMBO_PLAYER_LIBRARY, pair, rounds};
    if (!streamFile.empty())
        args.push_back(streamFile);
    std::vector<char*> argv;
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errorFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0)
        return {false, "cannot start the host"};
    int status = 0;
    if (!testsupport::waitUntil([&] { return waitpid(pid, &status, WNOHANG) == pid; })) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        return {false, "hung"};
    }
    std::ostringstream said;
    said << std::ifstream(errorFile).rdbuf();
    if (WIFSIGNALED(status))
        return {false, "ended by signal " + std::to_string(WTERMSIG(status)) + ": " + said.str()};
    if (WEXITSTATUS(status) != 0)
        return {false, "exit code " + std::to_string(WEXITSTATUS(status)) + ": " + said.str()};
    return {true, {}};
}

// Runs the host processes one after another; every one must end well.
void expectEveryHostEndsWell(const std::string& pair, const std::string& streamFile = "") {
    testsupport::TempDir dir;
    int failed = 0;
    for (int i = 0; i < kProcesses; ++i) {
        const Outcome outcome =
            runHost(pair, (dir.path() / ("host" + std::to_string(i) + ".err")).string(), streamFile);
        if (!outcome.ok) {
            ++failed;
            ADD_FAILURE() << "host process " << i << ": " << outcome.how;
        }
    }
    EXPECT_EQ(failed, 0) << "of " << kProcesses << " processes of " << kRoundsEach << " rounds each";
}

class FirstCallsRace : public testing::TestWithParam<const char*> {};

TEST_P(FirstCallsRace, OneWindowThreadStartsAndBothCallsGoOn) { expectEveryHostEndsWell(GetParam()); }

// prepare-home: Nimbo_prepare on one thread, Nimbo_setVirtualHome on the other;
// home-home: Nimbo_setVirtualHome with two windows.
INSTANTIATE_TEST_SUITE_P(Pairs, FirstCallsRace, testing::Values("prepare-home", "home-home"), [](const auto& info) {
    std::string name = info.param;
    name.erase(name.find('-'), 1);
    return name;
});

// Nimbo_prepare on one host thread and Nimbo_playfile on another, both replacing the
// session (the one the last race left playing a file): one after the other, never
// interleaved, so every call returns 0 and the render window holds one window of the
// player.
TEST(SessionReplacingRace, PrepareAndPlayFileOnTwoThreadsEachReplaceTheSessionWhole) {
    testsupport::TempDir folder;
    const corvanetest::TsTestFile file = corvanetest::makeTsTestFile(folder.path(), 1.0);
    ASSERT_FALSE(file.bytes.empty()) << "ffmpeg made no stream";
    expectEveryHostEndsWell("prepare-playfile", file.path.string());
}

} // namespace
