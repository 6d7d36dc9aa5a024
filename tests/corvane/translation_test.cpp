// Address translation against the stand-in transfer server (fake_transfer), which
// reads the requests with its own codec, grants its "mapped" socket and can forge,
// refuse, spoil or delay its answers.
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "corvane/core/cloud_instance.h"
#include "corvane/nat/translation.h"
#include "porting_probe.h"
#include "support/fake_peer.h"
#include "support/time_bounds.h"
#include "test_bytes.h"

namespace {

using corvanetest::bytes;
using corvanetest::hex;
using testsupport::FakePeer;
using namespace std::chrono_literals;

const char* const kSessionId = "5E 55 10 4E 00 00 00 01";

CloudInstance* instanceWithSession() {
    static CloudInstance* instance = [] {
        auto* i = new CloudInstance{};
        i->stConfigInfo.reportLevel = 2;
        auto id = bytes(kSessionId);
        std::copy(id.begin(), id.end(), i->access.sessionId);
        return i;
    }();
    return instance;
}

// Bytes as the transfer server prints them.
std::string printed(const std::vector<uint8_t>& b) { return corvanetest::lowerHex(b); }

TEST(TranslationFrames, RequestAndKeepAliveAreByteExact) {
    struct Case {
        uint8_t service;
        uint16_t agreement;
        std::string tail;
    } cases[] = {
        {TRANSFER_SERVICE_AV, 0x1234, "FA 00 04 03 01 12 34"},
        {TRANSFER_SERVICE_FEEDBACK, 0x0007, "FA 00 04 02 01 00 07"},
        {TRANSFER_SERVICE_CURSOR, 0xFFFF, "FA 00 04 04 01 FF FF"},
    };
    const auto id = bytes(kSessionId);
    for (const Case& c : cases) {
        uint8_t frame[64];
        ASSERT_EQ(Transfer_MakeNaptRequest(nullptr, id.data(), c.service, 1, c.agreement, frame, sizeof frame), 41u);
        EXPECT_EQ(hex(frame, 41), "36 13 01 00 00 00 22 00 00 00 12 01 00 08 " + std::string(kSessionId) +
                                      " 04 00 04 00 00 00 00 01 00 02 FF 01 " + c.tail);
    }
    uint8_t keepAlive[64];
    ASSERT_EQ(Transfer_MakeHeartbeat(nullptr, id.data(), keepAlive, sizeof keepAlive), 34u);
    EXPECT_EQ(hex(keepAlive, 34), "36 13 01 00 00 00 1B 00 00 00 12 01 00 08 " + std::string(kSessionId) +
                                      " 04 00 04 00 00 00 00 01 00 02 FF FF");
    // Too small a buffer gives no frame.
    EXPECT_EQ(Transfer_MakeNaptRequest(nullptr, id.data(), 3, 1, 1, keepAlive, 40), 0u);
}

TEST(TranslationFrames, AnswerReaderTakesOnlyAWholeGrant) {
    struct Case {
        const char* name;
        std::string frame;
        int result;
    } cases[] = {
        {"grant", "36 13 01 00000021 00000000 02 000A FF02 00000000 00000000 FA 0004 03010000 FB 0006 C0000207 9C40",
         0},
        {"grant with a longer address",
         "36 13 01 0000001C 00000000 02 000A FF02 00000000 00000000 FB 0008 C0000207 9C40 0000", 0},
        {"refused", "36 13 01 00000021 00000000 02 000A FF02 00000001 00000000 FA 0004 03010000 FB 0006 C0000207 9C40",
         1},
        {"keep-alive answer", "36 13 01 0000001A 00000000 02 000A FFFF 00000000 00000000 FB 0006 C0000207 9C40", 1},
        {"no address", "36 13 01 00000011 00000000 02 000A FF02 00000000 00000000", 1},
        {"address of 4 bytes", "36 13 01 00000018 00000000 02 000A FF02 00000000 00000000 FB 0004 C0000207", 1},
        {"address runs past the body",
         "36 13 01 0000001A 00000000 02 000A FF02 00000000 00000000 FB 0010 C0000207 9C40", 1},
        {"PktLen past the datagram", "36 13 01 00000030 00000000 02 000A FF02 00000000 00000000 FB 0006 C0000207 9C40",
         1},
        {"CipherLen past PktLen", "36 13 01 0000001A 00000040 02 000A FF02 00000000 00000000 FB 0006 C0000207 9C40", 1},
        {"another protocol", "35 13 01 0000001A 00000000 02 000A FF02 00000000 00000000 FB 0006 C0000207 9C40", 1},
        {"lead tag 1", "36 13 01 00000011 00000000 01 000A FF02 00000000 00000000", 1},
    };
    for (const Case& c : cases) {
        auto frame = bytes(c.frame);
        VespAddress address{0x01010101, 0x0202};
        EXPECT_EQ(Transfer_ParseNAPTResponse(nullptr, frame.data(), static_cast<uint32_t>(frame.size()), &address),
                  c.result)
            << c.name;
        if (c.result == 0) {
            EXPECT_EQ(ntohl(address.address), 0xC0000207u) << c.name;
            EXPECT_EQ(ntohs(address.port), 40000) << c.name;
        } else {
            EXPECT_EQ(address.address, 0x01010101u) << c.name;
            EXPECT_EQ(address.port, 0x0202) << c.name;
        }
    }
}

class TranslationAgainstServer : public testing::Test {
protected:
    void TearDown() override {
        if (socket)
            Vesp_SocketClose(socket);
    }
    void start(const std::string& answers) {
        server = std::make_unique<FakePeer>("fake_transfer", std::vector<std::string>{"--answers", answers});
        mappedPort = portOf(line("mapped "));
        foreignPort = portOf(line("foreign "));
        ASSERT_EQ(Vesp_SocketOpen(&socket, VESP_UDP, 0), 0);
        channel.state = TRANSFER_TO_TRANSLATE;
        channel.peer = {htonl(0x7F000001), htons(server->port())};
    }
    static uint16_t portOf(const std::string& l) {
        return static_cast<uint16_t>(std::stoi(l.substr(l.rfind(':') + 1)));
    }
    std::string line(const std::string& prefix, std::chrono::milliseconds wait = testsupport::waitBound()) {
        const auto deadline = std::chrono::steady_clock::now() + wait;
        while (std::chrono::steady_clock::now() < deadline) {
            auto l = server->readLine(100ms);
            if (l && l->rfind(prefix, 0) == 0)
                return *l;
        }
        return "";
    }
    // An attempt the server answers returns at its answer: its wait only bounds a
    // slow machine.
    static uint32_t answered() { return static_cast<uint32_t>(testsupport::waitBound().count()); }
    TransferStep attempt(uint32_t waitMs = 200, const ChannelYield& yield = {}) {
        const TransferPlan plan{TRANSFER_SERVICE_AV,  1, 0x1234, waitMs, 10000, "Av UDP Napt Start",
                                "AV UDP Napt Success"};
        return Transfer_NaptOnce(instanceWithSession(), socket, &channel, &plan, yield);
    }

    std::unique_ptr<FakePeer> server;
    uint16_t mappedPort = 0, foreignPort = 0;
    VespSocket* socket = nullptr;
    TransferChannel channel{};
};

TEST_F(TranslationAgainstServer, AGrantMovesTheChannelAndAKeepAliveGoesToTheTranslatedAddress) {
    start("ok");
    ASSERT_EQ(attempt(answered()), TRANSFER_STEP_TRANSLATED);
    EXPECT_EQ(channel.state, TRANSFER_TRANSLATED);
    EXPECT_EQ(ntohl(channel.peer.address), 0x7F000001u);
    EXPECT_EQ(ntohs(channel.peer.port), mappedPort);
    uint8_t request[64], keepAlive[64];
    const auto id = bytes(kSessionId);
    Transfer_MakeNaptRequest(nullptr, id.data(), TRANSFER_SERVICE_AV, 1, 0x1234, request, sizeof request);
    Transfer_MakeHeartbeat(nullptr, id.data(), keepAlive, sizeof keepAlive);
    EXPECT_EQ(line("recv server "), "recv server " + printed({request, request + 41}));
    EXPECT_EQ(line("check request "), "check request 3 1 4660 ok");
    EXPECT_EQ(line("recv mapped "), "recv mapped " + printed({keepAlive, keepAlive + 34}));

    // The keep-alive schedule of play: armed first, then due after the interval. A stamp
    // of 0 means "not armed", and the clock reads 0 through its first millisecond in the
    // process (and this test moves a stamp 100 ms back): the schedule starts past that.
    while (Vesp_GetTime() <= 100)
        Vesp_Sleep(10000);
    int64_t last = 0;
    EXPECT_EQ(Transfer_KeepAliveDue(instanceWithSession(), socket, &channel.peer, &last, 50), 0);
    EXPECT_NE(last, 0);
    EXPECT_EQ(Transfer_KeepAliveDue(instanceWithSession(), socket, &channel.peer, &last, 60000), 0);
    last -= 100;
    EXPECT_EQ(Transfer_KeepAliveDue(instanceWithSession(), socket, &channel.peer, &last, 50), 1);
    EXPECT_EQ(line("recv mapped "), "recv mapped " + printed({keepAlive, keepAlive + 34}));
}

struct BadAnswer {
    const char* name;
    const char* answers;
};

class TranslationBadAnswers : public TranslationAgainstServer, public testing::WithParamInterface<BadAnswer> {};

// Each spoiled answer leaves the channel where it was; the next attempt sends a fresh
// request, which the genuine grant then answers.
TEST_P(TranslationBadAnswers, FailTheAttemptAndLeaveThePeer) {
    start(std::string(GetParam().answers) + ",ok");
    const VespAddress before = channel.peer;
    // A spoiled answer is waited for as a grant would be. Silence, and a grant from
    // another sender (passed over), end the attempt only at its wait: the short one.
    const std::string answers = GetParam().answers;
    EXPECT_EQ(attempt(answers == "silent" || answers == "foreign" ? 200 : answered()), TRANSFER_STEP_RETRY);
    EXPECT_EQ(channel.state, TRANSFER_TRANSLATING);
    EXPECT_EQ(channel.peer.address, before.address);
    EXPECT_EQ(channel.peer.port, before.port);
    ASSERT_EQ(attempt(answered()), TRANSFER_STEP_TRANSLATED);
    EXPECT_EQ(ntohs(channel.peer.port), mappedPort);
    EXPECT_FALSE(line("check request ").empty());
    EXPECT_FALSE(line("check request ").empty());
}

INSTANTIATE_TEST_SUITE_P(Table, TranslationBadAnswers,
                         testing::Values(BadAnswer{"refused", "refuse"}, BadAnswer{"keep_alive_answer", "wrong-msgid"},
                                         BadAnswer{"address_of_4_bytes", "short"},
                                         BadAnswer{"pktlen_past_datagram", "overlong"},
                                         BadAnswer{"empty_datagram", "empty"},
                                         BadAnswer{"forged_from_another_port", "foreign"},
                                         BadAnswer{"silent", "silent"}),
                         [](const testing::TestParamInfo<BadAnswer>& info) { return std::string(info.param.name); });

TEST_F(TranslationAgainstServer, AForgedGrantBeforeTheGenuineOneIsPassedOver) {
    start("foreign+ok");
    ASSERT_EQ(attempt(answered()), TRANSFER_STEP_TRANSLATED);
    EXPECT_EQ(ntohs(channel.peer.port), mappedPort);
    EXPECT_NE(ntohs(channel.peer.port), foreignPort);
}

TEST_F(TranslationAgainstServer, AnAnswerAfterItsWaitIsReadByTheNextAttempt) {
    start("late,silent");
    probe::clearSocketCalls();
    EXPECT_EQ(attempt(200), TRANSFER_STEP_RETRY);
    // The attempt waited no longer than the channel's wait.
    auto waits = probe::selectTimeouts();
    ASSERT_FALSE(waits.empty());
    for (uint32_t w : waits)
        EXPECT_LE(w, 200u);
    EXPECT_EQ(attempt(answered()), TRANSFER_STEP_TRANSLATED);
    EXPECT_EQ(ntohs(channel.peer.port), mappedPort);
}

// The wait for the answer is the channel's: cut into slices, it ends at the first one
// when the channel's thread is to stop or a start waits for the channel's lock, and the
// attempt fails without moving the channel; the next attempt is answered.
TEST_F(TranslationAgainstServer, AChannelThatYieldsEndsTheWaitForTheAnswer) {
    start("silent,silent,ok");
    struct Case {
        const char* name;
        uint32_t stop, waiters;
    } cases[] = {{"a stop", 1, 0}, {"a start waiting for the lock", 0, 1}};
    const VespAddress before = channel.peer;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        probe::clearSocketCalls();
        // Far longer than the test may take: only the yield ends it.
        EXPECT_EQ(attempt(120000, ChannelYield{&c.stop, &c.waiters}), TRANSFER_STEP_RETRY);
        EXPECT_EQ(probe::selectTimeouts(), std::vector<uint32_t>{CHANNEL_WAIT_SLICE_MS});
        EXPECT_EQ(channel.state, TRANSFER_TRANSLATING);
        EXPECT_EQ(channel.peer.port, before.port);
    }
    ASSERT_EQ(attempt(answered()), TRANSFER_STEP_TRANSLATED);
    EXPECT_EQ(ntohs(channel.peer.port), mappedPort);
}

TEST_F(TranslationAgainstServer, TheAttemptWindowEndsInOneTimeOutAndNothingMoreIsSent) {
    start("silent");
    ASSERT_EQ(attempt(20), TRANSFER_STEP_RETRY);
    EXPECT_FALSE(line("recv server ").empty());
    // Near the end of the window, attempts go on until it is spent.
    channel.startTime -= 9800;
    int retries = 0;
    TransferStep step;
    while ((step = attempt(20)) == TRANSFER_STEP_RETRY)
        ++retries;
    EXPECT_EQ(step, TRANSFER_STEP_TIMED_OUT);
    EXPECT_GE(retries, 1);
    EXPECT_EQ(channel.state, TRANSFER_TIMED_OUT);
    EXPECT_EQ(channel.peer.port, htons(server->port()));
    // A spent window sends no further request.
    while (server->readLine(100ms)) {
    }
    EXPECT_EQ(attempt(20), TRANSFER_STEP_TIMED_OUT);
    EXPECT_EQ(line("recv server ", 300ms), "");
}

} // namespace
