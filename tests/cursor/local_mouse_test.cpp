// The instance's cursor module: the edge's resource change opens the channel and
// starts drawing, the instance's stop parks it, a channel that cannot connect for good
// reports through the error callback.
#include <gtest/gtest.h>

#include <arpa/inet.h>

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
    ASSERT_TRUE(waitUntil([&] { return channel->requestState() == cursorchan::kApplied; }));
    EXPECT_EQ(channel->currentId(), 6);
    LocalMouse_Stop(instance.get());
    EXPECT_EQ(channel->requestState(), cursorchan::kRequestIdle);
    const size_t applies = server.requests(0xB1).size();
    // Control 1 again: the channel reconnects and applies once more.
    ASSERT_EQ(LocalMouse_Start(instance.get(), EDGE_FLAG_CONTROL), 0);
    EXPECT_TRUE(server.waitFor(0xB1, applies + 1));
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
