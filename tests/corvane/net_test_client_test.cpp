// The network test and the edge choice against the stand-in test servers.
#include "corvane/edge/net_test_client.h"

#include <arpa/inet.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "cloud_fake.h"
#include "corvane/core/cloud_multi.h"
#include "corvane/core/dialog.h"
#include "corvane/edge/edge_choice.h"
#include "porting_probe.h"

using corvanetest::CloudFake;

namespace {

// Fixed 8-byte session id handed to every quick RTT, edge test and edge choice below.
const uint8_t kSessionId[8] = {0x5e, 0x55, 0x10, 0x4e, 0, 0, 0, 1};

// Each test gets a fresh instance from Cloud_MultiInit and an empty print capture, and TearDown
// releases the instance. All network-test state used below lives in instance->nts.
class NetTest : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(Cloud_MultiInit(&instance), 0u);
        probe::clearPrinted();
    }
    void TearDown() override { Cloud_MultiFinal(instance); }
    // Record aimed at a test server on the loopback address, with address and port stored in
    // network byte order.
    static NtsServerRecord recordFor(uint16_t port) {
        NtsServerRecord r{};
        r.address = htonl(INADDR_LOOPBACK);
        r.port = htons(port);
        return r;
    }
    // Edge candidate with both bandwidth and quality modes set to 1 and a loopback test server at
    // testPort. Setting the modes to 0 marks an edge that needs no test, as
    // AnUntestedEdgeIsTakenWithoutAnyTest shows.
    static NtsEdgeCandidate edgeFor(uint16_t testPort) {
        NtsEdgeCandidate e{};
        e.bwMode = 1;
        e.qtMode = 1;
        e.testAddress = htonl(INADDR_LOOPBACK);
        e.testPort = htons(testPort);
        return e;
    }
    // True when any captured library print contains text as a substring.
    bool printedLine(const std::string& text) {
        auto lines = probe::printed();
        return std::any_of(lines.begin(), lines.end(),
                           [&](const std::string& l) { return l.find(text) != std::string::npos; });
    }

    CloudInstance* instance = nullptr;
};

TEST_F(NetTest, QuickRttCountsTheAnswerAndTakesTheOfferedTestServer) {
    CloudFake cloud({"--test-server", "bw=1,qt=1"}, 1);
    NtsServerRecord r = recordFor(cloud.ntsPort(1));
    // Returns how many servers answered, 1 here, and fills r with the answer count and the single
    // offered server in network byte order.
    EXPECT_EQ(Nts_QuickRtt(&instance->nts, NTS_QM_IMMEDIATELY, kSessionId, 1, &r, 2000, instance), 1);
    EXPECT_EQ(r.result, NTS_RESULT_OK);
    EXPECT_GE(r.answers, 1u);
    ASSERT_EQ(r.ntsCount, 1u);
    EXPECT_EQ(r.nts[0].ip, htonl(INADDR_LOOPBACK));
    EXPECT_EQ(r.nts[0].udpPort, htons(cloud.ntsPort(1)));
    // Compares only the first 14 characters of the fake's logged line for the first test server.
    EXPECT_EQ(cloud.line("recv nts1").substr(0, 14), "recv nts1 3913");
}

TEST_F(NetTest, AnAnswerFromAnotherPortIsIgnored) {
    // The reply comes from a different port, so within the 300 ms limit no server counts as
    // answered and the result is NTS_RESULT_IO.
    CloudFake cloud({"--test-server", "bw=1,qt=1,qrtt=other-port"}, 1);
    NtsServerRecord r = recordFor(cloud.ntsPort(1));
    EXPECT_EQ(Nts_QuickRtt(&instance->nts, NTS_QM_IMMEDIATELY, kSessionId, 1, &r, 300, instance), 0);
    EXPECT_EQ(r.result, NTS_RESULT_IO);
    EXPECT_EQ(r.answers, 0u);
    EXPECT_EQ(r.ntsCount, 0u);
}

TEST_F(NetTest, ParameterErrorsAndAStopDuringTheQuickRtt) {
    NtsServerRecord r{};
    // A null context, a server count of zero and a zero timeout are each refused with -1, as is a
    // null record for the edge test.
    EXPECT_EQ(Nts_QuickRtt(nullptr, 1, kSessionId, 1, &r, 100, instance), -1);
    EXPECT_EQ(Nts_QuickRtt(&instance->nts, 1, kSessionId, 0, &r, 100, instance), -1);
    EXPECT_EQ(Nts_QuickRtt(&instance->nts, 1, kSessionId, 1, &r, 0, instance), -1);
    EXPECT_EQ(Nts_TestEdge(&instance->nts, 1, 1, kSessionId, nullptr, instance), -1);

    CloudFake cloud({"--test-server", "bw=1,qt=1,qrtt=silent"}, 1);
    r = recordFor(cloud.ntsPort(1));
    // Nts_Stop from a second thread after 100 ms ends a quick RTT that would otherwise wait up to
    // 60 s on a silent server.
    std::thread stopper([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        Nts_Stop(&instance->nts);
    });
    EXPECT_EQ(Nts_QuickRtt(&instance->nts, NTS_QM_TIMEOUT, kSessionId, 1, &r, 60000, instance), 0);
    stopper.join();
    EXPECT_EQ(r.result, NTS_RESULT_STOPPED);
    // The internal stop word is cleared again once the stop has been honoured, so the next call on
    // this instance is not stopped.
    EXPECT_EQ(instance->nts.stop, 0u);

    // The caller's own stop word ends a test too, and stays set.
    uint32_t outer = 1;
    // The caller's word is already 1 before the call, so the RTT ends with STOPPED instead of
    // waiting out the 60 s.
    instance->nts.outerStop = &outer;
    r = recordFor(cloud.ntsPort(1));
    EXPECT_EQ(Nts_QuickRtt(&instance->nts, NTS_QM_TIMEOUT, kSessionId, 1, &r, 60000, instance), 0);
    EXPECT_EQ(r.result, NTS_RESULT_STOPPED);
    EXPECT_EQ(outer, 1u);
    // Cleared so the instance keeps no pointer to a local that dies when this test ends.
    instance->nts.outerStop = nullptr;
}

TEST_F(NetTest, AnEdgeWithoutTestServerFailsWithResultNone) {
    NtsServerRecord r{};
    // A zeroed record offers no test server, so the edge test returns 0 with NTS_RESULT_NONE.
    EXPECT_EQ(Nts_TestEdge(&instance->nts, 1, 1, kSessionId, &r, instance), 0);
    EXPECT_EQ(r.result, NTS_RESULT_NONE);
}

TEST_F(NetTest, TheEdgeTestReadsTheServersVerdictAndFigures) {
    struct Case {
        const char* spec;
        int passed;
        uint32_t result;
    };
    // Each case starts its own fake, whose server passes, fails or refuses the apply step. Only a
    // pass returns 1, and only the refused case prints its return code.
    for (const Case& c :
         {Case{"bw=1,qt=1,pass=1,reports=2", 1, NTS_RESULT_OK}, Case{"bw=1,qt=1,pass=0", 0, NTS_RESULT_NOT_PASSED},
          Case{"bw=1,qt=1,apply=0x39170003", 0, NTS_RESULT_REFUSED}}) {
        SCOPED_TRACE(c.spec);
        probe::clearPrinted();
        CloudFake cloud({"--test-server", c.spec}, 1);
        NtsServerRecord r = recordFor(cloud.ntsPort(1));
        ASSERT_EQ(Nts_QuickRtt(&instance->nts, NTS_QM_IMMEDIATELY, kSessionId, 1, &r, 2000, instance), 1);
        // Reset to NTS_NOT_MEASURED so the figure checks below prove the edge test wrote them.
        r.initBw = r.bw = NTS_NOT_MEASURED;
        EXPECT_EQ(Nts_TestEdge(&instance->nts, 1, 1, kSessionId, &r, instance), c.passed);
        EXPECT_EQ(r.result, c.result);
        if (c.result == NTS_RESULT_REFUSED) {
            EXPECT_TRUE(printedLine("Apply response, return_code=0x39170003, session id duplicate."));
        } else {
            // Passing and failing verdicts are both expected to carry the same bandwidth, loss,
            // RTT and jitter figures.
            EXPECT_EQ(r.bw, 18000u);
            EXPECT_EQ(r.lose, 5u);
            EXPECT_EQ(r.rtt, 12u);
            EXPECT_EQ(r.jitter, 3u);
            EXPECT_TRUE(printedLine("[ntsapi-info ] Handshake success."));
        }
    }
}

TEST_F(NetTest, AServerThatNeverFinishesEndsTheTestAfterItsDurationAndAMargin) {
    // The server answers every report but never marks the test finished.
    CloudFake cloud({"--test-server", "bw=1,qt=1,finish=0", "--test-seconds", "0"}, 1);
    NtsServerRecord r = recordFor(cloud.ntsPort(1));
    ASSERT_EQ(Nts_QuickRtt(&instance->nts, NTS_QM_IMMEDIATELY, kSessionId, 1, &r, 2000, instance), 1);
    EXPECT_EQ(Nts_TestEdge(&instance->nts, 1, 1, kSessionId, &r, instance), 0);
    EXPECT_EQ(r.result, NTS_RESULT_IO);
    EXPECT_TRUE(printedLine("[ntsapi-info ] Handshake success."));
    EXPECT_TRUE(printedLine("[ntsapi-error] Detect timeout, the test is not finished after "));
}

TEST_F(NetTest, EdgeChoiceTakesTheFirstEdgeTheMeasurementsPass) {
    struct Case {
        const char* first;
        const char* second;
        uint32_t code;
        uint32_t chosen;
        uint32_t index;
    };
    // Each case gives two edge specs, then the expected code, whether an edge was chosen, and its
    // index. In the first, E1 fails and E2 passes, so index 1 is chosen. In the second both pass
    // and E1 is kept. A refused apply on E1 falls through to E2.
    const Case cases[] = {
        {"name=E1,bw=1,qt=1,pass=0", "name=E2,bw=1,qt=1,pass=1", 0, 1, 1},
        {"name=E1,bw=1,qt=1,pass=1", "name=E2,bw=1,qt=1,pass=1", 0, 1, 0},
        {"name=E1,bw=1,qt=1,pass=0", "name=E2,bw=1,qt=1,pass=0", NTS_ERR_NOT_PASSED, 0, 0},
        {"name=E1,bw=1,qt=1,apply=0x39170001", "name=E2,bw=1,qt=1,pass=1", 0, 1, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.first) + " / " + c.second);
        CloudFake cloud({"--edge", c.first, "--edge", c.second}, 2);
        const NtsEdgeCandidate edges[2] = {edgeFor(cloud.ntsPort(1)), edgeFor(cloud.ntsPort(2))};
        NtsEdgeChoice choice{};
        // Starts as CLOUD_STYLE_FATAL so the not-chosen case shows that Nts_ChooseEdge overwrote
        // it.
        uint32_t style = CLOUD_STYLE_FATAL;
        EXPECT_EQ(Nts_ChooseEdge(instance, &instance->nts, kSessionId, edges, 2, &choice, &style), c.code);
        EXPECT_EQ(choice.chosen, c.chosen);
        if (c.chosen) {
            EXPECT_EQ(choice.index, c.index);
            ASSERT_EQ(choice.hasFigures, 1u);
            // figures[0..3] follow the bandwidth, loss, RTT and jitter order checked on the record
            // above.
            EXPECT_EQ(choice.figures[0], 18000);
            EXPECT_EQ(choice.figures[1], 5);
            EXPECT_EQ(choice.figures[2], 12);
            EXPECT_EQ(choice.figures[3], 3);
        } else {
            EXPECT_EQ(style, NTS_STYLE_NOT_PASSED);
        }
    }
}

TEST_F(NetTest, AnUntestedEdgeIsTakenWithoutAnyTest) {
    // Edge 0 still asks for a test against loopback port 9, where no fake runs. Index 1, the first
    // edge needing no test, is taken without figures. A null style pointer is accepted.
    NtsEdgeCandidate edges[3] = {edgeFor(9), edgeFor(9), edgeFor(9)};
    edges[1].bwMode = edges[1].qtMode = 0;
    edges[2].bwMode = edges[2].qtMode = 0;
    NtsEdgeChoice choice{};
    EXPECT_EQ(Nts_ChooseEdge(instance, &instance->nts, kSessionId, edges, 3, &choice, nullptr), 0u);
    EXPECT_EQ(choice.chosen, 1u);
    EXPECT_EQ(choice.index, 1u);
    EXPECT_EQ(choice.hasFigures, 0u);
}

TEST_F(NetTest, TheAccessServersListGetsItsFigures) {
    // Server 1 is measured and server 2 is marked as needing no test. The prints show the quick
    // RTT ran in timeout mode and the second entry was skipped.
    CloudFake cloud({"--test-server", "bw=1,qt=1", "--test-server", "bw=0,qt=0"}, 2);
    NtsAccessServer servers[2] = {};
    for (int k = 0; k < 2; ++k) {
        servers[k].address = htonl(INADDR_LOOPBACK);
        servers[k].port = htons(cloud.ntsPort(k + 1));
        servers[k].bwMode = servers[k].qtMode = k == 0 ? 1 : 0;
    }
    EXPECT_EQ(Nts_TestAccessList(instance, &instance->nts, kSessionId, servers, 2), 0u);
    EXPECT_EQ(servers[0].bandwidth, 18000);
    EXPECT_EQ(servers[0].lossRate, 5);
    EXPECT_EQ(servers[0].rtt, 12);
    EXPECT_EQ(servers[0].jitter, 3);
    // Not tested: its figures stay "not measured".
    EXPECT_EQ(servers[1].bandwidth, 0xFFFF);
    EXPECT_TRUE(printedLine("Qrtt mode is qmTimeout"));
    EXPECT_TRUE(printedLine("Mode = 0,don't test"));
}

} // namespace
