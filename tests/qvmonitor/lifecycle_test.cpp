// The library's life in one host process: exported names, init and cleanup pairs,
// the io thread they start and end, and commands issued before any init.
#include "qvclient_windows.h"
#include "support/fake_peer.h"
#include "support/temp_dir.h"
#include "support/threads.h"
#include "support/time_bounds.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>
#include <stdexcept>
#include <thread>

extern char** environ;

using namespace std::chrono_literals;

namespace {

const std::string kHost = "127.0.0.1";

std::set<std::string> exportedNames(const std::string& library) {
    std::set<std::string> names;
    FILE* p = popen(("nm -D --defined-only '" + library + "'").c_str(), "r");
    if (!p)
        return names;
    char line[512];
    while (fgets(line, sizeof line, p)) {
        std::istringstream in(line);
        std::string address, type, name;
        if (in >> address >> type >> name)
            names.insert(name);
    }
    pclose(p);
    return names;
}

TEST(QvclientLibrary, ExportsExactlyTheTenNames) {
    const std::set<std::string> expected = {"qvclient_clean_desktop",
                                            "qvclient_cleanup",
                                            "qvclient_init",
                                            "qvclient_match_pin",
                                            "qvclient_report_state",
                                            "qvclient_reset",
                                            "qvclient_start_play_game",
                                            "qvclient_start_play_game_by_id",
                                            "qvclient_stop_play_game",
                                            "qvclient_stop_play_game_by_id"};
    EXPECT_EQ(exportedNames(QVCLIENT_LIBRARY), expected);
}

struct Counter {
    std::atomic<int> results{0};
    std::atomic<int> lastStatus{-100};
    static void onResult(void* ctx, int, int status) {
        auto* c = static_cast<Counter*>(ctx);
        c->lastStatus = status;
        ++c->results;
    }
    bool waitResults(int n) {
        return testsupport::waitUntil([&] { return results >= n; });
    }
};

class Lifecycle : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("QVCLIENT_HEARTBEAT_INTERVAL_MS", "60000", 1);
        callbacks_ = std::make_shared<QVClientCallbacks>(QVClientCallbacks{&counter_, nullptr, &Counter::onResult});
    }
    testsupport::TempDir logDir_;
    Counter counter_;
    std::shared_ptr<QVClientCallbacks> callbacks_;
};

TEST_F(Lifecycle, CleanupWithoutCallbacksReportsMinusOne) {
    EXPECT_EQ(qvclient_cleanup(), -1); // nothing stored, whatever ran before
    ASSERT_EQ(qvclient_init(nullptr, "mac", kHost, logDir_.path().string()), 0);
    EXPECT_EQ(qvclient_cleanup(), -1);
}

TEST_F(Lifecycle, TenInitUseCleanupRoundsLeaveNoThreadBehind) {
    testsupport::FakePeer fake("fake_monitor_service", {"--status", "7=4"});
    const int before = testsupport::threadCount();
    for (int round = 1; round <= 10; ++round) {
        SCOPED_TRACE(round);
        ASSERT_EQ(qvclient_init(callbacks_, "mac", kHost, logDir_.path().string()), 0);
        EXPECT_EQ(testsupport::threadCount(), before + 1); // one io thread, never a second
        ASSERT_EQ(qvclient_reset(kHost, fake.port(), "u"), 0);
        ASSERT_TRUE(counter_.waitResults(round));
        EXPECT_EQ(counter_.lastStatus, 4);
        EXPECT_EQ(qvclient_cleanup(), 0);
        EXPECT_EQ(testsupport::threadCountSettledAt(before), before); // cleanup joined it
    }
}

TEST_F(Lifecycle, SecondInitWithoutCleanupKeepsOneIoThread) {
    const int before = testsupport::threadCount();
    ASSERT_EQ(qvclient_init(callbacks_, "mac", kHost, logDir_.path().string()), 0);
    ASSERT_EQ(qvclient_init(callbacks_, "mac", kHost, logDir_.path().string()), 0);
    EXPECT_EQ(testsupport::threadCount(), before + 1);
    EXPECT_EQ(qvclient_cleanup(), 0);
    EXPECT_EQ(testsupport::threadCountSettledAt(before), before);
}

TEST_F(Lifecycle, CommandsBeforeInitWaitForTheIoThread) {
    testsupport::FakePeer fake("fake_monitor_service", {});
    ASSERT_EQ(qvclient_clean_desktop(kHost, fake.port(), "early"), 0);
    // No io thread yet: nothing may touch the network.
    EXPECT_FALSE(fake.readLine(300ms).has_value());
    ASSERT_EQ(qvclient_init(callbacks_, "mac", kHost, logDir_.path().string()), 0);
    EXPECT_EQ(fake.readLine(5s), "connected 1");
    // The queued command follows the login on the wire.
    std::vector<std::string> packets;
    while (packets.size() < 2) {
        auto line = fake.readLine(5s);
        ASSERT_TRUE(line);
        if (line->rfind("recv ", 0) == 0)
            packets.push_back(line->substr(5));
    }
    EXPECT_EQ(packets[0].substr(26, 8), "00000000"); // code at offset 13: login
    EXPECT_EQ(packets[1].substr(26, 8), "08000000"); // clean desktop
    // That client was made before init with no callbacks record, and keeps none:
    // its reply reaches nobody.
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(qvclient_cleanup(), 0);
    EXPECT_EQ(counter_.results, 0);
}

// What the fake printed until `wanted` (included); empty when it did not come.
std::vector<std::string> linesUntil(testsupport::FakePeer& fake, const std::string& wanted) {
    std::vector<std::string> lines;
    while (auto line = fake.readLine(testsupport::waitBound())) {
        lines.push_back(*line);
        if (*line == wanted)
            return lines;
    }
    return {};
}

// Command codes of the next `count` packets the fake receives (hex of the code at
// offset 13); fewer when they do not come.
std::vector<std::string> nextCodes(testsupport::FakePeer& fake, size_t count) {
    std::vector<std::string> codes;
    while (codes.size() < count) {
        auto line = fake.readLine(testsupport::waitBound());
        if (!line)
            break;
        if (line->rfind("recv ", 0) == 0)
            codes.push_back(line->substr(5 + 26, 8));
    }
    return codes;
}

// The first result ends the library's run from inside the callback: the host cleans
// up there, or the callback throws (the host cleans up afterwards from its own
// thread). Either way a new qvclient_init must bring the library back: a new client
// connects, logs in, sends the command and its result reaches the new callbacks.
enum class FirstResult { CleansUp, Throws };

struct EndingHost {
    FirstResult how;
    std::atomic<int> calls{0};
    std::atomic<int> cleanedUp{-2};
    static void onResult(void* ctx, int, int) {
        auto* host = static_cast<EndingHost*>(ctx);
        ++host->calls;
        if (host->how == FirstResult::Throws)
            throw std::runtime_error("the host's callback failed");
        host->cleanedUp = qvclient_cleanup();
    }
};

class LibraryEndedInACallback : public Lifecycle, public ::testing::WithParamInterface<FirstResult> {};

TEST_P(LibraryEndedInACallback, ANewInitServesCommandsAgain) {
    testsupport::FakePeer fake("fake_monitor_service", {"--status", "7=4"});
    const int before = testsupport::threadCount();
    EndingHost first{GetParam()};
    ASSERT_EQ(
        qvclient_init(std::make_shared<QVClientCallbacks>(QVClientCallbacks{&first, nullptr, &EndingHost::onResult}),
                      "mac", kHost, logDir_.path().string()),
        0);
    ASSERT_EQ(qvclient_reset(kHost, fake.port(), "u"), 0);
    ASSERT_TRUE(testsupport::waitUntil([&] { return first.calls == 1; }));
    if (GetParam() == FirstResult::CleansUp)
        ASSERT_TRUE(testsupport::waitUntil([&] { return first.cleanedUp == 0; }));
    else
        ASSERT_EQ(qvclient_cleanup(), 0);

    ASSERT_EQ(qvclient_init(callbacks_, "mac", kHost, logDir_.path().string()), 0);
    ASSERT_EQ(qvclient_reset(kHost, fake.port(), "u"), 0);
    ASSERT_FALSE(linesUntil(fake, "connected 2").empty()) << "no new connection after the new init";
    EXPECT_EQ(nextCodes(fake, 2), (std::vector<std::string>{"00000000", "07000000"})); // login, reset
    ASSERT_TRUE(counter_.waitResults(1));
    EXPECT_EQ(counter_.lastStatus, 4);
    EXPECT_EQ(first.calls, 1) << "the first record is not called again";
    EXPECT_EQ(testsupport::threadCountSettledAt(before + 1), before + 1) << "one io thread, the first one gone";
    EXPECT_EQ(qvclient_cleanup(), 0);
}

INSTANTIATE_TEST_SUITE_P(FirstResult, LibraryEndedInACallback,
                         ::testing::Values(FirstResult::CleansUp, FirstResult::Throws),
                         [](const auto& info) { return info.param == FirstResult::CleansUp ? "CleansUp" : "Throws"; });

// A host that loads the library, uses it, cleans up and unloads it, then returns from
// main: its exit must not run any of the unloaded library's code (a logger left in
// the logging library's shared registry did, and so did an io thread left running
// after a clean-up from a callback). Run as a child process, which must exit with 0.
class Unload : public ::testing::TestWithParam<std::string> {};

TEST_P(Unload, AHostThatUnloadsTheLibraryExitsCleanly) {
    testsupport::FakePeer fake("fake_monitor_service", {});
    testsupport::TempDir logs;
    const std::string port = std::to_string(fake.port());
    const std::string waitMs = std::to_string(testsupport::waitBound().count());
    const std::string logDir = logs.path().string();
    std::vector<std::string> args = {QVMONITOR_UNLOAD_HOST, QVCLIENT_LIBRARY, port, logDir, GetParam(), waitMs};
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t child = -1;
    ASSERT_EQ(posix_spawn(&child, argv[0], nullptr, nullptr, argv.data(), environ), 0);
    int status = 0;
    const bool ended =
        testsupport::waitUntil([&] { return waitpid(child, &status, WNOHANG) == child; }, testsupport::waitBound() * 2);
    if (!ended) {
        kill(child, SIGKILL);
        waitpid(child, &status, 0);
        FAIL() << "the host did not end";
    }
    ASSERT_FALSE(WIFSIGNALED(status)) << "the host died of signal " << WTERMSIG(status) << " ("
                                      << strsignal(WTERMSIG(status)) << ")";
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

INSTANTIATE_TEST_SUITE_P(CleanupFrom, Unload, ::testing::Values("main", "callback"));

} // namespace
