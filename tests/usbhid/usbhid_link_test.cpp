// The link against the stand-in game machine on 127.0.0.1.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <optional>

#include "link_harness.h"

using namespace hidtest;
using fakegm::GameMachine;
using testsupport::waitUntil;

namespace {

// One handshake run: the transport the game machine serves and the mode handed to link.start; the
// instantiation below pairs Tcp with mode 3 and Udp with mode 1, and name becomes the test's
// suffix.
struct TransportCase {
    const char* name;
    GameMachine::Transport transport;
    uint32_t mode;
};

// Carries no state of its own; each run reads its TransportCase through GetParam().
class Handshake : public ::testing::TestWithParam<TransportCase> {};

TEST_P(Handshake, AppliesMappingAndConfirmsEveryBuiltInDeviceByItsCheck) {
    GameMachine gm(GetParam().transport);
    Link link;
    // Indexed by kind - 2, so kind 2 is kKeyboard and kind 7 is kRaw; both loops below rely on
    // that order.
    const uint32_t handles[] = {kKeyboard, kMouse, kMouseWheel, kPad, kVendor, kRaw};
    // Plugged before the start: kept and announced once the mapping is applied.
    link.plug(2, kKeyboard);
    ASSERT_EQ(link.start(GetParam().mode, gm.port()), 0);
    // The keyboard plugged before the start is confirmed only after the mapping is applied, so the
    // other five are plugged on a connection that is already up.
    ASSERT_TRUE(waitUntil([&] { return link.confirmed(kKeyboard); }));
    for (uint32_t kind = 3; kind <= 7; ++kind)
        link.plug(kind, handles[kind - 2]);
    for (uint32_t h : handles)
        EXPECT_TRUE(waitUntil([&] { return link.confirmed(h); })) << std::hex << h;

    // Protocol 0x31, message 0x0700 are the apply-mapping requests; only the first is checked,
    // whose body must hold one descriptor and whose cipher part two, the first of them the link's
    // eight session bytes.
    auto apply = gm.framesOf(0x31, 0x0700);
    ASSERT_FALSE(apply.empty());
    ASSERT_EQ(apply[0].body.size(), 1u);
    EXPECT_EQ(apply[0].body[0].tag, 0x85);
    EXPECT_EQ(apply[0].body[0].value, (fakegm::Bytes{0, 1}));
    ASSERT_EQ(apply[0].cipher.size(), 2u);
    EXPECT_EQ(apply[0].cipher[0].value, fakegm::Bytes(link.session, link.session + 8));

    // The server's check of each descriptor, computed by its own CRC, matched the link's.
    const auto devices = gm.devices();
    // One entry per plugged handle; each must carry exactly the built-in descriptor bytes of its
    // kind and a device id of 0.
    ASSERT_EQ(devices.size(), 6u);
    for (uint32_t kind = 2; kind <= 7; ++kind) {
        uint16_t length = 0;
        const uint8_t* desc = Device_BuiltinDescriptor(kind, &length);
        const auto& d = devices.at(handles[kind - 2]);
        EXPECT_EQ(d.descriptor, fakegm::Bytes(desc, desc + length)) << kind;
        EXPECT_EQ(d.deviceId, 0u);
    }
    EXPECT_TRUE(link.sawStatus(1));
    EXPECT_TRUE(link.sawStatus(4));
}

INSTANTIATE_TEST_SUITE_P(Transports, Handshake,
                         ::testing::Values(TransportCase{"tcp", GameMachine::Transport::Tcp, 3},
                                           TransportCase{"udp", GameMachine::Transport::Udp, 1}),
                         [](const auto& info) { return std::string(info.param.name); });

// While the game machine is silent the apply requests go unanswered and repeat, so the keyboard is
// still unconfirmed when usage 0x04 is typed; that key must never reach the game machine.
TEST(LinkInput, AKeyBeforeConfirmationIsLostAndOneAfterItLeaves) {
    GameMachine gm(GameMachine::Transport::Udp);
    gm.setSilent(true);
    Link link;
    link.plug(2, kKeyboard);
    ASSERT_EQ(link.start(1, gm.port()), 0);
    ASSERT_TRUE(gm.waitFor([](const auto& f) { return f.size() >= 2; })); // apply requests repeat
    link.key(kKeyboard, 0x04);
    gm.setSilent(false);
    ASSERT_TRUE(waitUntil([&] { return link.confirmed(kKeyboard); }));
    // No input message (0x0702) may have arrived yet, even after the confirmation, since the only
    // key so far came before it.
    EXPECT_TRUE(gm.framesOf(0x31, 0x0702).empty());
    link.key(kKeyboard, 0x05);
    ASSERT_TRUE(waitUntil([&] { return gm.framesOf(0x31, 0x0702).size() == 1; }));
    const auto reports = reportsOf(gm.framesOf(0x31, 0x0702)[0]);
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].first, kKeyboard);
    // The usage from link.key lands at index 2 of the 8-byte report, every other byte zero.
    EXPECT_EQ(reports[0].second, (fakegm::Bytes{0, 0, 0x05, 0, 0, 0, 0, 0}));
}

TEST(LinkInput, TwoReportsOfOneBatchLeaveInOneMessageInOrder) {
    GameMachine gm(GameMachine::Transport::Tcp);
    Link link;
    link.plug(2, kKeyboard);
    link.plug(3, kMouse);
    ASSERT_EQ(link.start(3, gm.port()), 0);
    ASSERT_TRUE(waitUntil([&] { return link.confirmed(kKeyboard) && link.confirmed(kMouse); }));
    // u32 count, then per report u32 handle, u16 length, bytes (native order).
    std::vector<uint8_t> batch;
    // Appends n raw bytes of any object, so counts, handles and lengths go in host byte order as
    // the batch layout requires.
    const auto put = [&](const void* p, size_t n) {
        batch.insert(batch.end(), static_cast<const uint8_t*>(p), static_cast<const uint8_t*>(p) + n);
    };
    const uint32_t count = 2;
    const uint16_t kbLen = 8, mLen = 4;
    // Unlisted elements are zero, so kb is 02 00 1E 00 00 00 00 00; the batch totals 4 + (4 + 2 +
    // 8) + (4 + 2 + 4) = 28 bytes.
    const uint8_t kb[8] = {0x02, 0, 0x1E}, mouse[4] = {1, 5, 0xFB, 0};
    put(&count, 4);
    put(&kKeyboard, 4);
    put(&kbLen, 2);
    put(kb, 8);
    put(&kMouse, 4);
    put(&mLen, 2);
    put(mouse, 4);
    // The record only points at batch and stores its length as 16 bits, so batch must stay alive
    // and unchanged until the call returns.
    const TamselUsbHidBatchRecord record{batch.data(), static_cast<uint16_t>(batch.size())};
    ASSERT_EQ(TamselUSBHID_Input(link.c, USBHID_RECORD_BATCH, reinterpret_cast<const uint8_t*>(&record), sizeof record),
              0);
    // Both reports must leave together: exactly one input message, holding them in the batch's
    // order.
    ASSERT_TRUE(waitUntil([&] { return gm.framesOf(0x31, 0x0702).size() == 1; }));
    const auto reports = reportsOf(gm.framesOf(0x31, 0x0702)[0]);
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_EQ(reports[0].first, kKeyboard);
    EXPECT_EQ(reports[0].second, fakegm::Bytes(kb, kb + 8));
    EXPECT_EQ(reports[1].first, kMouse);
    EXPECT_EQ(reports[1].second, fakegm::Bytes(mouse, mouse + 4));
}

TEST(LinkKeepAlive, HeartbeatsAre38BytesASecondApart) {
    GameMachine gm(GameMachine::Transport::Tcp);
    Link link;
    ASSERT_EQ(link.start(3, gm.port()), 0);
    // A heartbeat is a 0x0701 message with an empty body; 0x0701 messages with a body are not
    // counted.
    const auto heartbeats = [&] {
        std::vector<fakegm::Frame> out;
        for (auto& f : gm.framesOf(0x31, 0x0701))
            if (f.body.empty())
                out.push_back(f);
        return out;
    };
    ASSERT_TRUE(waitUntil([&] { return heartbeats().size() >= 3; }));
    const auto hb = heartbeats();
    for (size_t i = 0; i < hb.size(); ++i) {
        EXPECT_EQ(hb[i].raw.size(), 38u);
        if (i) {
            // 900 ms rather than 1000 leaves room for timer jitter while still catching heartbeats
            // sent back to back.
            EXPECT_GE(hb[i].at - hb[i - 1].at, std::chrono::milliseconds(900));
        }
    }
}

TEST(LinkKeepAlive, CounterRisesByOnePerMessageAcrossReconnects) {
    GameMachine gm(GameMachine::Transport::Tcp);
    Link link;
    link.plug(2, kKeyboard);
    ASSERT_EQ(link.start(3, gm.port()), 0);
    ASSERT_TRUE(waitUntil([&] { return link.confirmed(kKeyboard); }));
    link.key(kKeyboard, 4);
    ASSERT_TRUE(waitUntil([&] { return gm.framesOf(0x31, 0x0702).size() == 1; }));
    // The game machine closes the link's connection; the link must reconnect and apply the mapping
    // again, giving a second connection and a second apply request.
    gm.dropConnection();
    ASSERT_TRUE(waitUntil([&] { return gm.connections() == 2 && gm.framesOf(0x31, 0x0700).size() == 2; }))
        << gm.connections() << " connections, " << gm.framesOf(0x31, 0x0700).size() << " apply requests, status 3 seen "
        << link.sawStatus(3);
    // The old connection's confirmation stands; input flows again once the new one is applied.
    ASSERT_TRUE(waitUntil([&] { return link.c->applied && link.confirmed(kKeyboard); }));
    link.key(kKeyboard, 5);
    ASSERT_TRUE(waitUntil([&] { return gm.framesOf(0x31, 0x0702).size() == 2; }));
    std::vector<uint32_t> counters;
    // Counters of every protocol-0x31 message in arrival order, across both connections.
    for (const auto& f : gm.frames())
        if (f.protocol == 0x31)
            counters.push_back(f.counter);
    // At least the two apply requests and two input messages, plus whatever else came between
    // them.
    ASSERT_GE(counters.size(), 5u);
    EXPECT_EQ(counters[0], 1u);
    // Each received message carries the next number; one sent into the dropped
    // connection may be missing, but the count never starts again.
    int gaps = 0;
    // Counters must rise strictly; a step larger than one counts as a gap, and at most one message
    // lost with the dropped connection is allowed.
    for (size_t i = 1; i < counters.size(); ++i) {
        ASSERT_GT(counters[i], counters[i - 1]) << i;
        if (counters[i] != counters[i - 1] + 1)
            ++gaps;
    }
    EXPECT_LE(gaps, 1);
}

TEST(LinkReconnect, ANotAppliedAnswerReappliesAtOnce) {
    GameMachine gm(GameMachine::Transport::Tcp);
    Link link;
    link.plug(2, kKeyboard);
    // A long reconnect interval: only the immediate reconnect can pass this test.
    ASSERT_EQ(link.start(3, gm.port(), 60, 60), 0);
    ASSERT_TRUE(waitUntil([&] { return link.confirmed(kKeyboard); }));
    gm.forceReapply();
    // The mouse plug gives the link a message to send after forceReapply, so its answer is what
    // triggers the second connection.
    link.plug(3, kMouse);
    ASSERT_TRUE(waitUntil([&] { return gm.connections() == 2; }));
    ASSERT_TRUE(waitUntil([&] { return link.confirmed(kKeyboard) && link.confirmed(kMouse); }));
    // Exactly one apply request per connection; after the reapply both the keyboard and the mouse
    // must be known to the game machine.
    EXPECT_EQ(gm.framesOf(0x31, 0x0700).size(), 2u);
    EXPECT_EQ(gm.devices().size(), 2u);
    EXPECT_TRUE(link.sawStatus(3));
}

TEST(LinkReconnect, ASilentPeerIsDroppedAndRetriedAfterTheInterval) {
    GameMachine gm(GameMachine::Transport::Tcp);
    Link link;
    // A 2 s silence limit and a 3 s retry interval.
    ASSERT_EQ(link.start(3, gm.port(), 2, 3), 0);
    ASSERT_TRUE(waitUntil([&] { return link.sawStatus(4); }));
    gm.setSilent(true);
    // The link's 2 s silence limit, then its 3 s retry interval, run on the wall clock.
    ASSERT_TRUE(waitUntil([&] { return link.sawStatus(3); }, testsupport::waitBound() + std::chrono::seconds(2)));
    ASSERT_TRUE(waitUntil([&] { return gm.connections() == 2; }, testsupport::waitBound() + std::chrono::seconds(3)));
    const auto second = std::chrono::steady_clock::now();
    uint32_t maxWaited = 0;
    std::chrono::steady_clock::time_point dropped{};
    // Status 5 carries a waited time in value; the largest must reach the 2000 ms limit. The first
    // status 3 is kept as the moment of the drop, the earlier assertion ensuring one exists.
    for (const auto& s : link.statuses()) {
        if (s.status == 5)
            maxWaited = std::max(maxWaited, s.value);
        if (s.status == 3 && dropped.time_since_epoch().count() == 0)
            dropped = s.at;
    }
    EXPECT_GE(maxWaited, 2000u);
    // 2900 ms leaves slack below the 3 s retry interval between the drop and the second
    // connection.
    EXPECT_GE(second - dropped, std::chrono::milliseconds(2900));
}

// The processor time of the whole process, user and system.
std::chrono::microseconds processCpu() {
    // Zero-initialised so a field the call leaves alone reads as zero.
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    // A timeval's seconds and microseconds folded into one duration; user and system time are then
    // summed.
    const auto us = [](const timeval& t) {
        return std::chrono::seconds(t.tv_sec) + std::chrono::microseconds(t.tv_usec);
    };
    return us(u.ru_utime) + us(u.ru_stime);
}

// What the game machine tells of its refused connects, kept for the test's thread.
struct RefusalWatch {
    // Guards both members below, which the game machine's callbacks write on its own thread while
    // the test reads them.
    std::mutex lock;
    // Empty until the game machine reports whether it can see refused connects; then true or
    // false.
    std::optional<bool> watched;
    // One time point per refused connect, in the order reported.
    std::vector<std::chrono::steady_clock::time_point> refused;

    // Both callbacks capture this, so they write into this RefusalWatch for as long as the game
    // machine calls them.
    fakegm::Observer observer() {
        fakegm::Observer o;
        o.refusing = [this](bool w) {
            std::lock_guard<std::mutex> g(lock);
            watched = w;
        };
        o.refused = [this](std::chrono::steady_clock::time_point at) {
            std::lock_guard<std::mutex> g(lock);
            refused.push_back(at);
        };
        return o;
    }
    size_t count() {
        std::lock_guard<std::mutex> g(lock);
        return refused.size();
    }
};

// A game machine whose kernel refuses the link's reconnects: each attempt ends at the
// refusal and the next waits the reconnect interval, so the link's threads take next to
// no processor time meanwhile; a stop between two attempts ends the wait at once.
TEST(LinkReconnect, RefusedReconnectsWaitTheIntervalWithoutSpinning) {
    GameMachine gm(GameMachine::Transport::Tcp);
    RefusalWatch watch;
    gm.observe(watch.observer());
    Link link;
    // An 11 s time-out (the default edge's) and a 1 s interval.
    ASSERT_EQ(link.start(3, gm.port(), 11, 1), 0);
    ASSERT_TRUE(waitUntil([&] { return link.sawStatus(4); }));
    gm.refuseConnects();
    ASSERT_TRUE(waitUntil([&] {
        std::lock_guard<std::mutex> g(watch.lock);
        return watch.watched.has_value();
    }));
    // With no way to see refusals the attempts could not be counted, so the test ends here rather
    // than failing.
    if (!*watch.watched)
        GTEST_SKIP() << "the game machine cannot see refused connects here (no raw socket)";

    // Measuring starts after the first refusal, so the span holds only the waits between attempts,
    // at least three 1 s intervals by the fourth refusal.
    ASSERT_TRUE(waitUntil([&] { return watch.count() >= 1; }, testsupport::waitBound() + std::chrono::seconds(1)));
    const auto cpuFrom = processCpu();
    const auto from = std::chrono::steady_clock::now();
    ASSERT_TRUE(waitUntil([&] { return watch.count() >= 4; }, testsupport::waitBound() + std::chrono::seconds(3)))
        << "attempts seen: " << watch.count();
    const auto cpu = processCpu() - cpuFrom;
    const auto span = std::chrono::steady_clock::now() - from;
    // A worker that spun would take about all of the span; an idle link takes a few
    // milliseconds of it.
    EXPECT_LT(cpu, span / 4) << std::chrono::duration_cast<std::chrono::milliseconds>(cpu).count() << " ms of "
                             << std::chrono::duration_cast<std::chrono::milliseconds>(span).count() << " ms";
    {
        std::lock_guard<std::mutex> g(watch.lock);
        // 900 ms between consecutive refusals leaves slack below the 1 s interval.
        for (size_t i = 1; i < watch.refused.size(); ++i)
            EXPECT_GE(watch.refused[i] - watch.refused[i - 1], std::chrono::milliseconds(900)) << "attempt " << i;
    }
    EXPECT_TRUE(link.sawStatus(2));

    // The stop comes between two attempts and must return 0 well inside the scaled 2 s, not after
    // the rest of an interval.
    const auto stopAt = std::chrono::steady_clock::now();
    TamselUSBHID_MarkDisconnected(link.c);
    EXPECT_EQ(TamselUSBHID_Stop(link.c), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - stopAt, testsupport::scaledBound(std::chrono::seconds(2)));
}

// A connect that hangs (nobody answers the SYN) ends when the instance's stop begins,
// not at the link's time-out.
TEST(LinkReconnect, TheStopEndsAConnectThatHangs) {
    // A listener whose queue of connections is full takes no more: later SYNs go unanswered.
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    // Port 0 in sin_port lets the kernel choose one; getsockname then reads it back into a for the
    // connects and the link.
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof a;
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&a), &length), 0);
    // A backlog of 0 lets the queue fill with the first connects, so later SYNs go unanswered.
    ASSERT_EQ(::listen(listener, 0), 0);
    std::vector<int> fillers;
    for (int i = 0; i < 4; ++i) {
        // Non-blocking, so each connect returns at once whether or not the queue takes it; its
        // result is not needed.
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
        ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
        fillers.push_back(fd);
    }
    Link link;
    // A 60 s silence limit, so only the stop can end the hanging connect within the test's bounds.
    ASSERT_EQ(link.start(3, ntohs(a.sin_port), 60, 3), 0);
    // The attempt has begun and waits, holding the network lock.
    ASSERT_TRUE(waitUntil([&] {
        // A failed try_lock means the lock is held, taken as the connect attempt under way; a
        // successful one is released at once so the link is not blocked.
        if (!link.c->networkLock.try_lock())
            return true;
        link.c->networkLock.unlock();
        return false;
    }));
    const auto stopAt = std::chrono::steady_clock::now();
    TamselUSBHID_MarkDisconnected(link.c);
    EXPECT_EQ(TamselUSBHID_Stop(link.c), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - stopAt, testsupport::scaledBound(std::chrono::seconds(2)));
    // Status 1, seen in the handshake test on a working connection, must not appear, since the
    // connect never completed.
    EXPECT_FALSE(link.sawStatus(1));
    for (int fd : fillers)
        ::close(fd);
    ::close(listener);
}

// Messages built before the instance's stop (their counters taken) that still wait in
// the link's queue, its worker held by a peer that floods it with output, leave before
// the stop's withdrawal: the peer sees every counter, up to and including the withdrawal.
TEST(LinkStop, MessagesQueuedBeforeTheStopLeaveBeforeItsWithdrawal) {
    GameMachine gm(GameMachine::Transport::Tcp);
    std::atomic<bool> held{false};
    fakegm::Observer o;
    // Called on the game machine's thread once the flood holds the link's worker, hence the atomic
    // flag.
    o.floodHolds = [&] { held = true; };
    gm.observe(o);
    Link link;
    link.plug(2, kKeyboard);
    ASSERT_EQ(link.start(3, gm.port()), 0);
    ASSERT_TRUE(waitUntil([&] { return link.confirmed(kKeyboard); }));
    gm.setFlood(true);
    ASSERT_TRUE(waitUntil([&] { return held.load(); }));
    // Frames received before the keys; the input window checked below starts here.
    const size_t beforeInput = gm.frames().size();
    // Two presses and two releases: four input messages built while the worker is held.
    for (uint8_t usage : {0x04, 0x00, 0x05, 0x00})
        link.key(kKeyboard, usage);
    // The keyboard's handle followed by a zero word, passed as raw bytes with kind 2.
    const uint32_t record[2] = {kKeyboard, 0};
    TamselUSBHID_DeviceDisconnect(link.c, 2, reinterpret_cast<const uint8_t*>(record), sizeof record);
    TamselUSBHID_MarkDisconnected(link.c);
    EXPECT_EQ(TamselUSBHID_Stop(link.c), 0);

    // A withdrawal is a 0x0701 message whose device changes include an unplug of the keyboard.
    const auto withdrawn = [](const fakegm::Frame& f) {
        if (f.msgId != 0x0701)
            return false;
        for (const auto& c : fakegm::readDeviceChanges(f))
            if (!c.plug && c.handle == kKeyboard)
                return true;
        return false;
    };
    ASSERT_TRUE(gm.waitFor([&](const auto& frames) { return std::any_of(frames.begin(), frames.end(), withdrawn); }))
        << "no withdrawal reached the game machine";
    const auto frames = gm.frames();
    const size_t w = size_t(std::find_if(frames.begin(), frames.end(), withdrawn) - frames.begin());
    // From the connection's first frame up to and including the withdrawal, each frame carries a
    // counter one above the previous.
    for (size_t i = 1; i <= w; ++i) {
        ASSERT_TRUE(frames[i].hasCounter && frames[i - 1].hasCounter);
        EXPECT_EQ(frames[i].counter, frames[i - 1].counter + 1)
            << "message " << i << " (" << std::hex << frames[i].msgId << ")";
    }
    // Besides the keys' four, only a heartbeat built before them may have waited too.
    size_t input = 0;
    // Between the keys and the withdrawal, only the four input messages and possibly one heartbeat
    // may appear.
    for (size_t i = beforeInput; i < w; ++i) {
        if (frames[i].msgId == 0x0702)
            ++input;
        else
            EXPECT_TRUE(frames[i].msgId == 0x0701 && frames[i].body.empty()) << std::hex << frames[i].msgId;
    }
    EXPECT_EQ(input, 4u);
}

TEST(LinkTranslation, AWrongAnswerIsIgnoredAndARightOneMovesTheLink) {
    // The game machine's second argument and link.start's fifth are both 9.
    GameMachine gm(GameMachine::Transport::Translated, 9);
    // The first answer to the link's agreement request is wrong and must be ignored, so the
    // requests continue.
    gm.answerWrongAgreementFirst();
    Link link;
    link.plug(2, kKeyboard);
    ASSERT_EQ(link.start(2, gm.port(), 11, 3, 9), 0);
    ASSERT_TRUE(waitUntil([&] { return link.confirmed(kKeyboard); }));
    // Protocol 0x36, message 0xFF01: requests sent to the port the link was started with, the
    // first 41 bytes long.
    const auto requests = gm.framesOf(0x36, 0xFF01);
    ASSERT_GE(requests.size(), 2u) << "the wrongly agreed answer must not end the requests";
    EXPECT_EQ(requests[0].raw.size(), 41u);
    for (const auto& f : requests)
        EXPECT_EQ(f.toPort, gm.port());
    const auto apply = gm.framesOf(0x31, 0x0700);
    ASSERT_FALSE(apply.empty());
    for (const auto& f : apply)
        EXPECT_EQ(f.toPort, gm.gamePort());
    // No request follows the first apply-mapping request.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    for (const auto& f : gm.framesOf(0x36, 0xFF01))
        EXPECT_LT(f.at, apply[0].at);
}

TEST(LinkOutput, LedsRumbleAndRemoteEventsReachTheSession) {
    GameMachine gm(GameMachine::Transport::Tcp);
    Link link;
    link.plug(2, kKeyboard);
    link.plug(5, kPad);
    ASSERT_EQ(link.start(3, gm.port()), 0);
    ASSERT_TRUE(waitUntil([&] { return link.confirmed(kKeyboard) && link.confirmed(kPad); }));
    // Four output descriptors: a keyboard LED byte, a pad's four bytes, a keyboard LED descriptor
    // with no byte, and an 8-byte 0x83 value with no handle.
    gm.sendOutput({fakegm::be(0x91, {kKeyboard}, {0x02}),
                   fakegm::be(0x94, {kPad}, {0x00, 0x80, 0x40, 0x00}),
                   fakegm::be(0x91, {kKeyboard}, {}), // no LED byte: nothing to hand over
                   {0x83, {0, 0, 0x10, 0, 0, 0, 0, 0}}});
    ASSERT_TRUE(waitUntil([&] { return link.events().size() >= 3; }));
    // The pause lets a fourth event arrive if the byteless LED descriptor were handed over, so the
    // count of exactly three is meaningful.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const auto events = link.events();
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[0].handle, kKeyboard);
    EXPECT_EQ(events[0].kind, 2u);
    EXPECT_EQ(events[0].data, (std::vector<uint8_t>{0x02}));
    EXPECT_EQ(events[1].handle, kPad);
    EXPECT_EQ(events[1].kind, 5u);
    EXPECT_EQ(events[1].data, (std::vector<uint8_t>{0x00, 0x80, 0x40, 0x00}));
    // The 0x83 value reaches the session with handle 0 and kind 1001, its bytes as sent.
    EXPECT_EQ(events[2].handle, 0u);
    EXPECT_EQ(events[2].kind, 1001u);
    EXPECT_EQ(events[2].data, (std::vector<uint8_t>{0, 0, 0x10, 0, 0, 0, 0, 0}));
}

// A name for the test's suffix and the raw bytes the game machine sends on the link's connection.
struct BadFrameCase {
    const char* name;
    fakegm::Bytes bytes;
};

class TcpBadFrame : public ::testing::TestWithParam<BadFrameCase> {};

// Every bad frame must make the link drop the connection (status 3) and connect again.
TEST_P(TcpBadFrame, DropsTheConnectionAndReconnects) {
    GameMachine gm(GameMachine::Transport::Tcp);
    Link link;
    // A 1 s retry interval keeps the second connection within the test's wait.
    ASSERT_EQ(link.start(3, gm.port(), 11, 1), 0);
    ASSERT_TRUE(waitUntil([&] { return link.sawStatus(4); }));
    gm.sendRaw(GetParam().bytes);
    ASSERT_TRUE(waitUntil([&] { return link.sawStatus(3) && gm.connections() == 2; }));
}

// The cases: a frame declaring more than the receive area holds, an apply answer with no device
// list, a device list too short to read, and a frame of unknown protocol 0x34.
INSTANTIATE_TEST_SUITE_P(
    Frames, TcpBadFrame,
    ::testing::Values(BadFrameCase{"longer_than_receive_area", {0x31, 0x13, 0x01, 0, 0, 0x10, 0, 0, 0, 0, 0}},
                      BadFrameCase{"apply_answer_without_list",
                                   fakegm::makeFrame(0x31, {}, {fakegm::response(0x8700)})},
                      BadFrameCase{"short_device_list",
                                   fakegm::makeFrame(0x31, {}, {fakegm::response(0x8700), {0x92, {0, 1, 0, 0, 0}}})},
                      BadFrameCase{"unknown_protocol", fakegm::makeFrame(0x34, {}, {fakegm::response(0x8700)})}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(LinkPeer, DatagramsFromAnotherSenderAreNotTaken) {
    GameMachine gm(GameMachine::Transport::Udp);
    Link link;
    link.plug(2, kKeyboard);
    ASSERT_EQ(link.start(1, gm.port()), 0);
    // linkPort is known only once the game machine has heard from the link, and the second socket
    // needs it.
    ASSERT_TRUE(waitUntil([&] { return link.confirmed(kKeyboard) && gm.linkPort() != 0; }));
    const auto led = fakegm::makeFrame(0x31, {}, {fakegm::response(0x8703), fakegm::be(0x91, {kKeyboard}, {0x04})});
    // A separate socket on another port sends an LED value of 0x04 straight to the link's port;
    // the link must not take it.
    const int other = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    to.sin_port = htons(gm.linkPort());
    ASSERT_EQ(::sendto(other, led.data(), led.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to),
              static_cast<ssize_t>(led.size()));
    ::close(other);
    // The same LED message with value 0x01, from the game machine's own socket, which the link
    // must take.
    gm.sendRaw(fakegm::makeFrame(0x31, {}, {fakegm::response(0x8703), fakegm::be(0x91, {kKeyboard}, {0x01})}));
    ASSERT_TRUE(waitUntil([&] { return !link.events().empty(); }));
    // The pause lets a late 0x04 event show, so exactly one event, the 0x01, must remain.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const auto events = link.events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].data, (std::vector<uint8_t>{0x01}));
}

} // namespace
