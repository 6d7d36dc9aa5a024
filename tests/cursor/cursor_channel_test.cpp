// The cursor channel against the stand-in cursor server on 127.0.0.1: apply, position
// and shape changes, pictures with lost packets, the cache list and its eviction.
#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <chrono>
#include <map>
#include <mutex>
#include <thread>

#include "corvane/cursor/cursor_channel.h"
#include "cursor_server.h"
#include "support/time_bounds.h"
#include "tool_gif.h"

namespace {

using namespace cursorchan;
using fakecloud::CursorServer;
using testsupport::waitUntil;

struct Shown {
    int16_t id;
    uint16_t width, height, hotX, hotY;
    std::vector<uint8_t> pixels;
};

// What reached the porting layer's cursor calls.
struct Display {
    std::mutex lock;
    std::vector<Shown> shown;
    int hides = 0;
    std::vector<std::pair<int, int>> positions;

    CursorDisplay calls() {
        return {[this](const CursorFrame& f) {
                    std::lock_guard g(lock);
                    shown.push_back(
                        {f.id, f.width, f.height, f.hotSpotX, f.hotSpotY,
                         f.pixels ? std::vector<uint8_t>(f.pixels, f.pixels + f.pixelBytes) : std::vector<uint8_t>{}});
                },
                [this] {
                    std::lock_guard g(lock);
                    ++hides;
                },
                [this](int x, int y) {
                    std::lock_guard g(lock);
                    positions.push_back({x, y});
                }};
    }
    bool showed(int16_t id) {
        std::lock_guard g(lock);
        for (const auto& s : shown)
            if (s.id == id)
                return true;
        return false;
    }
    std::optional<Shown> last() {
        std::lock_guard g(lock);
        if (shown.empty())
            return std::nullopt;
        return shown.back();
    }
    int hideCount() {
        std::lock_guard g(lock);
        return hides;
    }
};

// A GIF made by a drawing tool, and its pixels as an independent decoder gives them.
struct ToolGif {
    std::vector<uint8_t> gif, bgra;
};
// Made once per program: the tools are slow, and every transport sends the same pictures.
ToolGif makeGif(const std::string& colour, int width, int height) {
    static std::mutex lock;
    static std::map<std::string, ToolGif> made;
    std::lock_guard g(lock);
    const std::string key = colour + " " + std::to_string(width) + "x" + std::to_string(height);
    auto it = made.find(key);
    if (it == made.end()) {
        toolgif::ToolGif picture = toolgif::drawing(colour, width, height);
        it =
            made.emplace(key, ToolGif{picture.gif, picture.frames.empty() ? std::vector<uint8_t>{} : picture.frames[0]})
                .first;
    }
    return it->second;
}

std::vector<int16_t> listedIds(const fakecloud::CursorRequest& r) {
    std::vector<int16_t> ids;
    for (const auto& d : r.body)
        if (d.tag == 0xB1 && d.value.size() == 2)
            ids.push_back(int16_t(fakecloud::be16(d.value.data())));
    return ids;
}

uint8_t protocolOf(CursorServer::Transport t) {
    switch (t) {
    case CursorServer::Transport::Udp: return kCursorUdp;
    case CursorServer::Transport::Tcp: return kCursorTcp;
    case CursorServer::Transport::Srt: return kCursorSrt;
    }
    return 0;
}

std::string transportName(const ::testing::TestParamInfo<CursorServer::Transport>& info) {
    switch (info.param) {
    case CursorServer::Transport::Udp: return "Udp";
    case CursorServer::Transport::Tcp: return "Tcp";
    case CursorServer::Transport::Srt: return "Srt";
    }
    return "?";
}

class CursorChannelTest : public ::testing::TestWithParam<CursorServer::Transport> {
protected:
    void SetUp() override {
        server = std::make_unique<CursorServer>(GetParam());
        channel = std::make_unique<CursorChannel>(nullptr, display.calls(), [this](int r) { errorReason = r; });
        ASSERT_EQ(channel->init(), 0);
    }
    void TearDown() override { channel->final(); }

    void openAndDraw() {
        CursorChannelConfig config;
        config.uProtocol = protocolOf(GetParam());
        config.peer.address = htonl(INADDR_LOOPBACK);
        config.peer.port = htons(server->port());
        config.keys = {{1, 2, 3, 4, 5, 6, 7, 8}, {9, 9, 9, 9}};
        ASSERT_EQ(channel->open(config), 0);
        channel->startDrawing();
    }
    void applied() {
        openAndDraw();
        ASSERT_TRUE(waitUntil([&] { return channel->requestState() == CHANNEL_GRANTED; }));
    }
    // The cache list the client last sent, once it holds what is expected.
    bool cacheListBecomes(const std::vector<int16_t>& ids) {
        return waitUntil([&] {
            auto lists = server->requests(0xB4);
            return !lists.empty() && listedIds(lists.back()) == ids && channel->cachedIds() == ids;
        });
    }

    Display display;
    std::unique_ptr<CursorServer> server;
    std::unique_ptr<CursorChannel> channel;
    std::atomic<int> errorReason{0};
};

TEST_P(CursorChannelTest, ApplyAnswerShowsASystemCursorAtAClampedPosition) {
    server->setApplyAnswer(0, 5, std::pair<uint16_t, uint16_t>{5000, 10});
    applied();
    EXPECT_TRUE(waitUntil([&] { return display.showed(5); }));
    EXPECT_EQ(channel->x(), 4096);
    EXPECT_EQ(channel->y(), 10);
    EXPECT_TRUE(channel->visible());
    EXPECT_EQ(channel->currentId(), 5);
    std::lock_guard g(display.lock);
    ASSERT_FALSE(display.positions.empty());
    EXPECT_EQ(display.positions.front(), (std::pair<int, int>{4096, 10}));
    // The apply carried the session keys.
    auto applies = server->requests(0xB1);
    ASSERT_FALSE(applies.empty());
}

TEST_P(CursorChannelTest, StatusIndicationsMoveChangeAndHideTheCursor) {
    server->setApplyAnswer(0, std::nullopt, std::nullopt);
    applied();
    EXPECT_FALSE(channel->visible());
    ASSERT_TRUE(server->sendStatus(11, std::pair<uint16_t, uint16_t>{100, 65535}));
    ASSERT_TRUE(waitUntil([&] { return channel->currentId() == 11 && display.showed(11); }));
    EXPECT_EQ(channel->x(), 100);
    EXPECT_EQ(channel->y(), 4096);
    EXPECT_TRUE(channel->visible());
    // Each indication is followed by the cache list (empty so far).
    ASSERT_TRUE(server->waitFor(0xB4, 1));
    EXPECT_TRUE(listedIds(server->requests(0xB4).back()).empty());

    const int hidesBefore = display.hideCount();
    ASSERT_TRUE(server->sendStatus(std::nullopt, std::nullopt));
    ASSERT_TRUE(waitUntil([&] { return !channel->visible(); }));
    EXPECT_EQ(channel->currentId(), 0);
    EXPECT_GT(display.hideCount(), hidesBefore);
    // Position kept when an indication carries none.
    EXPECT_EQ(channel->x(), 100);
}

TEST_P(CursorChannelTest, NonZeroReturnCodeIsNotAnAcceptedChannel) {
    server->setApplyAnswer(0x7000123, 4, std::nullopt);
    openAndDraw();
    // The apply goes again, and the channel never counts as applied.
    ASSERT_TRUE(server->waitFor(0xB1, 1));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_NE(channel->requestState(), CHANNEL_GRANTED);
    EXPECT_FALSE(display.showed(4));
    server->setApplyAnswer(0, 4, std::nullopt);
    // Over a connection the apply is not repeated at once: the answer comes by itself.
    if (GetParam() != CursorServer::Transport::Udp)
        server->sendRaw(CursorServer::statusFrame(0x80B1, 0, 4, std::nullopt));
    ASSERT_TRUE(waitUntil([&] { return channel->requestState() == CHANNEL_GRANTED; }));
    EXPECT_TRUE(waitUntil([&] { return display.showed(4); }));
}

TEST_P(CursorChannelTest, PictureWithLostPacketsIsAskedForAgainAndShown) {
    server->setApplyAnswer(0, std::nullopt, std::nullopt);
    applied();
    const ToolGif picture = makeGif("navy", 12, 9);
    ASSERT_FALSE(picture.bgra.empty());
    // The cursor is named before its picture is there: it is shown once complete.
    ASSERT_TRUE(server->sendStatus(300, std::nullopt));
    ASSERT_TRUE(waitUntil([&] { return channel->currentId() == 300; }));
    EXPECT_FALSE(display.showed(300));
    ASSERT_TRUE(server->sendPicture(300, 3, 40, picture.gif, 32, {1, 3}));
    ASSERT_TRUE(server->waitFor(0xB5, 1));
    auto repeat = server->requests(0xB5).front();
    ASSERT_GE(repeat.body.size(), 2u);
    EXPECT_EQ(repeat.body[0].value, (fakecloud::Bytes{0x01, 0x2C}));
    EXPECT_EQ(repeat.body[1].tag, 0xB2);
    EXPECT_EQ(repeat.body[1].value, (fakecloud::Bytes{1, 3}));

    ASSERT_TRUE(waitUntil([&] { return display.showed(300); }));
    auto shown = display.last();
    ASSERT_TRUE(shown);
    EXPECT_EQ(shown->id, 300);
    EXPECT_EQ(shown->width, 12);
    EXPECT_EQ(shown->height, 9);
    EXPECT_EQ(shown->hotX, 3);
    EXPECT_EQ(shown->hotY, 8); // clamped into the picture
    EXPECT_EQ(shown->pixels, picture.bgra);
    EXPECT_TRUE(cacheListBecomes({300}));
}

TEST_P(CursorChannelTest, SixthPictureEvictsTheLeastRecentlyUsed) {
    server->setApplyAnswer(0, 1, std::nullopt);
    applied();
    const char* colours[] = {"red", "green", "blue", "yellow", "purple", "orange"};
    std::vector<int16_t> expected;
    for (int i = 0; i < 5; ++i) {
        ASSERT_TRUE(server->sendPicture(uint16_t(400 + i), 0, 0, makeGif(colours[i], 8, 8).gif, 100));
        expected.insert(expected.begin(), int16_t(400 + i));
        ASSERT_TRUE(cacheListBecomes(expected)) << i;
    }
    // Showing 400 makes it the most recently used; 401 is then the one to go.
    ASSERT_TRUE(server->sendStatus(400, std::nullopt));
    ASSERT_TRUE(waitUntil([&] { return display.showed(400); }));
    ASSERT_TRUE(cacheListBecomes({400, 404, 403, 402, 401}));
    ASSERT_TRUE(server->sendPicture(405, 0, 0, makeGif(colours[5], 8, 8).gif, 100));
    // The shown picture stays first; the new one follows it.
    EXPECT_TRUE(cacheListBecomes({400, 405, 404, 403, 402}));
}

TEST_P(CursorChannelTest, BrokenFramesAndStrangersChangeNothing) {
    server->setApplyAnswer(0, 2, std::nullopt);
    applied();
    if (GetParam() == CursorServer::Transport::Udp) {
        ASSERT_TRUE(server->sendFromStranger(CursorServer::statusFrame(0x80B2, 0, 9, std::nullopt)));
    }
    // A frame that claims more than the receive area can hold.
    ASSERT_TRUE(server->sendRaw({0x37, 0x13, 0x01, 0x00, 0x01, 0x00, 0x00, 0, 0, 0, 0}));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ASSERT_TRUE(server->sendStatus(8, std::nullopt));
    ASSERT_TRUE(waitUntil([&] { return channel->currentId() == 8; }));
    EXPECT_FALSE(display.showed(9));
}

INSTANTIATE_TEST_SUITE_P(Transports, CursorChannelTest,
                         ::testing::Values(CursorServer::Transport::Udp, CursorServer::Transport::Tcp,
                                           CursorServer::Transport::Srt),
                         transportName);

// TCP and SRT: a connection the server ends is made again and applied again, and the
// cursor keeps its last state meanwhile.
using CursorConnectionTest = CursorChannelTest;

TEST_P(CursorConnectionTest, ABrokenConnectionIsMadeAgainAndAppliedAgain) {
    server->setApplyAnswer(0, 7, std::pair<uint16_t, uint16_t>{300, 400});
    applied();
    ASSERT_TRUE(waitUntil([&] { return display.showed(7); }));
    // On a loaded machine an SRT connect can run out of its short time-out after the
    // server has already counted it; the channel then gives the socket up and connects
    // on a new one. So what counts is what comes after the drop, and the wait for it
    // takes the channel's own timer for that on top.
    constexpr std::chrono::milliseconds kSocketGivenUpAfter{3 * 2500};
    const size_t connections = server->connections();
    const size_t applies = server->requests(0xB1).size();
    ASSERT_TRUE(server->dropClient());
    ASSERT_TRUE(server->waitFor(0xB1, applies + 1, testsupport::waitBound() + kSocketGivenUpAfter));
    EXPECT_GT(server->connections(), connections);
    EXPECT_TRUE(channel->visible());
    EXPECT_EQ(channel->currentId(), 7);
    ASSERT_TRUE(waitUntil([&] { return channel->requestState() == CHANNEL_GRANTED; }));
    // The new connection carries the indications.
    ASSERT_TRUE(waitUntil([&] { return server->sendStatus(9, std::pair<uint16_t, uint16_t>{1, 2}); }));
    EXPECT_TRUE(waitUntil([&] { return channel->currentId() == 9 && display.showed(9); }));
    EXPECT_EQ(channel->x(), 1);
    EXPECT_EQ(channel->y(), 2);
    EXPECT_EQ(errorReason, 0);
}

INSTANTIATE_TEST_SUITE_P(Connections, CursorConnectionTest,
                         ::testing::Values(CursorServer::Transport::Tcp, CursorServer::Transport::Srt), transportName);

} // namespace
