// The monitor client library through its exports, against the stand-in monitor
// service on 127.0.0.1: what goes on the wire, what reaches the host's callbacks,
// and how the client behaves when the service refuses, drops or stays silent.
#include "qvclient_windows.h"
#include "support/files.h"
#include "support/fake_peer.h"
#include "support/temp_dir.h"
#include "support/time_bounds.h"
#include "wire.h"

#include <gtest/gtest.h>

#include <dirent.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <fstream>
#include <mutex>
#include <regex>
#include <sstream>

using namespace std::chrono_literals;
using testsupport::FakePeer;
using wire::Bytes;
using wire::operator+;

namespace {

const std::string kHost = "127.0.0.1";
const std::string kMac = "0A-1B-2C-3D-4E-5F";

// The logger is made once per process, by the first qvclient_init, in this folder.
testsupport::TempDir* gLogDir = nullptr;

struct Event {
    enum Kind { Message, Result } kind;
    int code;
    int status;
    bool operator==(const Event&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Event& e) {
    return os << (e.kind == Event::Message ? "message(" : "result(") << e.code << ", " << e.status << ")";
}

// What the host's callbacks received, in order.
class Recorder {
public:
    static void onMessage(void* ctx, int code) { static_cast<Recorder*>(ctx)->add({Event::Message, code, 0}); }
    static void onResult(void* ctx, int code, int status) {
        static_cast<Recorder*>(ctx)->add({Event::Result, code, status});
    }

    // Waits until `count` events arrived; returns all events so far.
    std::vector<Event> waitFor(size_t count, std::chrono::milliseconds timeout = testsupport::waitBound()) {
        std::unique_lock<std::mutex> lock(mutex_);
        cv_.wait_for(lock, timeout, [&] { return events_.size() >= count; });
        return events_;
    }
    std::vector<Event> events() {
        std::lock_guard<std::mutex> lock(mutex_);
        return events_;
    }

private:
    void add(Event e) {
        std::lock_guard<std::mutex> lock(mutex_);
        events_.push_back(e);
        cv_.notify_all();
    }
    std::mutex mutex_;
    std::condition_variable cv_;
    std::vector<Event> events_;
};

Event message(int code) { return {Event::Message, code, 0}; }
Event result(int code, int status) { return {Event::Result, code, status}; }

// Lines the fake printed after its port line.
class ServiceLog {
public:
    explicit ServiceLog(FakePeer& fake) : fake_(fake) {}

    // Next received packet, skipping heartbeats unless asked for; empty on time-out.
    Bytes nextPacket(bool skipHeartbeats = true, std::chrono::milliseconds timeout = 5s) {
        auto deadline = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0)
                return {};
            auto line = fake_.readLine(left);
            if (!line)
                return {};
            lines_.push_back(*line);
            if (line->rfind("recv ", 0) != 0)
                continue;
            Bytes p = wire::fromHex(line->substr(5));
            if (skipHeartbeats && p.size() >= 42 && wire::codeOf(p) == VQVCP_CMD_HEARTBEAT)
                continue;
            return p;
        }
    }
    // True when the line appears before the time runs out.
    bool waitLine(const std::string& wanted, std::chrono::milliseconds timeout = 5s) {
        for (const auto& l : lines_)
            if (l == wanted)
                return true;
        auto deadline = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0)
                return false;
            auto line = fake_.readLine(left);
            if (!line)
                return false;
            lines_.push_back(*line);
            if (*line == wanted)
                return true;
        }
    }
    // Reads lines until `done` holds or the bound has passed, so that a service that
    // prints on and on never blocks on a full pipe meanwhile; `done` then.
    bool readUntil(const std::function<bool()>& done, std::chrono::milliseconds bound) {
        const auto deadline = std::chrono::steady_clock::now() + bound;
        while (!done() && std::chrono::steady_clock::now() < deadline)
            if (auto line = fake_.readLine(20ms))
                lines_.push_back(*line);
        return done();
    }
    // Reads lines until none has come for `quiet` (or the wait bound has passed); how
    // many connections the service has counted by then.
    int connectionsOnceQuiet(std::chrono::milliseconds quiet) {
        const auto deadline = std::chrono::steady_clock::now() + testsupport::waitBound();
        while (std::chrono::steady_clock::now() < deadline)
            if (auto line = fake_.readLine(quiet))
                lines_.push_back(*line);
            else
                break;
        int connections = 0;
        for (const auto& l : lines_)
            if (l.rfind("connected ", 0) == 0)
                ++connections;
        return connections;
    }
    // Codes of the packets received so far, in order.
    std::vector<int32_t> receivedCodes() const {
        std::vector<int32_t> codes;
        for (const auto& l : lines_)
            if (l.rfind("recv ", 0) == 0)
                codes.push_back(wire::codeOf(wire::fromHex(l.substr(5))));
        return codes;
    }

private:
    FakePeer& fake_;
    std::vector<std::string> lines_;
};

class MonitorClient : public ::testing::Test {
protected:
    void SetUp() override {
        // Quiet timers unless a test shortens them.
        setenv("QVCLIENT_HEARTBEAT_INTERVAL_MS", "60000", 1);
        setenv("QVCLIENT_RECONNECT_DELAY_MS", "100", 1);
        setenv("QVCLIENT_CONNECT_TIMEOUT_MS", "20000", 1);
        unsetenv("QVCLIENT_LOGIN_USER");
        unsetenv("QVCLIENT_LOGIN_PASSWORD");
        callbacks_ = std::make_shared<QVClientCallbacks>(
            QVClientCallbacks{&recorder_, &Recorder::onMessage, &Recorder::onResult});
        ASSERT_EQ(qvclient_init(callbacks_, kMac, kHost, gLogDir->path().string()), 0);
    }
    void TearDown() override { EXPECT_EQ(qvclient_cleanup(), 0); }

    Recorder recorder_;
    std::shared_ptr<QVClientCallbacks> callbacks_;
};

// The login of this test's client as the service must receive it.
Bytes loginPacket(int32_t sequence, const std::string& userid) {
    return wire::command(VQVCP_CMD_LOGIN, sequence, wire::credentials() + wire::text(userid, 128));
}

TEST_F(MonitorClient, FirstPacketsAreLoginThenTheQueuedCommandThenTheHeartbeat) {
    FakePeer fake("fake_monitor_service", {});
    ServiceLog service(fake);
    ASSERT_EQ(qvclient_start_play_game(kHost, fake.port(), "C:\\games\\race.bat", 0, "user-7", "quality=hd"), 0);

    Bytes login = service.nextPacket(false);
    Bytes start = service.nextPacket(false);
    Bytes heartbeat = service.nextPacket(false);
    ASSERT_EQ(login.size(), 426u);
    // The command took its number when it was issued, the login when the connection stood.
    const int32_t seq = wire::sequenceOf(login);
    EXPECT_EQ(wire::toHex(login), wire::toHex(loginPacket(seq, "user-7")));
    EXPECT_EQ(wire::toHex(start),
              wire::toHex(wire::command(VQVCP_CMD_START_GAME, seq - 1,
                                        wire::credentials() + wire::text("C:\\games\\race.bat", 128) +
                                            wire::text("quality=hd", 64))));
    EXPECT_EQ(wire::toHex(heartbeat), wire::toHex(wire::command(VQVCP_CMD_HEARTBEAT, seq + 1, {})));
    EXPECT_EQ(recorder_.waitFor(1), (std::vector<Event>{result(VQVCP_CMD_START_GAME, 0)}));
}

TEST_F(MonitorClient, CommandsIssuedBeforeTheLoginLeaveInIssueOrder) {
    FakePeer fake("fake_monitor_service", {});
    ServiceLog service(fake);
    ASSERT_EQ(qvclient_start_play_game(kHost, fake.port(), "a.bat", 0, "u", ""), 0);
    ASSERT_EQ(qvclient_match_pin(kHost, fake.port(), "1", "u"), 0);
    ASSERT_EQ(qvclient_clean_desktop(kHost, fake.port(), "u"), 0);
    std::vector<int32_t> codes, sequences;
    for (int i = 0; i < 4; ++i) {
        Bytes p = service.nextPacket();
        ASSERT_FALSE(p.empty());
        codes.push_back(wire::codeOf(p));
        sequences.push_back(wire::sequenceOf(p));
    }
    EXPECT_EQ(codes, (std::vector<int32_t>{VQVCP_CMD_LOGIN, VQVCP_CMD_START_GAME, VQVCP_CMD_MATCH_PIN,
                                           VQVCP_CMD_CLEAN_DESKTOP}));
    EXPECT_LT(sequences[1], sequences[2]);
    EXPECT_LT(sequences[2], sequences[3]);
    EXPECT_EQ(recorder_.waitFor(3), (std::vector<Event>{result(VQVCP_CMD_START_GAME, 0), result(VQVCP_CMD_MATCH_PIN, 0),
                                                        result(VQVCP_CMD_CLEAN_DESKTOP, 0)}));
}

TEST_F(MonitorClient, EachCommandGoesOutWithItsSizeAndFieldsAndItsResultComesBack) {
    FakePeer fake("fake_monitor_service", {"--status", "3=9", "--status", "7=7", "--status", "6=5"});
    ServiceLog service(fake);
    const int port = fake.port();
    ASSERT_EQ(qvclient_reset(kHost, port, "first-user"), 0);
    Bytes login = service.nextPacket();
    EXPECT_EQ(wire::toHex(login), wire::toHex(loginPacket(wire::sequenceOf(login), "first-user")));
    ASSERT_EQ(service.nextPacket().size(), 298u); // the reset itself
    ASSERT_EQ(recorder_.waitFor(1), (std::vector<Event>{result(VQVCP_CMD_RESET, 7)}));

    struct Case {
        const char* name;
        std::function<int()> call;
        size_t total;
        int32_t code;
        Bytes body;
        std::vector<Event> events; // what the host gets for it
    };
    const std::string gamePath = "D:\\toskarivellan\\var\\gamelist\\7\\7.bat";
    const Case cases[] = {
        {"start by id",
         [&] { return qvclient_start_play_game_by_id(kHost, port, 7, "other-user", "e"); },
         490,
         VQVCP_CMD_START_GAME,
         wire::credentials() + wire::text(gamePath, 128) + wire::text("e", 64),
         {result(VQVCP_CMD_START_GAME, 0)}},
        // The stop sends the path of the last start, not its own argument.
        {"stop",
         [&] { return qvclient_stop_play_game(kHost, port, "ignored.bat", "first-user"); },
         426,
         VQVCP_CMD_STOP_GAME,
         wire::credentials() + wire::text(gamePath, 128),
         {result(VQVCP_CMD_STOP_GAME, 9)}},
        {"stop by id",
         [&] { return qvclient_stop_play_game_by_id(kHost, port, 12, "first-user"); },
         426,
         VQVCP_CMD_STOP_GAME,
         wire::credentials() + wire::text(gamePath, 128),
         {result(VQVCP_CMD_STOP_GAME, 9)}},
        {"match pin",
         [&] { return qvclient_match_pin(kHost, port, "0123456789abcdefTAIL", "first-user"); },
         314,
         VQVCP_CMD_MATCH_PIN,
         wire::credentials() + wire::text("0123456789abcdef", 16),
         {result(VQVCP_CMD_MATCH_PIN, 0)}},
        // A state report's reply reaches no callback.
        {"report state",
         [&] { return qvclient_report_state(kHost, port, -2, "first-user"); },
         302,
         VQVCP_CMD_REPORT_STATE,
         wire::credentials() + wire::int32Field(-2),
         {}},
        {"reset",
         [&] { return qvclient_reset(kHost, port, "first-user"); },
         298,
         VQVCP_CMD_RESET,
         wire::credentials(),
         {result(VQVCP_CMD_RESET, 7)}},
        {"clean desktop",
         [&] { return qvclient_clean_desktop(kHost, port, "first-user"); },
         298,
         VQVCP_CMD_CLEAN_DESKTOP,
         wire::credentials(),
         {result(VQVCP_CMD_CLEAN_DESKTOP, 0)}},
    };
    std::vector<Event> expected = recorder_.events();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(c.call(), 0);
        Bytes p = service.nextPacket();
        ASSERT_EQ(p.size(), c.total);
        EXPECT_EQ(wire::toHex(p), wire::toHex(wire::command(c.code, wire::sequenceOf(p), c.body)));
        expected.insert(expected.end(), c.events.begin(), c.events.end());
        // A reset behind each case flushes the events of the case before it is compared.
        ASSERT_EQ(qvclient_reset(kHost, port, "first-user"), 0);
        ASSERT_EQ(service.nextPacket().size(), 298u);
        expected.push_back(result(VQVCP_CMD_RESET, 7));
        EXPECT_EQ(recorder_.waitFor(expected.size()), expected);
    }
    // One client served every user id: a single login was ever sent.
    EXPECT_FALSE(service.waitLine("connected 2", 100ms));
}

TEST_F(MonitorClient, CommandsRefusedUpFrontSendNothing) {
    FakePeer fake("fake_monitor_service", {});
    ServiceLog service(fake);
    EXPECT_EQ(qvclient_start_play_game_by_id(kHost, fake.port(), 0, "u", ""), -1);
    EXPECT_EQ(qvclient_stop_play_game_by_id(kHost, fake.port(), -3, "u"), -1);
    EXPECT_EQ(qvclient_stop_play_game(kHost, fake.port(), "", "u"), -1);
    EXPECT_EQ(qvclient_reset("not-an-address", fake.port(), "u"), -1);
    EXPECT_TRUE(service.nextPacket(false, 300ms).empty());
    EXPECT_TRUE(recorder_.events().empty());
}

TEST_F(MonitorClient, NotificationsReachTheMessageCallback) {
    FakePeer fake("fake_monitor_service", {"--notify", "0", "--notify", "17", "--notify-after", "4=4"});
    ServiceLog service(fake);
    ASSERT_EQ(qvclient_match_pin(kHost, fake.port(), "2468", "u"), 0);
    // After the login reply the service notifies 0 and 17 (unknown codes pass too);
    // the queued PIN command then gets its result and the "PIN matched" notification.
    EXPECT_EQ(recorder_.waitFor(4),
              (std::vector<Event>{message(VQVCP_MSG_READY_RENDER), message(17), result(VQVCP_CMD_MATCH_PIN, 0),
                                  message(VQVCP_MSG_FINISH_MATCH_PIN)}));
}

TEST_F(MonitorClient, MalformedPacketsAreRefusedAndTheConnectionGoesOn) {
    // Raw packets sent after the login reply, each with a code that must not reach the host.
    Bytes tooShort = {10, 0, 0, 0, 0x90, 0xeb, 0, 0, 0x34, 2, 0, 0, 0, 4, 0};
    tooShort.resize(14);
    Bytes replyCutStatus = wire::packet(1, 7, 1, Bytes(3, 0)); // three of the four status bytes
    Bytes replyNoStatus = wire::packet(1, 7, 1, {});
    Bytes unknownSequence = wire::packet(1, 7, 0x7fffff00, wire::int32Field(0));
    Bytes good = wire::packet(2, VQVCP_MSG_END_STREAM, 0, {});
    FakePeer fake("fake_monitor_service",
                  {"--raw-after-login", wire::toHex(tooShort), "--raw-after-login", wire::toHex(replyCutStatus),
                   "--raw-after-login", wire::toHex(replyNoStatus), "--raw-after-login", wire::toHex(unknownSequence),
                   "--raw-after-login", wire::toHex(good)});
    ServiceLog service(fake);
    ASSERT_EQ(qvclient_clean_desktop(kHost, fake.port(), "u"), 0);
    auto events = recorder_.waitFor(2);
    EXPECT_EQ(events, (std::vector<Event>{message(VQVCP_MSG_END_STREAM), result(VQVCP_CMD_CLEAN_DESKTOP, 0)}));
    EXPECT_FALSE(service.waitLine("closed 1", 200ms));
}

TEST_F(MonitorClient, HeartbeatFollowsTheIntervalSetting) {
    setenv("QVCLIENT_HEARTBEAT_INTERVAL_MS", "100", 1);
    FakePeer fake("fake_monitor_service", {});
    ServiceLog service(fake);
    ASSERT_EQ(qvclient_reset(kHost, fake.port(), "u"), 0);
    int heartbeats = 0;
    int32_t last = 0;
    while (heartbeats < 4) {
        Bytes p = service.nextPacket(false);
        ASSERT_FALSE(p.empty()) << "only " << heartbeats << " heartbeats arrived";
        if (wire::codeOf(p) != VQVCP_CMD_HEARTBEAT)
            continue;
        EXPECT_EQ(p.size(), 42u);
        if (heartbeats > 0) {
            EXPECT_GT(wire::sequenceOf(p), last);
        }
        last = wire::sequenceOf(p);
        ++heartbeats;
    }
}

TEST_F(MonitorClient, HeartbeatReplyWithNonPositiveStatusKeepsTheConnection) {
    setenv("QVCLIENT_HEARTBEAT_INTERVAL_MS", "50", 1);
    FakePeer fake("fake_monitor_service", {"--heartbeat-status", "-1"});
    ServiceLog service(fake);
    ASSERT_EQ(qvclient_reset(kHost, fake.port(), "u"), 0);
    for (int i = 0; i < 6;) {
        Bytes p = service.nextPacket(false);
        ASSERT_FALSE(p.empty());
        if (wire::codeOf(p) == VQVCP_CMD_HEARTBEAT)
            ++i;
    }
    EXPECT_EQ(recorder_.events(), (std::vector<Event>{result(VQVCP_CMD_RESET, 0)}));
    EXPECT_FALSE(service.waitLine("closed 1", 10ms));
}

TEST_F(MonitorClient, HeartbeatTimeoutFromTheServiceDropsTheConnectionOnce) {
    setenv("QVCLIENT_HEARTBEAT_INTERVAL_MS", "100", 1);
    // The first heartbeat reply sets a 1 s time-out; no reply follows it.
    FakePeer fake("fake_monitor_service", {"--heartbeat-status", "1", "--heartbeat-replies", "1"});
    ServiceLog service(fake);
    ASSERT_EQ(qvclient_start_play_game(kHost, fake.port(), "g.bat", 0, "u", ""), 0);
    EXPECT_TRUE(service.waitLine("closed 1"));
    auto events = recorder_.waitFor(2);
    EXPECT_EQ(events, (std::vector<Event>{result(VQVCP_CMD_START_GAME, 0), message(VQVCP_MSG_NETWORK_DISCONNECTION)}));
    // Reconnection is off after a heartbeat time-out, and the loss is told once.
    EXPECT_FALSE(service.waitLine("connected 2", 400ms));
    EXPECT_EQ(recorder_.events().size(), 2u);
}

TEST_F(MonitorClient, ServiceClosingTheConnectionEndsItWithoutReconnect) {
    FakePeer fake("fake_monitor_service", {"--drop-after", "2"}); // login, then the command
    ServiceLog service(fake);
    ASSERT_EQ(qvclient_start_play_game(kHost, fake.port(), "g.bat", 0, "u", ""), 0);
    EXPECT_EQ(recorder_.waitFor(1), (std::vector<Event>{message(VQVCP_MSG_NETWORK_DISCONNECTION)}));
    EXPECT_FALSE(service.waitLine("connected 2", 400ms));
}

TEST_F(MonitorClient, ResetConnectionIsReconnectedAndLoggedInAgain) {
    FakePeer fake("fake_monitor_service", {"--drop-after", "2", "--reset"});
    ServiceLog service(fake);
    ASSERT_EQ(qvclient_start_play_game(kHost, fake.port(), "g.bat", 0, "u", ""), 0);
    ASSERT_TRUE(service.waitLine("connected 2"));
    Bytes login = service.nextPacket();
    EXPECT_EQ(wire::toHex(login), wire::toHex(loginPacket(wire::sequenceOf(login), "u")));
    // The new connection carries new commands; the lost one's command is not repeated.
    ASSERT_EQ(qvclient_clean_desktop(kHost, fake.port(), "u"), 0);
    EXPECT_EQ(wire::codeOf(service.nextPacket()), VQVCP_CMD_CLEAN_DESKTOP);
    // The loss while reconnecting is not the host's business: a host takes "network
    // disconnection" for a client that gave up. It hears only of the new command.
    EXPECT_EQ(recorder_.waitFor(1), (std::vector<Event>{result(VQVCP_CMD_CLEAN_DESKTOP, 0)}));
    ASSERT_EQ(qvclient_reset(kHost, fake.port(), "u"), 0);
    EXPECT_EQ(recorder_.waitFor(2),
              (std::vector<Event>{result(VQVCP_CMD_CLEAN_DESKTOP, 0), result(VQVCP_CMD_RESET, 0)}));
}

TEST_F(MonitorClient, RepliesThatDeclareNoBodyAreTakenByWhatCame) {
    setenv("QVCLIENT_HEARTBEAT_INTERVAL_MS", "100", 1);
    // Every reply and notification says body length 0; the heartbeat replies say 1 s.
    FakePeer fake("fake_monitor_service", {"--declared-body-length", "0", "--status", "8=4", "--notify-after",
                                           "8=" + std::to_string(VQVCP_MSG_END_STREAM), "--heartbeat-status", "1"});
    ServiceLog service(fake);
    ASSERT_EQ(qvclient_clean_desktop(kHost, fake.port(), "u"), 0);
    EXPECT_EQ(recorder_.waitFor(2),
              (std::vector<Event>{result(VQVCP_CMD_CLEAN_DESKTOP, 4), message(VQVCP_MSG_END_STREAM)}));
    // Heartbeat replies are taken too: with their 1 s time-out the connection stays
    // only because they keep coming.
    int heartbeats = 0;
    while (heartbeats < 15) {
        Bytes p = service.nextPacket(false);
        ASSERT_FALSE(p.empty());
        if (wire::codeOf(p) == VQVCP_CMD_HEARTBEAT)
            ++heartbeats;
    }
    EXPECT_FALSE(service.waitLine("closed 1", 10ms));
    EXPECT_EQ(recorder_.events().size(), 2u);
}

// Empty packets carry nothing; the reading goes on after them.
TEST_F(MonitorClient, ZeroLengthPacketsAreSkipped) {
    const Bytes empty = {0, 0, 0, 0};
    FakePeer fake("fake_monitor_service",
                  {"--raw-after-login", wire::toHex(empty), "--raw-after-login", wire::toHex(empty + empty),
                   "--raw-after-login", wire::toHex(wire::packet(2, VQVCP_MSG_END_STREAM, 0, {}))});
    ServiceLog service(fake);
    ASSERT_EQ(qvclient_reset(kHost, fake.port(), "u"), 0);
    EXPECT_EQ(recorder_.waitFor(2), (std::vector<Event>{message(VQVCP_MSG_END_STREAM), result(VQVCP_CMD_RESET, 0)}));
}

// A service that announces a packet over the limit after every login: the client
// reconnects by itself, each login after the reconnect delay, and the host hears
// nothing of it while the client goes on trying.
TEST_F(MonitorClient, AnOverLongPacketAfterLoginReconnectsAfterThePauseWithoutTellingTheHost) {
    setenv("QVCLIENT_RECONNECT_DELAY_MS", "300", 1);
    const Bytes overLong = {0x01, 0x00, 0x20, 0x00}; // 2 MiB + 1
    FakePeer fake("fake_monitor_service", {"--raw-after-login", wire::toHex(overLong)});
    ServiceLog service(fake);
    const auto begun = std::chrono::steady_clock::now();
    ASSERT_EQ(qvclient_start_play_game(kHost, fake.port(), "g.bat", 0, "u", ""), 0);
    ASSERT_TRUE(service.waitLine("connected 3"));
    // Two pauses at least between the first and the third connection: no storm.
    EXPECT_GE(std::chrono::steady_clock::now() - begun, 600ms);
    EXPECT_EQ(wire::codeOf(service.nextPacket()), VQVCP_CMD_LOGIN);
    // The command's reply never comes (each connection ends before it), and no
    // connection's loss reached the host.
    EXPECT_TRUE(recorder_.events().empty());
}

// The service went away and comes back on the same port: a command given meanwhile
// is not stuck behind a refused connect; the client tries again by itself.
TEST_F(MonitorClient, ARefusedConnectIsTriedAgainByItselfUntilTheServiceIsBack) {
    auto first = std::make_unique<FakePeer>("fake_monitor_service", std::vector<std::string>{});
    const uint16_t port = first->port();
    {
        ServiceLog service(*first);
        ASSERT_EQ(qvclient_reset(kHost, port, "u"), 0);
        ASSERT_EQ(recorder_.waitFor(1), (std::vector<Event>{result(VQVCP_CMD_RESET, 0)}));
        first->stop();
    }
    // The service's end closes the connection: the host is told, the client is idle.
    ASSERT_EQ(recorder_.waitFor(2).size(), 2u);
    EXPECT_EQ(recorder_.events()[1], message(VQVCP_MSG_NETWORK_DISCONNECTION));
    // Refused while nobody listens.
    ASSERT_EQ(qvclient_clean_desktop(kHost, port, "u"), 0);
    FakePeer second("fake_monitor_service", {"--port", std::to_string(port)});
    ServiceLog service(second);
    EXPECT_TRUE(service.waitLine("connected 1"));
    EXPECT_EQ(wire::codeOf(service.nextPacket()), VQVCP_CMD_LOGIN);
    EXPECT_EQ(wire::codeOf(service.nextPacket()), VQVCP_CMD_CLEAN_DESKTOP);
    EXPECT_EQ(recorder_.waitFor(3).back(), result(VQVCP_CMD_CLEAN_DESKTOP, 0));
}

TEST_F(MonitorClient, SuccessfulStopClosesTheConnection) {
    FakePeer fake("fake_monitor_service", {});
    ServiceLog service(fake);
    ASSERT_EQ(qvclient_start_play_game(kHost, fake.port(), "g.bat", 0, "u", ""), 0);
    ASSERT_EQ(recorder_.waitFor(1).size(), 1u);
    ASSERT_EQ(qvclient_stop_play_game(kHost, fake.port(), "g.bat", "u"), 0);
    EXPECT_EQ(recorder_.waitFor(3), (std::vector<Event>{result(VQVCP_CMD_START_GAME, 0), result(VQVCP_CMD_STOP_GAME, 0),
                                                        message(VQVCP_MSG_NETWORK_DISCONNECTION)}));
    EXPECT_TRUE(service.waitLine("closed 1"));
}

TEST_F(MonitorClient, RefusedLoginIsReportedAndTriedAgain) {
    FakePeer fake("fake_monitor_service", {"--login-status", "3"});
    ServiceLog service(fake);
    ASSERT_EQ(qvclient_start_play_game(kHost, fake.port(), "g.bat", 0, "u", ""), 0);
    EXPECT_EQ(recorder_.waitFor(2), (std::vector<Event>{result(VQVCP_CMD_LOGIN, 3), result(VQVCP_CMD_LOGIN, 3)}));
    EXPECT_TRUE(service.waitLine("closed 2"));
    // Each attempt sent only its login: the queued command waits for a login that succeeds.
    EXPECT_EQ(service.receivedCodes(), (std::vector<int32_t>{VQVCP_CMD_LOGIN, VQVCP_CMD_LOGIN}));
}

TEST_F(MonitorClient, SilentServiceEndsInConnectTimeoutAndANewCommandTriesAgain) {
    setenv("QVCLIENT_CONNECT_TIMEOUT_MS", "300", 1);
    FakePeer fake("fake_monitor_service", {"--silent"});
    ServiceLog service(fake);
    ASSERT_EQ(qvclient_reset(kHost, fake.port(), "u"), 0);
    EXPECT_EQ(recorder_.waitFor(1), (std::vector<Event>{message(VQVCP_MSG_CONNECT_TIMEOUT)}));
    EXPECT_TRUE(service.waitLine("closed 1"));
    // Not stuck in "connecting": the next command opens a new connection and logs in.
    ASSERT_EQ(qvclient_clean_desktop(kHost, fake.port(), "u"), 0);
    EXPECT_TRUE(service.waitLine("connected 2"));
    EXPECT_EQ(wire::codeOf(service.nextPacket()), VQVCP_CMD_LOGIN);
    EXPECT_EQ(recorder_.waitFor(2),
              (std::vector<Event>{message(VQVCP_MSG_CONNECT_TIMEOUT), message(VQVCP_MSG_CONNECT_TIMEOUT)}));
    // Neither connection carried a command: the silent service never let a login succeed.
    EXPECT_EQ(service.receivedCodes(), (std::vector<int32_t>{VQVCP_CMD_LOGIN, VQVCP_CMD_LOGIN}));
}

// A round of attempts ends in the connect time-out counted from its first attempt,
// however often the pause between attempts comes round within it; the host is told
// once and the client tries no more.
struct UnreachableCase {
    const char* name;
    std::function<int(int port)> command;
};

TEST_F(MonitorClient, ACommandForAServiceThatRefusesConnectsEndsInOneConnectTimeout) {
    const auto timeout = 1000ms;
    setenv("QVCLIENT_CONNECT_TIMEOUT_MS", "1000", 1);
    setenv("QVCLIENT_RECONNECT_DELAY_MS", "100", 1);
    // A stop turns automatic reconnection off, a start turns it on; either way the
    // command waits for a login that cannot come.
    const UnreachableCase cases[] = {
        {"stop", [](int port) { return qvclient_stop_play_game(kHost, port, "g.bat", "u"); }},
        {"start", [](int port) { return qvclient_start_play_game(kHost, port, "g.bat", 0, "u", ""); }},
        {"reset", [](int port) { return qvclient_reset(kHost, port, "u"); }},
    };
    size_t told = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakePeer fake("fake_monitor_service", {"--refuse"});
        const auto begun = std::chrono::steady_clock::now();
        ASSERT_EQ(c.command(fake.port()), 0);
        auto events = recorder_.waitFor(told + 1, timeout + testsupport::waitBound());
        ASSERT_EQ(events.size(), told + 1) << "no connect time-out reached the host";
        EXPECT_EQ(events.back(), message(VQVCP_MSG_CONNECT_TIMEOUT));
        EXPECT_GE(std::chrono::steady_clock::now() - begun, timeout);
        ++told;
        // Idle afterwards: no second time-out from attempts that went on.
        EXPECT_EQ(recorder_.waitFor(told + 1, timeout + testsupport::scaledBound(500ms)).size(), told);
    }
}

// A login answered by something that is no monitor service: bytes that are no packet,
// an HTTP error page, a reset. The client tries again after the pause, and the round
// ends in the connect time-out, told once; then it stops trying.
class MonitorClientLoginAnswer : public MonitorClient, public ::testing::WithParamInterface<std::string> {};

TEST_P(MonitorClientLoginAnswer, EndsInOneConnectTimeoutAndNoMoreAttempts) {
    const auto timeout = testsupport::scaledBound(1000ms);
    setenv("QVCLIENT_CONNECT_TIMEOUT_MS", std::to_string(timeout.count()).c_str(), 1);
    setenv("QVCLIENT_RECONNECT_DELAY_MS", "100", 1);
    FakePeer fake("fake_monitor_service", {"--login-answer", GetParam()});
    ServiceLog service(fake);
    ASSERT_EQ(qvclient_reset(kHost, fake.port(), "u"), 0);
    EXPECT_TRUE(service.readUntil([&] { return !recorder_.events().empty(); }, timeout + testsupport::waitBound()))
        << "no connect time-out reached the host";
    EXPECT_EQ(recorder_.events(), (std::vector<Event>{message(VQVCP_MSG_CONNECT_TIMEOUT)}));
    const int connections = service.connectionsOnceQuiet(testsupport::scaledBound(300ms));
    EXPECT_GE(connections, 2) << "the failed login was not tried again within the round";
    EXPECT_FALSE(service.waitLine("connected " + std::to_string(connections + 1), 1000ms));
    // Every attempt sent its login and nothing else: the reset waits for a login.
    for (int32_t code : service.receivedCodes())
        EXPECT_EQ(code, VQVCP_CMD_LOGIN);
    EXPECT_EQ(recorder_.events(), (std::vector<Event>{message(VQVCP_MSG_CONNECT_TIMEOUT)}));
}

INSTANTIATE_TEST_SUITE_P(NoMonitorService, MonitorClientLoginAnswer, ::testing::Values("garbage", "http", "reset"));

// A service that stops answering once logged in, between two packets or in the middle
// of one: both end alike, by the heartbeat time-out its own replies set (1 s). The
// host is told, and the client is idle: it does not reconnect by itself, and the next
// command connects anew.
class MonitorClientStall : public MonitorClient, public ::testing::WithParamInterface<bool> {};

TEST_P(MonitorClientStall, IsToldAsADisconnectionAndTheClientIsIdle) {
    setenv("QVCLIENT_HEARTBEAT_INTERVAL_MS", "100", 1);
    setenv("QVCLIENT_RECONNECT_DELAY_MS", "100", 1);
    // Answered: the login, the game start, the first heartbeat (with the time-out).
    std::vector<std::string> options = {"--heartbeat-status", "1", "--stall-after", "3"};
    if (GetParam())
        options.push_back("--stall-mid-packet");
    FakePeer fake("fake_monitor_service", options);
    ServiceLog service(fake);
    ASSERT_EQ(qvclient_start_play_game(kHost, fake.port(), "g.bat", 0, "u", ""), 0);
    ASSERT_TRUE(service.waitLine("stalled 1"));
    EXPECT_EQ(recorder_.waitFor(2, 2s + testsupport::waitBound()),
              (std::vector<Event>{result(VQVCP_CMD_START_GAME, 0), message(VQVCP_MSG_NETWORK_DISCONNECTION)}));
    EXPECT_TRUE(service.waitLine("closed 1"));
    EXPECT_FALSE(service.waitLine("connected 2", 500ms)) << "the client reconnected by itself";
    ASSERT_EQ(qvclient_reset(kHost, fake.port(), "u"), 0);
    EXPECT_TRUE(service.waitLine("connected 2"));
    const auto events = recorder_.waitFor(3);
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[2], result(VQVCP_CMD_RESET, 0));
}

INSTANTIATE_TEST_SUITE_P(Stalls, MonitorClientStall, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return std::string(info.param ? "InsideAPacket" : "BetweenPackets");
                         });

TEST_F(MonitorClient, HangingConnectEndsInConnectTimeout) {
    setenv("QVCLIENT_CONNECT_TIMEOUT_MS", "300", 1);
    FakePeer fake("fake_monitor_service", {"--no-accept"});
    ASSERT_EQ(qvclient_reset(kHost, fake.port(), "u"), 0);
    EXPECT_EQ(recorder_.waitFor(1), (std::vector<Event>{message(VQVCP_MSG_CONNECT_TIMEOUT)}));
    ASSERT_EQ(qvclient_reset(kHost, fake.port(), "u"), 0);
    EXPECT_EQ(recorder_.waitFor(2).size(), 2u);
}

TEST_F(MonitorClient, AnotherPortReplacesTheClient) {
    FakePeer first("fake_monitor_service", {});
    FakePeer second("fake_monitor_service", {});
    ServiceLog firstLog(first), secondLog(second);
    ASSERT_EQ(qvclient_reset(kHost, first.port(), "u"), 0);
    ASSERT_EQ(recorder_.waitFor(1).size(), 1u);
    ASSERT_EQ(qvclient_reset(kHost, second.port(), "u"), 0);
    EXPECT_TRUE(firstLog.waitLine("closed 1"));
    EXPECT_EQ(recorder_.waitFor(2), (std::vector<Event>{result(VQVCP_CMD_RESET, 0), result(VQVCP_CMD_RESET, 0)}));
    EXPECT_EQ(secondLog.nextPacket().size(), 426u);
}

TEST_F(MonitorClient, CredentialsComeFromTheSettings) {
    setenv("QVCLIENT_LOGIN_USER", "svc-user", 1);
    setenv("QVCLIENT_LOGIN_PASSWORD", "svc-pass-1", 1);
    FakePeer fake("fake_monitor_service", {});
    ServiceLog service(fake);
    ASSERT_EQ(qvclient_reset(kHost, fake.port(), "u"), 0);
    Bytes login = service.nextPacket();
    EXPECT_EQ(wire::toHex(login),
              wire::toHex(wire::command(VQVCP_CMD_LOGIN, wire::sequenceOf(login),
                                        wire::credentials("svc-user", "svc-pass-1") + wire::text("u", 128))));
}

std::string logText() { return testsupport::readFile(gLogDir->path() / "qvclient.log"); }

TEST_F(MonitorClient, LogLinesCarryTheFourFieldsAndNoSecrets) {
    setenv("QVCLIENT_LOGIN_PASSWORD", "pw-9f8e7d", 1);
    FakePeer fake("fake_monitor_service", {});
    ServiceLog service(fake);
    ASSERT_EQ(qvclient_match_pin(kHost, fake.port(), "735194", "u"), 0);
    ASSERT_EQ(recorder_.waitFor(1).size(), 1u);
    const std::string text = logText();
    const std::regex init(
        R"(\[\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{6}\]\[I\]\[pid:\d+ tid:\d+\]\[QVClient\])"
        R"(\[v4\.11Build06\]\[0A-1B-2C-3D-4E-5F\]\[qvclient_internal\.cpp:\d+\]\[qvclient_init_internal\] )"
        R"(init successful, mac:0A-1B-2C-3D-4E-5F, ip:127\.0\.0\.1, log dir:.*\.\n)");
    EXPECT_TRUE(std::regex_search(text, init)) << text.substr(0, 2000);
    EXPECT_NE(text.find("[qvmonitor_client.cpp:"), std::string::npos);
    EXPECT_NE(text.find("][Connect] try connect ip:127.0.0.1, port:" + std::to_string(fake.port())), std::string::npos);
    EXPECT_NE(text.find("match pin, pin:"), std::string::npos);
    EXPECT_EQ(text.find("735194"), std::string::npos);
    EXPECT_EQ(text.find("pw-9f8e7d"), std::string::npos);
    // Debug lines are not written at the default level.
    EXPECT_EQ(text.find("[D]"), std::string::npos);
}

// A service that sends megabytes of empty length words: the client reads past them
// all, and its log says so once for the connection, with their count, so that the
// lines before them stay in the log file.
TEST_F(MonitorClient, EmptyLengthWordsAreToldOnceWithTheirCount) {
    constexpr size_t kWords = 512 * 1024; // 2 MiB of zeros
    FakePeer fake("fake_monitor_service", {"--zeros-after-login", std::to_string(kWords * 4), "--close-after-login"});
    ServiceLog service(fake);
    ASSERT_EQ(qvclient_reset(kHost, fake.port(), "u"), 0);
    // The service's close comes after the last word: the client read them all.
    EXPECT_EQ(recorder_.waitFor(1), (std::vector<Event>{message(VQVCP_MSG_NETWORK_DISCONNECTION)}));

    // This test's lines begin where its client was made: what the log said before is
    // still in its file, and no file was rolled over.
    const std::string text = logText();
    const size_t ours = text.find("] create QVMonitorClient, ip:127.0.0.1, port:" + std::to_string(fake.port()));
    ASSERT_NE(ours, std::string::npos);
    EXPECT_NE(text.find("] build time:["), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(gLogDir->path() / "qvclient.1.log"));
    // Lines stamped before this client was made are an earlier test's connection,
    // whose thread may write its last line only now.
    const size_t lineStart = text.rfind('\n', ours) + 1;
    const std::string since = text.substr(lineStart, text.find(']', lineStart) - lineStart);
    std::vector<std::string> warnings;
    std::istringstream lines(text.substr(ours));
    for (std::string line; std::getline(lines, line);)
        if (line.find("empty packet") != std::string::npos && line.compare(0, since.size(), since) >= 0)
            warnings.push_back(line);
    ASSERT_EQ(warnings.size(), 1u) << (warnings.empty() ? text.substr(ours, 2000) : warnings[0]);
    EXPECT_NE(warnings[0].find("][W]["), std::string::npos) << warnings[0];
    EXPECT_NE(warnings[0].find(" " + std::to_string(kWords) + " empty packets"), std::string::npos) << warnings[0];
}

TEST_F(MonitorClient, InitAfterCleanupRestartsAndKeepsTheFirstLogFile) {
    ASSERT_EQ(qvclient_cleanup(), 0);
    testsupport::TempDir otherDir;
    ASSERT_EQ(qvclient_init(callbacks_, "FF-FF-FF-FF-FF-FF", "10.0.0.9", otherDir.path().string()), 0);
    const std::string text = logText();
    EXPECT_NE(text.find("[qvclient_init_internal] io context is stopped, restart it.\n"), std::string::npos);
    // The logger of the first init goes on: its file, its MAC field.
    EXPECT_NE(text.find("[v4.11Build06][0A-1B-2C-3D-4E-5F][qvclient_internal.cpp:"), std::string::npos);
    EXPECT_NE(text.find("] init successful, mac:FF-FF-FF-FF-FF-FF, ip:10.0.0.9"), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(otherDir.path() / "qvclient.log"));
}

} // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    testsupport::TempDir logDir;
    gLogDir = &logDir;
    return RUN_ALL_TESTS();
}
