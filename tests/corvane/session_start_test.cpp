// From the start URL to the running application, through the single-instance API and
// the stand-in cloud: access exchange, network test, edge choice, edge login and the
// start of the application.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "cloud_fake.h"
#include "cloud_session_fixture.h"
#include "corvane/core/cloud_api.h"
#include "corvane/core/cloud_instance.h"
#include "support/time_bounds.h"

using testsupport::waitUntil;

namespace {

using corvanetest::CloudFake;
using corvanetest::edgeMsgId;

struct StartCase {
    const char* name;
    std::vector<std::string> args;
    int testServers;     // "nts<k>" lines the scenario prints
    bool figuresInLogin; // the edge was chosen by a test
};

class SessionStart : public corvanetest::CloudSessionTest, public testing::WithParamInterface<StartCase> {};

TEST_P(SessionStart, EndsWithTheApplicationRunning) {
    const StartCase& c = GetParam();
    CloudFake cloud(c.args, c.testServers);
    const std::string url = "NimboCloud://127.0.0.1:" + std::to_string(cloud.accessPort()) + "?UserID=u1&Game=7";
    ASSERT_EQ(Cloud_Start(url.c_str()), 0u);
    ASSERT_TRUE(waitUntil([&] { return Cloud_GetStatus(instance) == CLOUD_STATUS_RUNNING; }))
        << "status " << Cloud_GetStatus(instance);
    EXPECT_TRUE(eventuallyShown({"0x3001", "0x0000FF03", "0x00000000", "Show", "Zero"}));
    // The login the gateway got carries the access server's certificate and session id,
    // and the test figures when the edge was chosen by a test.
    std::string login;
    for (std::string l = cloud.line("recv edge "); !l.empty(); l = cloud.line("recv edge ")) {
        if (edgeMsgId(l) == 1) {
            login = l;
            break;
        }
    }
    EXPECT_EQ(cloud.line("check edge 0001 session"), "check edge 0001 session ok");
    EXPECT_EQ(cloud.line("check edge 0001 cert"), "check edge 0001 cert ok");
    EXPECT_EQ(login.find("4100084650000500"
                         "0c0003") != std::string::npos,
              c.figuresInLogin)
        << login;
}

INSTANTIATE_TEST_SUITE_P(
    Table, SessionStart,
    testing::Values(StartCase{"untested_edge", {}, 0, false},
                    StartCase{"access_answer_split", {"--on", "access=split"}, 0, false},
                    // The access server's own list is tested and reported; its edge needs no test.
                    StartCase{"access_test_servers", {"--test-server", "bw=1,qt=1"}, 1, false},
                    // The first edge fails its test and its gateway is dead: only the second can run.
                    StartCase{"second_edge_passes",
                              {"--edge", "name=E1,bw=1,qt=1,pass=0,gateway=dead", "--edge", "name=E2,bw=1,qt=1,pass=1"},
                              2,
                              true}),
    [](const testing::TestParamInfo<StartCase>& info) { return std::string(info.param.name); });

} // namespace

namespace {

// The access server's own test servers are tested, and the access request goes again
// with each one's figures: its address and port as the list gave them, the quick RTT,
// then the measured bandwidths, loss, RTT and jitter (the stand-in's fixed figures).
class AccessFigures : public corvanetest::CloudSessionTest {};

TEST_F(AccessFigures, TheRepeatedAccessRequestCarriesEachTestServersAddressAndFigures) {
    CloudFake cloud({"--test-server", "bw=1,qt=1"}, 1);
    const std::string url = "NimboCloud://127.0.0.1:" + std::to_string(cloud.accessPort()) + "?UserID=u1&Game=7";
    ASSERT_EQ(Cloud_Start(url.c_str()), 0u);
    ASSERT_TRUE(waitUntil([&] { return Cloud_GetStatus(instance) == CLOUD_STATUS_RUNNING; }));
    char port[8];
    std::snprintf(port, sizeof port, "%04x", static_cast<unsigned>(cloud.ntsPort(1)));
    // Tag 0x25, 20 bytes: one server of 18. The certificate request and the first access
    // request come before it.
    const std::string server = std::string("2500140001") + "7f000001" + port;
    std::string again;
    size_t at = std::string::npos;
    for (int k = 0; k < 3 && at == std::string::npos; ++k) {
        again = cloud.line("recv access ");
        at = again.find(server);
    }
    ASSERT_NE(at, std::string::npos) << again;
    EXPECT_EQ(again.substr(at + 26, 20), "4e2046500005000c0003") << again;
}

} // namespace

namespace {

class SessionStop : public corvanetest::CloudSessionTest {};

TEST_F(SessionStop, AStopDuringTheEdgeTestEndsTheStartQuietly) {
    // The edge's test server never answers its quick round trip.
    CloudFake cloud({"--edge", "name=E1,bw=1,qt=1,qrtt=silent"}, 1);
    const std::string url = "NimboCloud://127.0.0.1:" + std::to_string(cloud.accessPort()) + "?UserID=u1";
    ASSERT_EQ(Cloud_Start(url.c_str()), 0u);
    cloud.line("recv nts1 ");
    ASSERT_EQ(Cloud_Stop(), 0);
    EXPECT_EQ(Cloud_GetStatus(instance), CLOUD_STATUS_IDLE);
    // No failure of the test or of the start reaches the player, now or later.
    EXPECT_TRUE(waitUntil([&] { return corvanetest::linesContaining("Edge Stop NetTest!") >= 1; }));
    EXPECT_FALSE(session.sawContent("0x00701406"));
    EXPECT_FALSE(session.sawContent("0x00701405"));
    EXPECT_EQ(Cloud_GetStatus(instance), CLOUD_STATUS_IDLE);
}

} // namespace
