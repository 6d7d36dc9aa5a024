// A key typed and a click made in the host's window reach the game machine: Nimbo_start
// against the stand-in cloud, whose edge assigns the HID link to its stand-in game
// machine; the first picture, the cursor lock, and a key pressed and released (or the
// pointer moved and its left button clicked) through XTest under the suite's X server,
// arriving as two keyboard reports (or as "MOUSE" channel reports with the move and the
// button bit set, then cleared).
#include <gtest/gtest.h>
// After GoogleTest: Xlib's macros (None, Bool) would break its headers.
#include <SDL.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "NimboPlayerSDK.h"
#include "cloud_double.h"
#include "cloud_fake.h"
#include "corvane/core/cloud_api.h"
#include "corvane/core/cloud_instance.h"
#include "exports_fixture.h"
#include "game_machine.h"
#include "game_machine_session.h"
#include "input/input_records.h"
#include "support/temp_dir.h"
#include "support/time_bounds.h"
#include "ts_test_file.h"
#include "usbhid/usbhid_context.h"
#include "usbhid/usbhid_descriptors.h"
#include "usbhid/usbhid_device.h"

namespace {

using exportstest::param;
using gamemachinetest::pointerReport;
using gamemachinetest::PointerReport;

// The game machine tells a keyboard from the other devices by the usage its descriptor
// declares; the end-to-end case below counts on that for the link's own descriptors.
TEST(GameMachineUsage, TheLinksBuiltInDescriptorsDeclareTheirDevices) {
    struct Case {
        uint32_t kind;
        uint32_t page, usage;
    } cases[] = {{2, 1, 6}, {3, 1, 2}, {4, 1, 2}, {5, 1, 4}, {6, 0xFF11, 0x1233}, {7, 0xFF11, 0x1234}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        uint16_t length = 0;
        const uint8_t* bytes = Device_BuiltinDescriptor(c.kind, &length);
        ASSERT_NE(bytes, nullptr);
        const fakegm::Usage u = fakegm::topLevelUsage(fakegm::Bytes(bytes, bytes + length));
        EXPECT_EQ(u.page, c.page);
        EXPECT_EQ(u.usage, c.usage);
    }
    // Cut short, long items, four-byte usages and a usage after the collection.
    EXPECT_EQ(fakegm::topLevelUsage({0x05}).page, 0u);
    EXPECT_EQ(fakegm::topLevelUsage({0xFE, 2, 0x10, 0, 0, 0x05, 0x01, 0x09, 0x06}).usage, 6u);
    const fakegm::Usage wide = fakegm::topLevelUsage({0x0B, 0x06, 0x00, 0x01, 0x00, 0xA1, 0x01});
    EXPECT_EQ(wide.page, 1u);
    EXPECT_EQ(wide.usage, 6u);
    EXPECT_EQ(fakegm::topLevelUsage({0x05, 0x01, 0xA1, 0x01, 0x09, 0x06}).usage, 0u);
}

// "game machine: keyboard report 00 00 04 ..." → the bytes.
std::vector<uint8_t> reportBytes(const std::string& line) {
    std::istringstream in(line.substr(line.find("report ") + 7));
    std::vector<uint8_t> out;
    std::string hex;
    while (in >> hex)
        out.push_back(static_cast<uint8_t>(std::stoul(hex, nullptr, 16)));
    return out;
}

class KeysToGameMachine : public gamemachinetest::SessionFixture {
protected:
    // A session up to its first picture, the host's window holding the keyboard (as a
    // window manager would give it) and the cursor locked. `extra`: more options of
    // the stand-in cloud.
    void playAndLock(const std::vector<std::string>& extra = {}) {
        play(extra);
        if (HasFatalFailure())
            return;
        // The pointer in the middle of the render window (400 x 300 at 50, 50), where a
        // move has room in every direction.
        XTestFakeMotionEvent(x.display(), -1, 250, 200, CurrentTime);
        XSetInputFocus(x.display(), top, RevertToPointerRoot, CurrentTime);
        XSync(x.display(), False);
        Nimbo_lockCursor();
        ASSERT_TRUE(x.waitFor([&] { return playerHasKeyboard(); }));
    }
    // Nimbo_stop returns 0 within the 2 s a stop may take, stretched by the suite's rule.
    void expectPromptStop() {
        const auto stopAt = std::chrono::steady_clock::now();
        EXPECT_EQ(Nimbo_stop(), 0);
        const auto took = std::chrono::steady_clock::now() - stopAt;
        EXPECT_LT(took, testsupport::scaledBound(std::chrono::seconds(2)))
            << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms";
    }
    // Makes the file a --game-machine-... option of the stand-in cloud waits for.
    static void touch(const std::filesystem::path& file) { std::ofstream(file).put('\n'); }
    // The next keyboard report the game machine prints.
    std::optional<std::vector<uint8_t>> nextReport() {
        const std::string line = cloud_->line("game machine: keyboard report ");
        if (line.empty())
            return std::nullopt;
        return reportBytes(line);
    }
};

TEST_F(KeysToGameMachine, AKeyTypedInTheHostWindowArrivesAsAKeyboardReportAndItsRelease) {
    playAndLock();
    if (HasFatalFailure())
        return;

    key(XK_a, true);
    // The lock-state byte (1) follows the X server's Num and Caps Lock; the rest is the key.
    std::optional<std::vector<uint8_t>> pressed;
    while (!pressed || (*pressed)[2] != 0x04) {
        pressed = nextReport();
        ASSERT_TRUE(pressed) << "no report with the key";
        ASSERT_EQ(pressed->size(), 8u);
    }
    EXPECT_EQ((*pressed)[0], 0x00) << "no modifier was held";
    EXPECT_EQ(std::vector<uint8_t>(pressed->begin() + 3, pressed->end()), std::vector<uint8_t>(5, 0));

    key(XK_a, false);
    const std::optional<std::vector<uint8_t>> released = nextReport();
    ASSERT_TRUE(released) << "no release report";
    ASSERT_EQ(released->size(), 8u);
    EXPECT_EQ((*released)[0], 0x00);
    EXPECT_EQ((*released)[1], (*pressed)[1]);
    EXPECT_EQ(std::vector<uint8_t>(released->begin() + 2, released->end()), std::vector<uint8_t>(6, 0));

    EXPECT_TRUE(clouddouble::host().errors.empty());
    Nimbo_unlockCursor();
    EXPECT_EQ(Nimbo_stop(), 0);
    EXPECT_EQ(Nimbo_release(), 0);
}

TEST_F(KeysToGameMachine, AMoveAndAClickInTheHostWindowArriveOnTheMouseChannel) {
    playAndLock();
    if (HasFatalFailure())
        return;
    corvanetest::CloudFake& cloud = *cloud_;
    // The channel's first report (the pointer's place as the lock began) is not the move.
    const std::string atLock = cloud.line("game machine: MOUSE channel ");
    ASSERT_TRUE(pointerReport(atLock)) << atLock;

    XTestFakeRelativeMotionEvent(x.display(), 30, -20, CurrentTime);
    XSync(x.display(), False);
    int movedX = 0, movedY = 0;
    while (movedX < 30) {
        const std::optional<PointerReport> moved = pointerReport(cloud.line("game machine: MOUSE channel "));
        ASSERT_TRUE(moved) << "the move did not arrive";
        EXPECT_EQ(moved->buttons, 0u);
        movedX += moved->dx;
        movedY += moved->dy;
    }
    EXPECT_EQ(movedX, 30);
    EXPECT_EQ(movedY, -20);

    XTestFakeButtonEvent(x.display(), 1, True, CurrentTime);
    XSync(x.display(), False);
    const std::optional<PointerReport> pressed = pointerReport(cloud.line("game machine: MOUSE channel "));
    ASSERT_TRUE(pressed) << "the press did not arrive";
    EXPECT_EQ(pressed->buttons, 0x01u) << "the left button's bit alone";
    EXPECT_LE(pressed->x, 4096u);
    EXPECT_LE(pressed->y, 4096u);

    XTestFakeButtonEvent(x.display(), 1, False, CurrentTime);
    XSync(x.display(), False);
    const std::optional<PointerReport> released = pointerReport(cloud.line("game machine: MOUSE channel "));
    ASSERT_TRUE(released) << "the release did not arrive";
    EXPECT_EQ(released->buttons, 0u);
    EXPECT_EQ(released->x, pressed->x);
    EXPECT_EQ(released->y, pressed->y);

    EXPECT_TRUE(clouddouble::host().errors.empty());
    Nimbo_unlockCursor();
    EXPECT_EQ(Nimbo_stop(), 0);
    EXPECT_EQ(Nimbo_release(), 0);
}

// A game that turns with the mouse while the pointer is locked: the mouse's motion
// reaches the game machine whole, also once the pointer stands at the window's edge
// (the render window is 400 px wide and the pointer starts in its middle), and a move
// larger than one report can carry comes in several reports, nothing of it lost.
TEST_F(KeysToGameMachine, TheMousesMotionGoesOnAtTheWindowsEdge) {
    playAndLock();
    if (HasFatalFailure())
        return;
    corvanetest::CloudFake& cloud = *cloud_;
    ASSERT_TRUE(pointerReport(cloud.line("game machine: MOUSE channel "))); // the lock's own

    const int moves[] = {40, 40, 40, 40, 40, 40, 40, 40, 40, 40, 300};
    int total = 0;
    for (int dx : moves) {
        XTestFakeRelativeMotionEvent(x.display(), dx, 0, CurrentTime);
        XSync(x.display(), False);
        total += dx;
    }
    int movedX = 0, movedY = 0, reports = 0;
    unsigned lastX = 0;
    while (movedX != total) {
        const std::optional<PointerReport> r = pointerReport(cloud.line("game machine: MOUSE channel "));
        ASSERT_TRUE(r) << "the motion stopped at " << movedX << " of " << total;
        movedX += r->dx;
        movedY += r->dy;
        lastX = r->x;
        ++reports;
    }
    EXPECT_EQ(movedY, 0);
    EXPECT_GE(reports, 4) << "300 px need three reports of at most 127";
    // The pointer itself stays inside the window, at its right edge.
    EXPECT_GE(lastX, 4000u);
    EXPECT_LE(lastX, 4096u);

    EXPECT_TRUE(clouddouble::host().errors.empty());
    Nimbo_unlockCursor();
    EXPECT_EQ(Nimbo_stop(), 0);
    EXPECT_EQ(Nimbo_release(), 0);
}

// The remote cursor's picture changes move the pointer to where the game machine put
// its cursor. That move is the player's own: the game machine must not receive it as
// the user's, or its cursor would move a second time by the same distance.
TEST_F(KeysToGameMachine, ThePlayersOwnPointerMovesReachTheGameMachineAsNoMove) {
    const std::filesystem::path go = folder_.path() / "cursor-go";
    playAndLock({"--cursor", "1", "--cursor-after", go.string()});
    if (HasFatalFailure())
        return;
    corvanetest::CloudFake& cloud = *cloud_;
    // The channel applied while the session came up (a line already read past, then).
    ASSERT_TRUE(cloud.seenStartingWith("cursor-apply udp") > 0 || !cloud.line("cursor-apply udp").empty());
    ASSERT_TRUE(pointerReport(cloud.line("game machine: MOUSE channel ")));

    // The user moves the pointer off the render window's middle, where the game
    // machine's cursor will be put, and clicks: the mouse may hold motion back until
    // its next event.
    XTestFakeRelativeMotionEvent(x.display(), 30, -20, CurrentTime);
    click();
    int movedX = 0;
    for (bool pressed = false;;) {
        const std::optional<PointerReport> r = pointerReport(cloud.line("game machine: MOUSE channel "));
        ASSERT_TRUE(r) << "the user's move and click did not arrive";
        movedX += r->dx;
        pressed = pressed || r->buttons == 0x01u;
        if (pressed && r->buttons == 0)
            break;
    }
    ASSERT_EQ(movedX, 30);

    const size_t before = cloud.seen().size();
    { std::ofstream(go).put('\n'); }
    ASSERT_FALSE(cloud.line("cursor-done ").empty());
    // The moves the pictures made come before the click that follows.
    click();
    std::optional<PointerReport> report;
    do {
        report = pointerReport(cloud.line("game machine: MOUSE channel "));
        ASSERT_TRUE(report) << "the press did not arrive";
    } while (report->buttons != 0x01u);

    // The pictures did move the pointer: the press is at the game machine's cursor, in
    // the middle (2048, 2048 of 4096), not at the user's place 30 px to the right.
    EXPECT_NEAR(report->x, 2048, 32);
    EXPECT_NEAR(report->y, 2048, 32);
    for (size_t i = before; i < cloud.seen().size(); ++i) {
        if (const std::optional<PointerReport> r = pointerReport(cloud.seen()[i])) {
            EXPECT_EQ(std::make_pair(r->dx, r->dy), std::make_pair(0, 0)) << cloud.seen()[i];
        }
    }
    EXPECT_TRUE(clouddouble::host().errors.empty());
    Nimbo_unlockCursor();
    EXPECT_EQ(Nimbo_stop(), 0);
    EXPECT_EQ(Nimbo_release(), 0);
}

// "game machine: device ff000001 keyboard withdrawn" → ff000001, when the line ends
// with `what`.
std::optional<uint32_t> deviceLine(const std::string& line, const std::string& what) {
    unsigned handle = 0;
    if (std::sscanf(line.c_str(), "game machine: device %x", &handle) != 1 || line.size() < what.size() ||
        line.compare(line.size() - what.size(), what.size(), what) != 0)
        return std::nullopt;
    return handle;
}

const std::set<uint32_t> kSessionDevices{0xff000001, 0xff000002, 0xff000003, 0xff000004, 0xff000005,
                                         0xff000006, 0xff000007, 0xb6000001, 0xb2000001, 0xb9000001};

// A stop takes the session's keyboard, both mice, the four pads and the three channels
// off the game machine, while the link still runs; they stayed plugged there before.
TEST_F(KeysToGameMachine, AStopWithdrawsEveryDeviceOfTheSessionAtTheGameMachine) {
    playAndLock();
    if (HasFatalFailure())
        return;
    corvanetest::CloudFake& cloud = *cloud_;
    std::set<uint32_t> confirmed;
    for (const std::string& l : cloud.seen())
        if (std::optional<uint32_t> h = deviceLine(l, " confirmed"))
            confirmed.insert(*h);
    while (confirmed.size() < kSessionDevices.size()) {
        const std::string l = cloud.line("game machine: device ");
        ASSERT_FALSE(l.empty()) << "the session's devices were not all plugged";
        if (std::optional<uint32_t> h = deviceLine(l, " confirmed"))
            confirmed.insert(*h);
    }
    ASSERT_EQ(confirmed, kSessionDevices);

    Nimbo_unlockCursor();
    EXPECT_EQ(Nimbo_stop(), 0);
    std::set<uint32_t> withdrawn;
    while (withdrawn.size() < kSessionDevices.size()) {
        const std::string l = cloud.line("game machine: device ");
        ASSERT_FALSE(l.empty()) << "withdrawn so far: " << withdrawn.size();
        if (std::optional<uint32_t> h = deviceLine(l, " withdrawn"))
            withdrawn.insert(*h);
    }
    EXPECT_EQ(withdrawn, kSessionDevices);
    EXPECT_TRUE(clouddouble::host().errors.empty());
    EXPECT_EQ(Nimbo_release(), 0);
}

// "game machine: counter 21 msg 0702 plugs 0 plug-outs 0" → its numbers.
struct CounterLine {
    unsigned counter = 0, msg = 0, plugs = 0, outs = 0;
};
std::optional<CounterLine> counterLine(const std::string& line) {
    CounterLine c;
    if (std::sscanf(line.c_str(), "game machine: counter %u msg %x plugs %u plug-outs %u", &c.counter, &c.msg, &c.plugs,
                    &c.outs) != 4)
        return std::nullopt;
    return c;
}

// The input a user makes just before stopping, still waiting in the link's queue as the
// stop begins (the worker held by a game machine that floods it with output), reaches
// the game machine before the withdrawal of the session's devices, in counter order:
// the game machine sees no counter missing up to and including the withdrawal.
TEST_F(KeysToGameMachine, AStopSendsTheInputQueuedBeforeItAndThenTheWithdrawal) {
    const std::filesystem::path flood = folder_.path() / "flood";
    playAndLock({"--game-machine-counters", "--game-machine-flood", flood.string()});
    if (HasFatalFailure())
        return;
    corvanetest::CloudFake& cloud = *cloud_;
    TamselUSBHIDContext* link = Cloud_GlobalInstance()->stConfigInfo.hidContext;

    touch(flood);
    ASSERT_FALSE(cloud.line("game machine: the flood holds the link").empty());
    // The counter lines up to here; the last one is what the link sent before the flood.
    std::vector<CounterLine> sent;
    for (const std::string& l : cloud.seen())
        if (std::optional<CounterLine> c = counterLine(l))
            sent.push_back(*c);
    ASSERT_FALSE(sent.empty());
    const size_t beforeInput = sent.size();

    // Two keys typed: four messages built, none of which can leave yet.
    const uint32_t built = link->counter;
    for (KeySym sym : {XK_a, XK_b}) {
        key(sym, true);
        key(sym, false);
    }
    ASSERT_TRUE(testsupport::waitUntil([&] { return link->counter >= built + 4; }))
        << "the keys did not reach the link";

    // The stop gives the queue half a second of wall clock to drain; a loaded machine
    // that works through the flood more slowly gets the same stretch as the test's waits.
    link->lastChangesBoundMs = uint32_t(testsupport::scaledBoundMs(std::chrono::milliseconds(500)));
    Nimbo_unlockCursor();
    expectPromptStop();

    for (;;) {
        const std::string l = cloud.line("game machine: counter ");
        ASSERT_FALSE(l.empty()) << "no withdrawal reached the game machine";
        const std::optional<CounterLine> c = counterLine(l);
        ASSERT_TRUE(c) << l;
        sent.push_back(*c);
        if (c->msg == 0x0701 && c->outs > 0)
            break;
    }
    for (size_t i = beforeInput; i < sent.size(); ++i)
        ASSERT_EQ(sent[i].counter, sent[i - 1].counter + 1)
            << "message " << std::hex << sent[i].msg << " follows message " << sent[i - 1].msg << std::dec
            << " with counter " << sent[i].counter << " after " << sent[i - 1].counter;
    int inputMessages = 0;
    for (size_t i = beforeInput; i < sent.size(); ++i)
        inputMessages += sent[i].msg == 0x0702;
    EXPECT_GE(inputMessages, 4) << "the keys typed before the stop";
    EXPECT_EQ(Nimbo_release(), 0);
}

// "game machine: connect refused at 123456" → 123456.
std::optional<long long> atMs(const std::string& line, const char* format) {
    long long ms = 0;
    if (std::sscanf(line.c_str(), format, &ms) != 1)
        return std::nullopt;
    return ms;
}

// A game machine that refuses the link's reconnects: the link tries again once every
// reconnect interval (3 s), not faster, and a stop in the meantime ends its tries at once.
TEST_F(KeysToGameMachine, ReconnectsAGameMachineRefusesWaitAndTheStopEndsThemAtOnce) {
    const std::filesystem::path refuse = folder_.path() / "refuse";
    playAndLock({"--game-machine-refuse", refuse.string()});
    if (HasFatalFailure())
        return;
    corvanetest::CloudFake& cloud = *cloud_;
    Nimbo_unlockCursor();
    touch(refuse);
    const std::string refusing = cloud.line("game machine: refusing connects, ");
    ASSERT_FALSE(refusing.empty());
    if (refusing.find("unseen") != std::string::npos) {
        Nimbo_stop();
        GTEST_SKIP() << "the game machine cannot see refused connects here (no raw socket)";
    }
    std::vector<long long> attempts;
    while (attempts.size() < 3) {
        const std::optional<long long> at =
            atMs(cloud.line("game machine: connect refused at "), "game machine: connect refused at %lld");
        ASSERT_TRUE(at) << "attempts seen: " << attempts.size();
        attempts.push_back(*at);
    }
    // The reconnect interval runs from the end of one attempt to the start of the next.
    for (size_t i = 1; i < attempts.size(); ++i)
        EXPECT_GE(attempts[i] - attempts[i - 1], 2900) << "attempt " << i;

    // Right after an attempt, while the next one waits.
    expectPromptStop();
    EXPECT_EQ(Nimbo_release(), 0);
}

// An edge that gives a heartbeat interval of 0 means its default of 10 s to the link as
// to the rest of the session: a game machine that falls silent loses the link only once
// 11 s have passed without an answer, not after 1 s.
TEST_F(KeysToGameMachine, AtHeartbeatInterval0TheLinkWaitsTheDefaultTimeOutForAnswers) {
    const std::filesystem::path silent = folder_.path() / "silent";
    playAndLock({"--interval", "0", "--game-machine-silent", silent.string()});
    if (HasFatalFailure())
        return;
    corvanetest::CloudFake& cloud = *cloud_;
    Nimbo_unlockCursor();
    touch(silent);
    const std::optional<long long> from = atMs(cloud.line("game machine: silent at "), "game machine: silent at %lld");
    ASSERT_TRUE(from);
    // The link's own 11 s run on the wall clock; the wait around them is stretched.
    const std::optional<long long> closed =
        atMs(cloud.line("game machine: connection closed at ", std::chrono::seconds(11) + testsupport::waitBound()),
             "game machine: connection closed at %lld");
    ASSERT_TRUE(closed) << "the link kept the silent connection";
    EXPECT_GE(*closed - *from, 10000) << "the link gave up on the silent game machine too soon";
    EXPECT_EQ(Nimbo_stop(), 0);
    EXPECT_EQ(Nimbo_release(), 0);
}

std::mutex liveLock;
std::vector<std::pair<int, std::string>> liveResults;
void onLive(int ok, const char* text) {
    std::lock_guard hold(liveLock);
    liveResults.emplace_back(ok, text ? text : "(null)");
}

// After the edge kicked the user the session has ended, though the host has not
// stopped it yet: its devices count as unplugged, so a live push is refused at once
// with the text that says so, rather than sent into a stopped library with no answer.
TEST_F(KeysToGameMachine, ALivePushAfterAKickIsRefusedAsNotInitialised) {
    playAndLock({"--interval", "1", "--push", "kick@1", "--kick", "0x34319012"});
    if (HasFatalFailure())
        return;
    Nimbo_unlockCursor();
    nimbo::sdk::Library& lib = nimbo::sdk::library();
    ASSERT_TRUE(testsupport::waitUntil([&] {
        std::lock_guard hold(lib.valuesLock);
        return lib.session && lib.session->state() == nimbo::sdk::kStateEnded;
    })) << "the kick did not end the session";
    {
        std::lock_guard hold(liveLock);
        liveResults.clear();
    }
    EXPECT_EQ(Nimbo_startStreamLive("rtmp://127.0.0.1/live/1", onLive), 0);
    {
        std::lock_guard hold(liveLock);
        EXPECT_EQ(liveResults, (std::vector<std::pair<int, std::string>>{{0, "error : streamDevice not init"}}));
    }
    EXPECT_EQ(Nimbo_stop(), 0);
    EXPECT_EQ(Nimbo_release(), 0);
}

} // namespace
