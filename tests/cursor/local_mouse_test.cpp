// The instance's cursor module: the edge's resource change opens the channel and
// starts drawing, the instance's stop parks it, a channel that cannot connect for good
// reports through the error callback.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <vector>
#include <thread>

#include "corvane/core/cloud_instance.h"
#include "corvane/cursor/cursor_channel.h"
#include "corvane/cursor/local_mouse.h"
#include "cursor_server.h"
#include "support/fake_listen.h"
#include "support/time_bounds.h"
#include "vesp_log.h"

namespace {

using testsupport::waitUntil;

std::atomic<int> gReason{0};
std::atomic<int> gCalls{0};
void onError(CloudInstance*, uint32_t reason, uint8_t flag) {
    if (flag == 0)
        gReason = static_cast<int>(reason);
    ++gCalls;
}

struct LocalMouse : ::testing::Test {
    void SetUp() override {
        gReason = 0;
        gCalls = 0;
        instance = std::make_unique<CloudInstance>();
        instance->stConfigInfo.reportLevel = 9;
        ASSERT_EQ(LocalMouse_Init(instance.get(), onError), 0);
        ASSERT_NE(instance->stMouseInfo.channel, nullptr);
        // A second init keeps the channel.
        auto* first = instance->stMouseInfo.channel;
        ASSERT_EQ(LocalMouse_Init(instance.get(), onError), 0);
        EXPECT_EQ(instance->stMouseInfo.channel, first);
    }
    void TearDown() override {
        LocalMouse_Final(instance.get());
        EXPECT_EQ(instance->stMouseInfo.channel, nullptr);
    }
    void resource(uint8_t protocol, uint16_t port, uint8_t control) {
        EdgeResources& r = instance->edge.resources;
        r.address[EDGE_SERVICE_MOUSE] = {1, protocol, 0, htonl(INADDR_LOOPBACK), htons(port), 1};
        r.control[EDGE_SERVICE_MOUSE] = {EDGE_SERVICE_MOUSE, control, 1};
    }
    std::unique_ptr<CloudInstance> instance;
};

TEST_F(LocalMouse, ResourceChangeOpensAppliesAndStopParks) {
    fakecloud::CursorServer server(fakecloud::CursorServer::Transport::Tcp);
    server.setApplyAnswer(0, 6, std::nullopt);
    resource(3, server.port(), 1);
    ASSERT_EQ(LocalMouse_Start(instance.get(), EDGE_FLAG_ADDRESS | EDGE_FLAG_CONTROL), 0);
    auto* channel = instance->stMouseInfo.channel;
    ASSERT_TRUE(waitUntil([&] { return channel->requestState() == CHANNEL_GRANTED; }));
    EXPECT_EQ(channel->currentId(), 6);
    LocalMouse_Stop(instance.get());
    EXPECT_EQ(channel->requestState(), CHANNEL_REQUEST_STOPPED);
    const size_t applies = server.requests(0xB1).size();
    // Control 1 again: the channel reconnects and applies once more.
    ASSERT_EQ(LocalMouse_Start(instance.get(), EDGE_FLAG_CONTROL), 0);
    EXPECT_TRUE(server.waitFor(0xB1, applies + 1));
    EXPECT_EQ(gCalls, 0);
}

// Over UDP the cache list goes once every heartbeat interval of the gateway, which the
// session's other periodic senders share: an interval of 0 is the gateway's default of
// 10 of its seconds (here of 100 ms each).
TEST_F(LocalMouse, TheCacheListGoesEveryHeartbeatIntervalOfTheGatewayWithItsDefault) {
    struct Case {
        uint32_t interval;
        std::chrono::milliseconds period;
    } cases[] = {{0, std::chrono::milliseconds(1000)}, {3, std::chrono::milliseconds(300)}};
    instance->edge.heartbeatUnitMs = 100;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.interval);
        instance->edge.login.interval = c.interval;
        fakecloud::CursorServer server(fakecloud::CursorServer::Transport::Udp);
        server.setApplyAnswer(0, 6, std::nullopt);
        resource(1, server.port(), 1);
        const auto began = std::chrono::steady_clock::now();
        ASSERT_EQ(LocalMouse_Start(instance.get(), EDGE_FLAG_ADDRESS | EDGE_FLAG_CONTROL), 0);
        // Three lists: the first at once, then one a period.
        EXPECT_TRUE(server.waitFor(0xB4, 3));
        EXPECT_GE(std::chrono::steady_clock::now() - began, 2 * c.period);
        LocalMouse_Stop(instance.get());
    }
    EXPECT_EQ(gCalls, 0);
}

TEST_F(LocalMouse, UnknownTransportIsRefusedAtOpen) {
    resource(5, 9, 1);
    EXPECT_NE(LocalMouse_Start(instance.get(), EDGE_FLAG_ADDRESS), 0);
}

// No translation server answers on the port the resource names: the attempt times out
// after ten seconds and the module reports a connect that failed for good (reason 1).
TEST_F(LocalMouse, TranslatedUdpEndsWithReasonOneWhenTranslationFails) {
    resource(2, 9, 1);
    ASSERT_EQ(LocalMouse_Start(instance.get(), EDGE_FLAG_ADDRESS | EDGE_FLAG_CONTROL), 0);
    // The translation attempt's 10 s time-out runs on the wall clock.
    EXPECT_TRUE(waitUntil([] { return gCalls.load() > 0; }, testsupport::waitBound() + std::chrono::seconds(10)));
    EXPECT_EQ(gReason, 1);
}

// What the module printed, through the porting layer's log sink.
std::mutex gLinesLock;
std::vector<std::string> gLines;
void keepLine(int, const char* text) {
    std::lock_guard g(gLinesLock);
    gLines.emplace_back(text);
}
// The printed lines that contain one of the texts, in order, each cut to that text.
std::vector<std::string> printedOf(const std::vector<std::string>& texts) {
    std::lock_guard g(gLinesLock);
    std::vector<std::string> out;
    for (const auto& line : gLines)
        for (const auto& t : texts)
            if (line.find(t) != std::string::npos)
                out.push_back(t);
    return out;
}

// A TCP listener on 127.0.0.1 whose accept queue is full: one connection waits in it
// unaccepted, so a further connect is never completed until room is made.
struct FullListener {
    int fd = -1, filler = -1;
    uint16_t port = 0;
    FullListener() {
        fd = fakesupport::listenTcpLoopback(0);
        // A queue of one.
        EXPECT_EQ(::listen(fd, 0), 0);
        port = fakesupport::boundPort(fd);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(port);
        filler = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        EXPECT_EQ(::connect(filler, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    }
    ~FullListener() {
        ::close(filler);
        ::close(fd);
    }
    // Takes the next connection from the queue (waiting up to timeoutMs), or -1.
    int accept(int timeoutMs) {
        pollfd p{fd, POLLIN, 0};
        return ::poll(&p, 1, timeoutMs) == 1 ? ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC) : -1;
    }
};

// A peer that never completes the connect: each attempt is aged (2.5 s), begun twice
// more on the same socket, whose start is refused while its first attempt is under way,
// and then a new socket is opened; it connects and applies once the peer accepts again.
TEST_F(LocalMouse, AConnectNeverCompletedIsBegunTwiceMoreThenMadeOnANewSocket) {
    {
        std::lock_guard g(gLinesLock);
        gLines.clear();
    }
    vesp::setLogSink(keepLine);
    vesp::setLevels(0, 0);
    instance->stConfigInfo.reportLevel = 0;
    FullListener peer;
    resource(3, peer.port, 1);
    ASSERT_EQ(LocalMouse_Start(instance.get(), EDGE_FLAG_ADDRESS | EDGE_FLAG_CONTROL), 0);
    const std::vector<std::string> texts = {"Mouse Connect Start222", "Mouse Connect ERROR",
                                            "Mouse Connect Reconnect222", "Mouse Connect Reconnect Timeout222"};
    // Three attempts of 2.5 s on the wall clock.
    const bool reopened = waitUntil(
        [&] {
            auto seen = printedOf(texts);
            return std::find(seen.begin(), seen.end(), texts[3]) != seen.end();
        },
        testsupport::waitBound() + std::chrono::seconds(9));
    const std::vector<std::string> cycle = {texts[0], texts[2], texts[0], texts[1],
                                            texts[2], texts[0], texts[1], texts[3]};
    auto seen = printedOf(texts);
    seen.resize(std::min(seen.size(), cycle.size()));
    EXPECT_TRUE(reopened);
    EXPECT_EQ(seen, cycle);

    // Room in the queue: the new socket's connect is completed and carries the apply.
    const int waiting = peer.accept(0);
    ASSERT_GE(waiting, 0);
    ::close(waiting);
    const int conn = peer.accept(static_cast<int>(testsupport::waitBound().count()));
    ASSERT_GE(conn, 0);
    pollfd p{conn, POLLIN, 0};
    uint8_t first = 0;
    EXPECT_TRUE(::poll(&p, 1, static_cast<int>(testsupport::waitBound().count())) == 1 &&
                ::recv(conn, &first, 1, 0) == 1);
    EXPECT_EQ(first, 0x37);
    ::close(conn);
    vesp::setLogSink(nullptr);
    vesp::setLevels(3, 9);
    EXPECT_EQ(gCalls, 0);
}

TEST(LocalMouseModule, InitBuildsTheModulesOwnPoolAndFinalReleasesItStepByStep) {
    vesp::setLogSink(keepLine);
    vesp::setLevels(0, 0);
    auto instance = std::make_unique<CloudInstance>();
    instance->stConfigInfo.reportLevel = 0;
    ASSERT_EQ(LocalMouse_Init(instance.get(), onError), 0);
    fakecloud::CursorServer server(fakecloud::CursorServer::Transport::Udp);
    EdgeResources& r = instance->edge.resources;
    r.address[EDGE_SERVICE_MOUSE] = {1, 1, 0, htonl(INADDR_LOOPBACK), htons(server.port()), 1};
    ASSERT_EQ(LocalMouse_Start(instance.get(), EDGE_FLAG_ADDRESS), 0);
    LocalMouse_Final(instance.get());
    vesp::setLogSink(nullptr);
    vesp::setLevels(3, 9);

    const std::vector<std::string> pool = {
        "Malloc memory, size: 64*256     = 16KB.\n", "Malloc memory, size: 128*128    = 16KB.\n",
        "Malloc memory, size: 512*64     = 32KB.\n", "Malloc memory, size: 1024*32    = 32KB.\n",
        "Malloc memory, size: 131072*16  = 2048KB.\n"};
    EXPECT_EQ(printedOf(pool), pool);
    const std::vector<std::string> steps = {
        "MRT Final Start",  "Delete pThreadHandle Start", "Delete pThreadHandle End", "Close Socket Start",
        "Close Socket End", "Delete VCT_MEM Start",       "Delete VCT_MEM End",       "MRT Final End"};
    EXPECT_EQ(printedOf(steps), steps);
}

} // namespace
