// The service thread against the stand-in operator web service: its requests in
// order with their bodies, the SDK configuration, and each fault ending in a
// pause and a new attempt, never a crash or a busy loop.
#include "service_fixture.h"

using namespace nimbo::sdk;
using namespace servicetest;
using operatorweb::jsonReply;
using operatorweb::replies;
using testsupport::waitUntil;

namespace {

// One edge with id 7, so edge counts of 1 show that this edge was taken.
Json::Value oneEdge() {
    Json::Value edges(Json::arrayValue);
    edges.append(edgeJson("edge-a", 7, "zone-a", "127.0.0.1"));
    return edges;
}

// Four entries. The loaded-configuration callback is expected to carry all four, and the interval,
// statistics and delay switches are expected on.
Json::Value switchesOn() {
    Json::Value c(Json::arrayValue);
    c.append(configEntry("RTT_UPLOAD_INTERVAL", 30));
    c.append(configEntry("upload_net_ability", 1));
    c.append(configEntry("upload_statis_data", true));
    c.append(configEntry("upload_running_log", "whatever"));
    return c;
}

// Two failed attempts and a good one: never sooner than the pause after a failure.
void expectThreeAttemptsWithPauses(operatorweb::OperatorWeb& web, const char* path) {
    auto first = web.nextTo(path);
    auto second = web.nextTo(path);
    auto third = web.nextTo(path);
    ASSERT_TRUE(first && second && third) << path;
    // `t` is in seconds, so the pause in ms is divided by 1000. The 0.95 factor allows for timer
    // granularity.
    EXPECT_GE(second->t - first->t, kTestPauseMs / 1000.0 * 0.95) << path;
    EXPECT_GE(third->t - second->t, kTestPauseMs / 1000.0 * 0.95) << path;
}

TEST_F(ServiceTest, StartsWithAddressesThenConfigurationThenEdgeList) {
    startService(standardScenario(switchesOn(), oneEdge()));
    auto addresses = web->next();
    ASSERT_TRUE(addresses);
    EXPECT_EQ(addresses->path, kAddressPath);
    EXPECT_EQ(addresses->method, "POST");
    EXPECT_EQ(addresses->header("Content-Type"), "application/json");
    ASSERT_TRUE(addresses->json.isObject()) << addresses->body;
    // The address request body carries only the tenant, under EnvCode.
    EXPECT_EQ(addresses->json.getMemberNames(), std::vector<std::string>{"EnvCode"});
    EXPECT_EQ(addresses->json["EnvCode"], "tenant-1");

    auto config = web->next();
    ASSERT_TRUE(config);
    EXPECT_EQ(config->path, kConfigPath);
    EXPECT_EQ(config->json.getMemberNames(), std::vector<std::string>{"TermTypeID"});
    EXPECT_TRUE(config->json["TermTypeID"].isIntegral());
    // The term type text "0x22011002" is sent as a number: 0x22011002 = 570494978.
    EXPECT_EQ(config->json["TermTypeID"].asInt64(), 570494978);

    auto edges = web->next();
    ASSERT_TRUE(edges);
    EXPECT_EQ(edges->path, kEdgePath);
    EXPECT_EQ(edges->json["NetType"], "CT");
    EXPECT_EQ(edges->json["TenantID"], "tenant-1");
    // Only NetType and TenantID, no other members.
    EXPECT_EQ(edges->json.size(), 2u);

    ASSERT_TRUE(waitState(kServiceWaiting));
    EXPECT_EQ(service->serviceUrl("smagent"), web->baseUrl());
    EXPECT_EQ(service->serviceUrl("queueservice"), web->baseUrl());
    EXPECT_EQ(service->serviceUrl("logservice"), web->baseUrl());
    // Host and port of the GDS entry's BaseUrl, without its scheme or path.
    EXPECT_EQ(service->defaultGdsAddress(), "127.0.0.1:8600");
    // The 30 comes from RTT_UPLOAD_INTERVAL in `switchesOn`.
    EXPECT_EQ(service->delayIntervalSec(), 30u);
    EXPECT_TRUE(service->delayReportsOn());
    EXPECT_TRUE(service->statisReportsOn());

    // The host heard once that the configuration is in, with the reply rewritten.
    ASSERT_TRUE(waitUntil([] { return !queueCalls().empty(); }));
    // After the wait, the calls are read again to check that there was exactly one, not merely at
    // least one.
    auto calls = queueCalls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].code, kQueueConfigLoaded);
    ASSERT_TRUE(calls[0].text);
    Json::Value loaded = operatorweb::parse(*calls[0].text);
    EXPECT_EQ(loaded["ResultCode"], 0);
    EXPECT_EQ(loaded["Description"], "SDK初始化完毕");
    // The rewritten reply keeps all four configuration entries of `switchesOn`.
    EXPECT_EQ(loaded["Data"].size(), 4u);
}

TEST_F(ServiceTest, OverHttpsWithTheTestCa) {
    startService(standardScenario(switchesOn(), oneEdge()), true);
    auto first = web->next();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->scheme, "https");
    ASSERT_TRUE(waitState(kServiceWaiting));
    EXPECT_EQ(service->edges().size(), 1u);
}

TEST_F(ServiceTest, WithoutTheTestCaHttpsIsRefusedAndRetried) {
    // The web serves TLS, but the environment is built without its CA file. Every address request
    // fails, so the thread keeps pausing in the address state.
    web = std::make_unique<operatorweb::OperatorWeb>(standardScenario(switchesOn(), oneEdge()), true);
    makeService(environment(log));
    ASSERT_TRUE(service->Start(web->baseUrl(), "tenant-1"));
    ASSERT_TRUE(waitUntil([&] { return log.count("TryServiceAddress Sleep end") >= 2; }));
    EXPECT_EQ(service->state(), kServiceAddresses);
}

TEST_F(ServiceTest, QualityTableTakesLevelsZeroToThreeOnly) {
    Json::Value stands(Json::arrayValue);
    auto level = [&](const char* l, const char* name, const char* rate) {
        Json::Value v(Json::objectValue);
        v["qulityLevel"] = l;
        v["qulityName"] = name;
        v["bitRate"] = rate;
        stands.append(v);
    };
    level("0", "流畅", "2000");
    level("2", "超清", "8000");
    level("7", "too high", "99");
    Json::Value quality(Json::objectValue);
    quality["resolution"] = "1920x1080";
    quality["qulityStands"] = stands;
    Json::Value entries(Json::arrayValue);
    // The value is a list holding one resolution's table, whose levels are given as texts.
    entries.append(configEntry("pc_bit_rate_1080", replies({quality})));
    startService(standardScenario(entries, oneEdge()));
    ASSERT_TRUE(waitState(kServiceWaiting));
    auto table = service->qualityTable();
    // Levels index four slots. Level 7 is dropped, and the absent levels 1 and 3 stay with an
    // empty name and a bit rate of 0.
    ASSERT_EQ(table.size(), 1u);
    EXPECT_EQ(table[0].resolution, "1920x1080");
    EXPECT_EQ(table[0].levels[0].name, "流畅");
    EXPECT_EQ(table[0].levels[0].bitRate, 2000);
    EXPECT_EQ(table[0].levels[1].name, "");
    EXPECT_EQ(table[0].levels[1].bitRate, 0);
    EXPECT_EQ(table[0].levels[2].name, "超清");
    EXPECT_EQ(table[0].levels[2].bitRate, 8000);
    EXPECT_EQ(table[0].levels[3].bitRate, 0);
    // These entries carry no upload_statis_data, so statistics stay off.
    EXPECT_FALSE(service->statisReportsOn());
}

TEST_F(ServiceTest, ConfigurationValuesOfTheWrongKindAreIgnored) {
    Json::Value entries(Json::arrayValue);
    entries.append(configEntry("rtt_upload_interval", "30"));
    entries.append(configEntry("upload_net_ability", "yes"));
    entries.append(configEntry("upload_statis_data", Json::Value(Json::objectValue)));
    entries.append(configEntry("x_bit_rate_", "not a list"));
    // An entry that is not an object is skipped, not treated as a fault.
    entries.append(Json::Value("not an entry"));
    startService(standardScenario(entries, oneEdge()));
    ASSERT_TRUE(waitState(kServiceWaiting));
    // "30" as text is ignored, so the interval keeps its 0.
    EXPECT_EQ(service->delayIntervalSec(), 0u);
    EXPECT_FALSE(service->delayReportsOn());
    EXPECT_FALSE(service->statisReportsOn());
    EXPECT_TRUE(service->qualityTable().empty());
    EXPECT_TRUE(log.contains("upload_net_ability has a value of another kind"));
}

// Every fault of the first request ends in the pause and a new attempt; once the
// service answers properly the thread goes on.
TEST_F(ServiceTest, EachFaultIsAskedAgainAfterThePause) {
    Json::Value wrongTypes = serviceAddressesReply();
    wrongTypes["Data"] = "not a list";
    Json::Value nonZero = serviceAddressesReply();
    nonZero["ResultCode"] = 5;
    Json::Value textCode = serviceAddressesReply();
    textCode["ResultCode"] = "0";
    Json::Value memberTypes(Json::objectValue);
    memberTypes["ResultCode"] = 0;
    Json::Value bad(Json::objectValue);
    bad["ServiceName"] = 12;
    bad["BaseUrl"] = Json::Value(Json::arrayValue);
    memberTypes["Data"].append(bad);
    memberTypes["Data"].append(7);
    Json::Value errorPage(Json::objectValue);
    errorPage["status"] = 502;
    errorPage["text"] = "<html>bad gateway</html>";
    Json::Value silence(Json::objectValue);
    silence["silence"] = true;
    Json::Value closeIt(Json::objectValue);
    closeIt["close"] = true;
    struct Case {
        const char* name;
        Json::Value reply;
    } cases[] = {
        {"error page", errorPage},
        {"Data of the wrong kind", jsonReply(wrongTypes)},
        {"members of the wrong kind", jsonReply(memberTypes)},
        {"ResultCode not 0", jsonReply(nonZero)},
        {"ResultCode as text", jsonReply(textCode)},
        {"without gds", jsonReply(serviceAddressesReply(false))},
        {"silence", silence},
        {"closed without answer", closeIt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        resetQueueCalls();
        Json::Value scenario = standardScenario(switchesOn(), oneEdge());
        // Two faulty replies, then a good one, so there are three address requests, each after a
        // pause.
        scenario[kAddressPath] = replies({c.reply, c.reply, jsonReply(serviceAddressesReply())});
        startService(scenario);
        expectThreeAttemptsWithPauses(*web, kAddressPath);
        EXPECT_TRUE(waitState(kServiceWaiting));
        // Each case gets a new web and service. The service is released before the web it talks
        // to.
        service->Stop();
        service.reset();
        web.reset();
    }
}

TEST_F(ServiceTest, RefusedConnectionIsRetriedAfterThePause) {
    makeService(environment(log));
    // Connecting to this port is refused, so each address attempt fails at once.
    ASSERT_TRUE(service->Start("http://127.0.0.1:" + std::to_string(operatorweb::closedPort()), "tenant-1"));
    ASSERT_TRUE(waitUntil([&] { return log.count("TryServiceAddress Sleep end") >= 3; }));
    EXPECT_EQ(service->state(), kServiceAddresses);
    // The thread goes on while the log is read: at most the attempt under way has no
    // pause behind it yet; a loop without pauses would be far ahead.
    const int attempts = log.count("TryServiceAddress enter");
    const int pauses = log.count("TryServiceAddress Sleep start");
    EXPECT_GE(pauses, 3);
    // Example: with 3 pauses logged there can be at most 4 "enter" lines, one for each paused
    // attempt plus the one now under way.
    EXPECT_LE(attempts, pauses + 1);
}

TEST_F(ServiceTest, ConfigurationFaultsAreAskedAgainAfterThePause) {
    Json::Value scenario = standardScenario(switchesOn(), oneEdge());
    Json::Value failed = configReply(switchesOn());
    failed["ResultCode"] = 1;
    Json::Value notJson(Json::objectValue);
    // A cut-off JSON text, so the reply cannot be parsed.
    notJson["raw"] = "{\"ResultCode\": 0, ";
    scenario[kConfigPath] = replies({jsonReply(failed), notJson, jsonReply(configReply(switchesOn()))});
    startService(scenario);
    expectThreeAttemptsWithPauses(*web, kConfigPath);
    ASSERT_TRUE(waitState(kServiceWaiting));
    EXPECT_TRUE(service->statisReportsOn());
    // The configuration reached the host once: after the reply that was taken.
    auto calls = queueCalls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].code, kQueueConfigLoaded);
}

TEST_F(ServiceTest, AnEdgeListThatDidNotSucceedIsAskedAgain) {
    Json::Value scenario = standardScenario(switchesOn(), oneEdge());
    Json::Value failed = edgeListReply(oneEdge());
    failed["ResultCode"] = 3;
    Json::Value errorPage(Json::objectValue);
    errorPage["status"] = 500;
    errorPage["text"] = "oops";
    scenario[kEdgePath] = replies({errorPage, jsonReply(failed), jsonReply(edgeListReply(oneEdge()))});
    startService(scenario);
    expectThreeAttemptsWithPauses(*web, kEdgePath);
    ASSERT_TRUE(waitUntil([&] { return service->edges().size() == 1; }));
}

TEST_F(ServiceTest, EdgesWithoutAUsableIdAreLeftOut) {
    Json::Value edges(Json::arrayValue);
    edges.append(edgeJson("good", 3, "z", "127.0.0.1"));
    Json::Value negative = edgeJson("negative", 0, "z", "127.0.0.1");
    negative["EdgeID"] = -4;
    Json::Value text = edgeJson("text", 0, "z", "127.0.0.1");
    text["EdgeID"] = "12";
    Json::Value huge = edgeJson("huge", 0, "z", "127.0.0.1");
    // 2^40 = 1099511627776, which is refused like the negative, text and fractional ids.
    huge["EdgeID"] = Json::UInt64(1) << 40;
    Json::Value fraction = edgeJson("fraction", 0, "z", "127.0.0.1");
    fraction["EdgeID"] = 1.5;
    // Id 9 is usable while all its texts are of the wrong kind, so this edge is kept.
    Json::Value wrongTexts = edgeJson("", 9, "", "");
    wrongTexts["EdgeName"] = 5;
    wrongTexts["NimboZoneCode"] = Json::Value(Json::arrayValue);
    wrongTexts["MultiNetPingAddr"] = true;
    for (const Json::Value& e : {negative, text, huge, fraction, wrongTexts})
        edges.append(e);
    edges.append("not an edge");
    startService(standardScenario(switchesOn(), edges));
    ASSERT_TRUE(waitUntil([&] { return service->edges().size() == 2; }));
    auto list = service->edges();
    // The sum 3 + 9 = 12 shows which two edges were kept, without depending on their order.
    EXPECT_EQ(list[0].edgeId + list[1].edgeId, 12);
    for (const char* name : {"negative", "text", "huge", "fraction"})
        EXPECT_TRUE(log.contains(std::string("edge ") + name + " has no usable EdgeID")) << name;
}

TEST_F(ServiceTest, AnEmptyEdgeListLeavesTheThreadWaiting) {
    startService(standardScenario(switchesOn(), Json::Value(Json::arrayValue)));
    ASSERT_TRUE(waitState(kServiceWaiting));
    EXPECT_EQ(service->GetEdgeCount(), 0);
    // Both outputs start as values the call must overwrite: a non-null pointer and count -1.
    EdgeInfoInterface* list = reinterpret_cast<EdgeInfoInterface*>(1);
    int count = -1;
    service->CopyEdgeList(&list, &count);
    EXPECT_EQ(list, nullptr);
    EXPECT_EQ(count, 0);
}

TEST_F(ServiceTest, ASecondStartStartsNothing) {
    startService(standardScenario(switchesOn(), oneEdge()));
    EXPECT_FALSE(service->Start(web->baseUrl(), "tenant-2"));
    CNimboQueueService idle(environment(log));
    // An idle service given an empty base URL refuses to start and stays idle.
    EXPECT_FALSE(idle.Start("", "tenant-1"));
    EXPECT_EQ(idle.state(), kServiceIdle);
}

TEST_F(ServiceTest, StopEndsAThreadInItsPause) {
    makeService(environment(log));
    QueueServiceEnvironment env = environment(log);
    env.timings.failurePauseMs = 600000;
    // Replaces the service just made with one whose failure pause lasts ten minutes.
    makeService(env);
    ASSERT_TRUE(service->Start("http://127.0.0.1:" + std::to_string(operatorweb::closedPort()), "t"));
    // Waits until the thread is inside its first pause.
    ASSERT_TRUE(waitUntil([&] { return log.count("TryServiceAddress Sleep start") == 1; }));
    service->Stop(); // returns although the pause had ten minutes left
    // The cut-short pause still logs its end, once.
    EXPECT_EQ(log.count("TryServiceAddress Sleep end"), 1);
}

} // namespace
