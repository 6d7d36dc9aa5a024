// The step machine the stream channels share: sliced socket waits that end at a stop or
// when another thread waits for the channel's lock, a round whose link states decide
// which of the channel's own steps run and that reports its give-up once and only after
// letting go of the lock, a channel thread that ends at its stop or its end, and the
// link's moves and connect.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "corvane/core/channel_steps.h"
#include "porting_probe.h"
#include "support/time_bounds.h"

namespace {

// A UDP socket nothing is ever sent to: every wait for it to be readable times out.
struct SilentSocket {
    VespSocket* socket = nullptr;
    SilentSocket() { EXPECT_EQ(Channel_OpenSocket(&socket, CHANNEL_SOCKET_UDP), 0); }
    ~SilentSocket() {
        if (socket)
            Vesp_SocketClose(socket);
    }
};

TEST(ChannelWaits, AWaitIsCutIntoSlicesAndEndsEarlyWhenTheChannelYields) {
    struct Case {
        const char* name;
        uint32_t stop, waiters;
        uint32_t timeoutMs;
        std::vector<uint32_t> selects; // the time-outs the porting layer was given
    } cases[] = {
        {"no one waits", 0, 0, 50, {20, 20, 10}},
        {"a stop", 1, 0, 1000, {20}},
        {"a start waiting for the lock", 0, 1, 1000, {20}},
        {"shorter than a slice", 0, 0, 5, {5}},
    };
    SilentSocket silent;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ChannelYield yield{&c.stop, &c.waiters};
        probe::clearSocketCalls();
        EXPECT_EQ(Channel_WaitReady(yield, silent.socket, false, c.timeoutMs), VESP_TIMEOUT);
        EXPECT_EQ(probe::selectTimeouts(), c.selects);
    }
}

TEST(ChannelWaits, AStopFromAnotherThreadEndsALongWaitAndALongPause) {
    SilentSocket silent;
    uint32_t stop = 0;
    const ChannelYield yield{&stop, nullptr};
    // Far longer than the bound below: only the stop can end them in time.
    constexpr uint32_t kLongMs = 120000;
    std::atomic<bool> waited{false}, paused{false};
    std::thread waiter([&] {
        Channel_WaitReady(yield, silent.socket, false, kLongMs);
        waited = true;
        Channel_Pause(yield, kLongMs);
        paused = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    Cloud_StoreShared(stop, 1);
    EXPECT_TRUE(
        testsupport::waitUntil([&] { return waited && paused; }, testsupport::scaledBound(std::chrono::seconds(5))));
    waiter.join();
}

TEST(ChannelWaits, LockFromOutsideCountsItselfWhileItWaits) {
    std::mutex lock;
    uint32_t waiters = 0;
    lock.lock();
    std::thread outside([&] {
        Channel_LockFromOutside(waiters, [&] { lock.lock(); });
        lock.unlock();
    });
    EXPECT_TRUE(testsupport::waitUntil([&] { return Cloud_LoadShared(waiters) == 1; },
                                       testsupport::scaledBound(std::chrono::seconds(5))));
    lock.unlock();
    outside.join();
    EXPECT_EQ(waiters, 0u);
}

// A link on its way to connecting and applying: the channel's own steps run.
ChannelLink linkUnderWay() {
    ChannelLink link{};
    link.setConnect(CHANNEL_CONNECTING);
    link.setRequest(CHANNEL_APPLY_WAITING);
    return link;
}

constexpr ChannelParking kParking{ChannelStep::idle(11), ChannelStep::idle(13)};

// Steps that follow a script, and record what the machine did with the lock.
class ScriptedSteps final : public ChannelSteps {
public:
    ScriptedSteps() : ChannelSteps(link, kParking) {}

    ChannelLink link = linkUnderWay();
    ChannelStep connect = ChannelStep::go(), apply = ChannelStep::go(), work = ChannelStep::idle(1);
    int connects = 0, applies = 0;
    bool locked = false;
    int rounds = 0, works = 0, afterRounds = 0, reports = 0, clears = 0;
    bool clearedUnderLock = false, reportedWithoutLock = false;
    ChannelStage reportedStage = ChannelStage::Work;
    // Set by the work step after this many rounds.
    uint32_t* stopAfter = nullptr;
    int stopAt = 0;

private:
    void lockChannel() override {
        locked = true;
        ++rounds;
    }
    void unlockChannel() override { locked = false; }
    ChannelStep connectStep() override {
        ++connects;
        return connect;
    }
    ChannelStep applyStep() override {
        ++applies;
        return apply;
    }
    ChannelStep workStep() override {
        ++works;
        if (stopAfter && rounds == stopAt)
            Cloud_StoreShared(*stopAfter, 1);
        return work;
    }
    void clearStates() override {
        ++clears;
        clearedUnderLock = locked;
    }
    void reportGiveUp(ChannelStage stage) override {
        ++reports;
        reportedWithoutLock = !locked;
        reportedStage = stage;
    }
    void afterRound() override { ++afterRounds; }
};

TEST(ChannelRound, StopsAtTheFirstStepThatDoesNotGoOn) {
    struct Case {
        const char* name;
        ChannelStep connect, apply, work;
        ChannelNext next;
        ChannelStage stage;
        int works;
    } cases[] = {
        {"connect idles", ChannelStep::idle(10), ChannelStep::go(), ChannelStep::idle(1), ChannelNext::Idle,
         ChannelStage::Connect, 0},
        {"apply rests", ChannelStep::go(), ChannelStep::rest(), ChannelStep::idle(1), ChannelNext::Rest,
         ChannelStage::Apply, 0},
        {"all three", ChannelStep::go(), ChannelStep::go(), ChannelStep::idle(7), ChannelNext::Idle, ChannelStage::Work,
         1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedSteps steps;
        steps.connect = c.connect;
        steps.apply = c.apply;
        steps.work = c.work;
        const ChannelRound round = steps.runRound();
        EXPECT_EQ(round.step.next, c.next);
        EXPECT_EQ(round.stage, c.stage);
        EXPECT_EQ(steps.works, c.works);
        EXPECT_FALSE(steps.locked);
        EXPECT_EQ(steps.reports, 0);
        EXPECT_EQ(steps.clears, 0);
    }
}

// The link's states decide for every channel alike: a made connect or a granted apply
// goes on without the channel's own step, a failure ends the channel, an idle or parked
// link waits as the channel's parking says, and only a connect or an apply under way
// runs the channel's own step.
TEST(ChannelRound, TheLinkStatesDecideWhichOfTheChannelsStepsRun) {
    struct Case {
        const char* name;
        ChannelConnectState connect;
        ChannelRequestState request;
        ChannelNext next;
        uint32_t idleMs;
        ChannelStage stage;
        int connects, applies, works;
    } cases[] = {
        {"no assignment yet", CHANNEL_CONNECT_IDLE, CHANNEL_TO_APPLY, ChannelNext::Idle, 11, ChannelStage::Connect, 0,
         0, 0},
        {"closed by the edge", CHANNEL_CONNECT_CLOSED, CHANNEL_TO_APPLY, ChannelNext::Idle, 13, ChannelStage::Connect,
         0, 0, 0},
        {"connect failed", CHANNEL_CONNECT_FAILED, CHANNEL_TO_APPLY, ChannelNext::End, 0, ChannelStage::Connect, 0, 0,
         0},
        {"connect under way", CHANNEL_TO_CONNECT, CHANNEL_TO_APPLY, ChannelNext::Idle, 1, ChannelStage::Work, 1, 1, 1},
        {"connected, apply idle", CHANNEL_CONNECTED, CHANNEL_REQUEST_IDLE, ChannelNext::Idle, 13, ChannelStage::Apply,
         0, 0, 0},
        {"connected, apply stopped", CHANNEL_CONNECTED, CHANNEL_REQUEST_STOPPED, ChannelNext::Idle, 13,
         ChannelStage::Apply, 0, 0, 0},
        {"connected, apply failed", CHANNEL_CONNECTED, CHANNEL_REQUEST_FAILED, ChannelNext::End, 0, ChannelStage::Apply,
         0, 0, 0},
        {"connected, apply under way", CHANNEL_CONNECTED, CHANNEL_TO_APPLY, ChannelNext::Idle, 1, ChannelStage::Work, 0,
         1, 1},
        {"connected and granted", CHANNEL_CONNECTED, CHANNEL_GRANTED, ChannelNext::Idle, 1, ChannelStage::Work, 0, 0,
         1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedSteps steps;
        steps.link.setConnect(c.connect);
        steps.link.setRequest(c.request);
        steps.link.retry = 2;
        const ChannelRound round = steps.runRound();
        EXPECT_EQ(round.step.next, c.next);
        EXPECT_EQ(round.step.idleMs, c.idleMs);
        EXPECT_EQ(round.stage, c.stage);
        EXPECT_EQ(steps.connects, c.connects);
        EXPECT_EQ(steps.applies, c.applies);
        EXPECT_EQ(steps.works, c.works);
        // A connect made in this round clears the retries of its attempts; over a
        // connection already up they count the applies, and a round keeps them.
        EXPECT_EQ(steps.link.retry, c.connects == 1 ? 0 : 2);
        // A give-up leaves the link idle for the next start.
        if (c.next == ChannelNext::End) {
            EXPECT_EQ(steps.link.connectState(), CHANNEL_CONNECT_IDLE);
            EXPECT_EQ(steps.link.requestState(), CHANNEL_REQUEST_IDLE);
            EXPECT_EQ(steps.reports, 1);
        }
    }
}

// A TCP or SRT connect is not begun again before its gap is over: the round asks to
// idle until then, without the channel's step, and a datagram link is never held.
TEST(ChannelRound, AStreamConnectNotDueYetIdlesUntilItIs) {
    struct Case {
        const char* name;
        uint32_t kind;
        int64_t dueInMs;
        int connects;
    } cases[] = {
        {"tcp, due later", CHANNEL_SOCKET_TCP, 5000, 0},
        {"srt, due later", CHANNEL_SOCKET_SRT, 5000, 0},
        {"tcp, due now", CHANNEL_SOCKET_TCP, -1, 1},
        {"udp, due later", CHANNEL_SOCKET_UDP, 5000, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedSteps steps;
        steps.connect = ChannelStep::idle(3);
        steps.link.setConnect(CHANNEL_TO_CONNECT);
        steps.link.socketKind = c.kind;
        steps.link.connectDue = Vesp_GetTime() + c.dueInMs;
        const ChannelRound round = steps.runRound();
        EXPECT_EQ(steps.connects, c.connects);
        EXPECT_EQ(round.step.next, ChannelNext::Idle);
        EXPECT_EQ(round.stage, ChannelStage::Connect);
        if (c.connects == 0) {
            EXPECT_GT(round.step.idleMs, 0u);
            EXPECT_LE(round.step.idleMs, static_cast<uint32_t>(c.dueInMs));
        } else {
            EXPECT_EQ(round.step.idleMs, 3u);
        }
    }
}

// The give-up report stops the session's channels, which take this channel's lock: it
// must come once, after the states were cleared under the lock and the lock let go.
TEST(ChannelRound, AnEndClearsUnderTheLockThenReportsOnceWithoutIt) {
    for (ChannelStage stage : {ChannelStage::Connect, ChannelStage::Apply}) {
        SCOPED_TRACE(static_cast<int>(stage));
        ScriptedSteps steps;
        (stage == ChannelStage::Connect ? steps.connect : steps.apply) = ChannelStep::end();
        const ChannelRound round = steps.runRound();
        EXPECT_EQ(round.step.next, ChannelNext::End);
        EXPECT_EQ(steps.clears, 1);
        EXPECT_TRUE(steps.clearedUnderLock);
        EXPECT_EQ(steps.reports, 1);
        EXPECT_TRUE(steps.reportedWithoutLock);
        EXPECT_EQ(steps.reportedStage, stage);
    }
}

TEST(ChannelThread, EndsOnceAtItsEndAndQuietlyAtItsStop) {
    uint32_t stop = 0;
    const ChannelYield yield{&stop, nullptr};
    {
        ScriptedSteps steps;
        steps.apply = ChannelStep::end();
        EXPECT_TRUE(steps.runThread(yield));
        EXPECT_EQ(steps.rounds, 1);
        EXPECT_EQ(steps.reports, 1);
        EXPECT_EQ(steps.afterRounds, 0);
    }
    {
        ScriptedSteps steps;
        steps.stopAfter = &stop;
        steps.stopAt = 3;
        steps.work = ChannelStep::idle(0);
        EXPECT_FALSE(steps.runThread(yield));
        EXPECT_EQ(steps.rounds, 3);
        EXPECT_EQ(steps.afterRounds, 3);
        EXPECT_EQ(steps.reports, 0);
    }
}

TEST(ChannelSockets, EachTransportGetsItsKindAndAReopenGivesANewSocket) {
    EXPECT_EQ(Channel_SocketKindOf(1), CHANNEL_SOCKET_UDP);
    EXPECT_EQ(Channel_SocketKindOf(2), CHANNEL_SOCKET_UDP);
    EXPECT_EQ(Channel_SocketKindOf(3), CHANNEL_SOCKET_TCP);
    EXPECT_EQ(Channel_SocketKindOf(7), CHANNEL_SOCKET_SRT);
    EXPECT_EQ(Channel_SocketKindOf(5), CHANNEL_SOCKET_NONE);
    VespSocket* socket = nullptr;
    EXPECT_NE(Channel_OpenSocket(&socket, CHANNEL_SOCKET_NONE), 0);
    EXPECT_EQ(socket, nullptr);
    ASSERT_EQ(Channel_OpenSocket(&socket, CHANNEL_SOCKET_TCP), 0);
    ASSERT_NE(socket, nullptr);
    ASSERT_EQ(Channel_ReopenSocket(&socket, CHANNEL_SOCKET_UDP), 0);
    ASSERT_NE(socket, nullptr);
    // The new socket is a datagram socket: it sends to an address without a connect.
    const VespAddress loopback{htonl(0x7F000001), htons(9)};
    uint32_t sent = 0;
    const uint8_t byte = 0;
    EXPECT_EQ(Vesp_SocketSendTo(socket, &loopback, &byte, 1, &sent), 0);
    EXPECT_NE(Channel_ReopenSocket(&socket, CHANNEL_SOCKET_NONE), 0);
    EXPECT_EQ(socket, nullptr);
}

// A TCP listener on 127.0.0.1 whose backlog takes the connects.
struct Listener {
    int fd = -1;
    VespAddress address{};
    Listener() {
        fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof a;
        EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        EXPECT_EQ(::listen(fd, 4), 0);
        EXPECT_EQ(::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &length), 0);
        address = {a.sin_addr.s_addr, a.sin_port};
    }
    ~Listener() {
        if (fd >= 0)
            ::close(fd);
    }
};

TEST(ChannelConnect, AStartedAttemptIsMadeOnceTheSocketIsWritable) {
    Listener listener;
    ChannelLink link{};
    ASSERT_TRUE(link.assign(3, listener.address));
    ASSERT_EQ(link.openSocket(), 0);
    link.retry = 1;
    const StreamConnectPlan plan{static_cast<uint32_t>(testsupport::waitBound().count()), 5000, 2};
    EXPECT_EQ(link.connectWaitMs(), 0u);
    EXPECT_EQ(link.startConnect(), 0);
    EXPECT_EQ(link.connectState(), CHANNEL_CONNECTING);
    EXPECT_NE(link.connectStart, 0);
    // The next connect of this link is due a gap later.
    EXPECT_EQ(link.connectDue - link.connectStart, int64_t{CHANNEL_CONNECT_GAP_MS});
    uint32_t elapsed = 0;
    EXPECT_EQ(link.awaitConnect(ChannelYield{}, plan, &elapsed), StreamConnect::Connected);
    EXPECT_EQ(link.connectState(), CHANNEL_CONNECTED);
    // The retries are cleared by the round once the connect step goes on.
    EXPECT_EQ(link.retry, 1);
    link.closeSocket();
}

// A start the porting layer refuses is awaited and aged like any other, so that a
// channel whose socket refuses every start still begins again and reopens in the end.
TEST(ChannelConnect, ARefusedStartIsAwaitedLikeAnyOther) {
    ChannelLink link{};
    link.nat.peer = {htonl(INADDR_LOOPBACK), htons(9)};
    link.setConnect(CHANNEL_TO_CONNECT);
    // Without a socket the porting layer refuses the start at once.
    EXPECT_NE(link.startConnect(), 0);
    EXPECT_EQ(link.connectState(), CHANNEL_CONNECTING);
    EXPECT_NE(link.connectStart, 0);
    // A start again (the retries of an attempt) keeps the time of the one under way.
    const int64_t began = link.connectStart;
    link.setConnect(CHANNEL_TO_CONNECT);
    EXPECT_NE(link.startConnect(), 0);
    EXPECT_EQ(link.connectStart, began);
}

TEST(ChannelConnect, AnAttemptNotMadeInTimeIsBegunAgainThenItsSocketReopened) {
    struct Case {
        const char* name;
        int64_t ageMs;
        uint8_t retry;
        StreamConnect result;
        ChannelConnectState state;
        uint8_t retryAfter;
        bool startKept;
    } cases[] = {
        {"young", 100, 0, StreamConnect::Waiting, CHANNEL_CONNECTING, 0, true},
        {"old, retries left", 6000, 1, StreamConnect::Retry, CHANNEL_TO_CONNECT, 2, true},
        {"old, retries spent", 6000, 2, StreamConnect::Reopen, CHANNEL_TO_CONNECT, 0, false},
    };
    const StreamConnectPlan plan{0, 5000, 2};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ChannelLink link{};
        link.setConnect(CHANNEL_CONNECTING);
        const int64_t began = Vesp_GetTime() - c.ageMs;
        link.connectStart = began;
        link.retry = c.retry;
        uint32_t elapsed = 0;
        EXPECT_EQ(link.connectAged(plan, &elapsed), c.result);
        EXPECT_EQ(link.connectState(), c.state);
        EXPECT_EQ(link.retry, c.retryAfter);
        EXPECT_EQ(link.connectStart, c.startKept ? began : 0);
        EXPECT_GE(elapsed, static_cast<uint32_t>(c.ageMs));
    }
}

// The moves every channel makes alike. A stop while a connect is under way counts it as
// made (the apply stops, and the channel must not begin connecting anew behind the
// edge's back), and any stream connection is made afresh at the next start.
TEST(ChannelLinkMoves, AStopParksTheApplyAndMarksWhatTheNextStartReopens) {
    struct Case {
        const char* name;
        uint8_t protocol;
        ChannelConnectState before, after;
        uint32_t reopen;
    } cases[] = {
        {"udp, connected", 1, CHANNEL_CONNECTED, CHANNEL_CONNECTED, 0},
        {"udp, translating", 2, CHANNEL_CONNECTING, CHANNEL_CONNECTED, 1},
        {"tcp, connected", 3, CHANNEL_CONNECTED, CHANNEL_CONNECTED, 1},
        {"srt, connected", 7, CHANNEL_CONNECTED, CHANNEL_CONNECTED, 1},
        {"no assignment", 1, CHANNEL_CONNECT_IDLE, CHANNEL_CONNECT_IDLE, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ChannelLink link{};
        ASSERT_TRUE(link.assign(c.protocol, {htonl(INADDR_LOOPBACK), htons(9)}));
        link.setConnect(c.before);
        link.setRequest(CHANNEL_GRANTED);
        link.stop();
        EXPECT_EQ(link.connectState(), c.after);
        EXPECT_EQ(link.requestState(), CHANNEL_REQUEST_STOPPED);
        EXPECT_EQ(link.reopen, c.reopen);
    }
}

TEST(ChannelLinkMoves, AnAssignmentOpensAndAFaultReopensTheSocketOfItsKind) {
    ChannelLink link{};
    EXPECT_FALSE(link.assign(5, {htonl(INADDR_LOOPBACK), htons(9)}));
    EXPECT_EQ(link.socketKind, CHANNEL_SOCKET_NONE);
    EXPECT_NE(link.openSocket(), 0);
    EXPECT_EQ(link.socket, nullptr);

    ASSERT_TRUE(link.assign(1, {htonl(INADDR_LOOPBACK), htons(9)}));
    EXPECT_EQ(link.connectState(), CHANNEL_TO_CONNECT);
    EXPECT_EQ(link.nat.state, TRANSFER_TO_TRANSLATE);
    ASSERT_EQ(link.openSocket(), 0);
    ASSERT_NE(link.socket, nullptr);
    link.setConnect(CHANNEL_CONNECTED);
    link.setRequest(CHANNEL_GRANTED);
    link.retry = 2;
    link.applyStart = 5;
    // A transport fault: a new socket, then the connect and the apply again.
    ASSERT_EQ(link.restart(), 0);
    EXPECT_NE(link.socket, nullptr);
    EXPECT_EQ(link.connectState(), CHANNEL_TO_CONNECT);
    EXPECT_EQ(link.requestState(), CHANNEL_TO_APPLY);
    EXPECT_EQ(link.retry, 0);
    EXPECT_EQ(link.applyStart, 0);
    // The edge closes it: parked with no socket until an assignment opens it again.
    link.closeByEdge();
    EXPECT_EQ(link.socket, nullptr);
    EXPECT_EQ(link.connectState(), CHANNEL_CONNECT_CLOSED);
}

// A channel stamped in the clock's first millisecond holds 1 while the clock reads 0:
// a stamp ahead of the clock is no time passed, not a spent window.
TEST(ChannelTime, AStampAheadOfTheClockCountsAsNoTimePassed) {
    const int64_t now = Vesp_GetTime();
    EXPECT_EQ(Channel_Since(now + 1), 0u);
    EXPECT_EQ(Channel_Since(now + 5000), 0u);
    EXPECT_GE(Channel_Since(now - 250), 250u);
    EXPECT_NE(Channel_Stamp(), 0);
}

} // namespace
