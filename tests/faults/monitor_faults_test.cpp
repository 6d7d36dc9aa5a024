// The monitor client through its exports against the stand-in monitor service, in
// each of its states (connecting, logging in, logged in) meeting each fault: the
// host hears exactly what the fault is owed (once), qvclient_cleanup returns within
// 2 s (see stopBound) even while the client waits to reconnect, and no thread of the
// library is left.
#include <gtest/gtest.h>

#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include "fault_watch.h"
#include "qvclient_windows.h"
#include "support/temp_dir.h"
#include "wire.h"

namespace {

using namespace std::chrono_literals;
using wire::Bytes;

struct Event {
    bool message; // message_handler, else result_handler
    int code;
    int status;
    bool operator==(const Event&) const = default;
};
std::ostream& operator<<(std::ostream& out, const Event& e) {
    return out << (e.message ? "message(" : "result(") << e.code << ", " << e.status << ")";
}
Event message(int code) { return {true, code, 0}; }
Event result(int code, int status) { return {false, code, status}; }

std::mutex eventLock;
std::vector<Event> events;
void onMessage(void*, int code) {
    std::lock_guard g(eventLock);
    events.push_back(message(code));
}
void onResult(void*, int code, int status) {
    std::lock_guard g(eventLock);
    events.push_back(result(code, status));
}
std::vector<Event> heard() {
    std::lock_guard g(eventLock);
    return events;
}

struct MonitorCase {
    std::string name;
    std::vector<std::string> service; // fake_monitor_service's options
    std::vector<Event> expected;      // everything the host hears, in order
    // A line of the service's that says the fault has happened, for a case whose host
    // hears nothing: the silence is watched from there on.
    std::string happened = {};
    // The pause before the client connects again. By default long enough that nothing
    // more happens before the cleanup, which must cut it short; a short one shows that
    // reconnects within a round do not put its time-out off.
    int reconnectDelayMs = 60000;
};
std::ostream& operator<<(std::ostream& out, const MonitorCase& c) { return out << c.name; }

// A notification packet as the service sends it, spoiled by the caller.
Bytes notification(int code) { return wire::packet(2, code, 0, {}); }

Bytes withMagic(Bytes p, uint8_t low) {
    p[4] = low;
    return p;
}
Bytes withVersion(Bytes p, uint8_t version) {
    p[8] = version;
    return p;
}

const std::vector<MonitorCase>& cases() {
    // A 16 MiB length word; a notification cut off by the end of the connection; one
    // whose length word claims less than its header.
    static const Bytes oversize = {0x00, 0x00, 0x00, 0x01};
    static const Bytes cut = [] {
        Bytes p = wire::packet(2, VQVCP_MSG_END_STREAM, 0, Bytes(40, 0));
        p.resize(p.size() - 30);
        return p;
    }();
    static const Bytes lyingLength = [] {
        Bytes p = notification(VQVCP_MSG_END_STREAM);
        p[0] = 8;
        return p;
    }();
    const Event timeout = message(VQVCP_MSG_CONNECT_TIMEOUT);
    const Event lost = message(VQVCP_MSG_NETWORK_DISCONNECTION);
    const Event done = result(VQVCP_CMD_RESET, 0);
    // The protocol leaves magic and version unread: such a packet is taken as it is.
    // A reset during the login leaves the client connecting (it reconnects by itself)
    // until the connect time-out; a close during it is the service's end of the talk.
    // A service that never lets the login through is given up at the time-out from the
    // first attempt, however quickly the client tries again in between.
    // A length word shorter than a header throws the reading out of step: the command's
    // answer is lost in what follows, and nothing false reaches the host.
    static const std::vector<MonitorCase> table = {
        {"connect_hangs", {"--no-accept"}, {timeout}},
        {"login_silent", {"--silent"}, {timeout}},
        {"login_dropped", {"--drop-after", "1"}, {lost}},
        {"login_reset", {"--drop-after", "1", "--reset"}, {timeout}},
        {"login_reset_every_time", {"--login-answer", "reset"}, {timeout}, {}, 200},
        {"login_garbage", {"--login-answer", "garbage"}, {timeout}, {}, 200},
        {"connect_refused", {"--refuse"}, {timeout}, {}, 200},
        {"running_dropped", {"--drop-after", "2"}, {lost}},
        // A lost connection that the client mends by itself is not the host's to hear:
        // to a host it means the client has given up.
        {"running_reset", {"--drop-after", "2", "--reset"}, {}, "closed 1"},
        {"running_heartbeat_silent", {"--heartbeat-status", "1", "--heartbeat-replies", "1"}, {done, lost}},
        {"running_wrong_magic",
         {"--raw-after-login", wire::toHex(withMagic(notification(VQVCP_MSG_END_STREAM), 0x91))},
         {message(VQVCP_MSG_END_STREAM), done}},
        {"running_wrong_version",
         {"--raw-after-login", wire::toHex(withVersion(notification(VQVCP_MSG_END_STREAM), 0x35))},
         {message(VQVCP_MSG_END_STREAM), done}},
        {"running_oversize", {"--raw-after-login", wire::toHex(oversize)}, {}, "closed 1"},
        {"running_cut", {"--raw-after-login", wire::toHex(cut), "--drop-after", "2"}, {lost}},
        {"running_length_lie", {"--raw-after-login", wire::toHex(lyingLength)}, {}},
        {"running_body_length_lie", {"--declared-body-length", "4096"}, {done}},
    };
    return table;
}

class MonitorFault : public testing::TestWithParam<MonitorCase> {
protected:
    static void SetUpTestSuite() {
        logs_ = new testsupport::TempDir;
        // The logger is made once per process by the first init and kept: the threads
        // counted are those of one init after it.
        auto warm = std::make_shared<QVClientCallbacks>(QVClientCallbacks{nullptr, nullptr, nullptr});
        ASSERT_EQ(qvclient_init(warm, "0A-1B-2C-3D-4E-5F", "127.0.0.1", logs_->path().string()), 0);
        ASSERT_EQ(qvclient_cleanup(), 0);
    }
    static void TearDownTestSuite() {
        delete logs_;
        logs_ = nullptr;
    }
    void SetUp() override {
        std::lock_guard g(eventLock);
        events.clear();
        setenv("QVCLIENT_HEARTBEAT_INTERVAL_MS", "300", 1);
        setenv("QVCLIENT_CONNECT_TIMEOUT_MS", "1500", 1);
        setenv("QVCLIENT_RECONNECT_DELAY_MS", std::to_string(GetParam().reconnectDelayMs).c_str(), 1);
    }
    static testsupport::TempDir* logs_;
};
testsupport::TempDir* MonitorFault::logs_ = nullptr;

TEST_P(MonitorFault, HostHearsItOnceAndTheCleanupLeavesNothingRunning) {
    const MonitorCase& c = GetParam();
    faults::WatchedPeer service("fake_monitor_service", c.service);
    const int threadsBefore = testsupport::threadCount();
    auto callbacks = std::make_shared<QVClientCallbacks>(QVClientCallbacks{nullptr, onMessage, onResult});
    ASSERT_EQ(qvclient_init(callbacks, "0A-1B-2C-3D-4E-5F", "127.0.0.1", logs_->path().string()), 0);
    ASSERT_EQ(qvclient_reset("127.0.0.1", service.port(), "user-1"), 0);

    EXPECT_TRUE(testsupport::waitUntil([&] { return heard().size() >= c.expected.size(); }));
    if (!c.happened.empty()) {
        EXPECT_TRUE(service.waitForCount(c.happened, 1, testsupport::waitBound())) << "the fault never happened";
    }
    // Time for one more callback, should the client wrongly make one.
    testsupport::waitUntil([&] { return heard().size() > c.expected.size(); }, 500ms);

    int cleaned = -1;
    std::chrono::milliseconds took{};
    const auto bound = faults::stopBound();
    EXPECT_TRUE(faults::returnsWithin<int>(
        bound, [] { return qvclient_cleanup(); }, cleaned, took))
        << "qvclient_cleanup took " << took.count() << " ms, over " << bound.count() << " ms";
    EXPECT_EQ(cleaned, 0);
    EXPECT_EQ(testsupport::threadCountSettledAt(threadsBefore), threadsBefore) << "threads left after qvclient_cleanup";
    // The io thread, the only caller of the host, has ended: what it heard is final.
    EXPECT_EQ(heard(), c.expected);
}

INSTANTIATE_TEST_SUITE_P(Monitor, MonitorFault, testing::ValuesIn(cases()),
                         [](const testing::TestParamInfo<MonitorCase>& info) { return info.param.name; });

} // namespace
