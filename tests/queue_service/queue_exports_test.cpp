// The exports over the library's own queue service: initNimboSDK starting the
// service thread, getEdgeList after a ping pass, Nimbo_start taking the configured
// access server and the first edge, and the queue exports with their callbacks.
#include <cstdlib>
#include <set>

// The service's headers come before Xlib's, whose macros (None) clash with them.
#include "service_fixture.h"
#include "session_user.h"
#include "cloud_double.h"
#include "exports_fixture.h"

using namespace nimbo::sdk;
using namespace servicetest;
using operatorweb::jsonReply;
using operatorweb::replies;

namespace {

class QueueExports : public exportstest::HostFixture {
protected:
    void SetUp() override {
        HostFixture::SetUp();
        for (const char* v : {"http_proxy", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"})
            unsetenv(v);
        // An adapter that keeps the term type as given.
        setenv("NIMBO_ADAPTER_DESCRIPTION", "NVIDIA GeForce GTX 1060", 1);
        clouddouble::reset();
        clouddouble::resetHost();
        resetQueueCalls();
        // The library's own wiring, with the pauses of a test.
        QueueServiceEnvironment env = library().queueServiceEnvironment();
        env.timings.failurePauseMs = kTestPauseMs;
        env.timings.mergePollMs = 20;
        env.http.receiveTimeoutMs = 1500;
        library().queueService = std::make_unique<CNimboQueueService>(std::move(env));
        Nimbo_setQueueCallBack(recordQueueCall);
    }
    void TearDown() override {
        HostFixture::TearDown();
        Nimbo_setQueueCallBack(nullptr);
        library().queueService->Stop();
        unsetenv("NIMBO_ADAPTER_DESCRIPTION");
    }
    std::unique_ptr<operatorweb::OperatorWeb> web;
};

TEST_F(QueueExports, InitStartsTheServiceAndTheHostReadsThePingedEdges) {
    Json::Value edges(Json::arrayValue);
    edges.append(edgeJson("loop", 41, "zone-41", "lan:127.0.0.1"));
    edges.append(edgeJson("loop-2", 42, "zone-42", "127.0.0.1"));
    web = std::make_unique<operatorweb::OperatorWeb>(standardScenario(Json::Value(Json::arrayValue), edges));
    ASSERT_EQ(initNimboSDK(web->baseUrl().c_str(), "0x22011002", "tenant-9"), 0);
    auto first = web->next();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->path, kAddressPath);
    EXPECT_EQ(first->json["EnvCode"], "tenant-9");
    auto config = web->nextTo(kConfigPath);
    ASSERT_TRUE(config);
    EXPECT_EQ(config->json["TermTypeID"].asInt64(), 570494978);
    ASSERT_TRUE(eventually([] { return !queueCalls().empty(); }));
    EXPECT_EQ(queueCalls()[0].code, kQueueConfigLoaded);

    // After the first pass every edge has a measured round trip.
    EdgeInfoInterface* list = nullptr;
    int count = 0;
    ASSERT_TRUE(eventually([&] {
        std::free(list);
        list = nullptr;
        getEdgeList(&list, &count);
        if (count != 2)
            return false;
        for (int i = 0; i < count; ++i)
            if (list[i].ping < 0 || list[i].ping >= 1000)
                return false;
        return true;
    }));
    std::set<int> ids = {list[0].edgeId, list[1].edgeId};
    EXPECT_EQ(ids, (std::set<int>{41, 42}));
    std::free(list);

    // A second init starts nothing new.
    int state = library().queueService->state();
    ASSERT_EQ(initNimboSDK(web->baseUrl().c_str(), "0x22011002", "tenant-9"), 0);
    EXPECT_EQ(library().queueService->state(), state);
}

TEST_F(QueueExports, StartWithoutAnAccessServerTakesTheConfiguredOneAndTheFirstEdge) {
    Json::Value edges(Json::arrayValue);
    edges.append(edgeJson("only", 55, "zone-55", "127.0.0.1"));
    web = std::make_unique<operatorweb::OperatorWeb>(standardScenario(Json::Value(Json::arrayValue), edges));
    ASSERT_EQ(initNimboSDK(web->baseUrl().c_str(), "0x22011002", "tenant-9"), 0);
    ASSERT_TRUE(eventually([] { return library().queueService->GetEdgeCount() == 1; }));
    setSessionFactory([] { return makeCloudSession(clouddouble::api()); });
    ASSERT_EQ(Nimbo_prepare(render, top), 0);
    ASSERT_EQ(Nimbo_start("", "app-1", "user-1", nullptr, 0), 0);
    ASSERT_TRUE(eventually([] { return clouddouble::count("start") == 1; }));
    std::string url = clouddouble::snapshot().startUrls.at(0);
    EXPECT_EQ(url.rfind("NimboCloud://127.0.0.1:8600?UserID=user-1&", 0), 0u) << url;
    EXPECT_NE(url.find("&NimboZoneCode=zone-55&NimboEdgeCode=55"), std::string::npos) << url;
}

TEST_F(QueueExports, QueueExportsAnswerThroughTheCallback) {
    Json::Value scenario = standardScenario(Json::Value(Json::arrayValue), Json::Value(Json::arrayValue));
    Json::Value ok(Json::objectValue);
    ok["ResultCode"] = 0;
    ok["Data"]["QueueFlag"] = "OnQueue";
    Json::Value refused(Json::objectValue);
    refused["ResultCode"] = 7;
    scenario[kApplyPath] = replies({jsonReply(ok)});
    scenario[kQueryPath] = replies({jsonReply(refused)});
    scenario[kCancelPath] = replies({jsonReply(ok)});
    web = std::make_unique<operatorweb::OperatorWeb>(scenario);
    // Before the configuration: not ready, nothing sent.
    ASSERT_EQ(Nimbo_applyQueue("app", "user", 1, nullptr, 0), 0);
    ASSERT_EQ(queueCalls().size(), 1u);
    EXPECT_EQ(queueCalls()[0].code, kQueueApplyFailed);
    ASSERT_EQ(initNimboSDK(web->baseUrl().c_str(), "0x22011002", "tenant-9"), 0);
    ASSERT_TRUE(eventually([] { return library().queueService->state() == kServiceWaiting; }));
    resetQueueCalls();
    library().softwareDecode = 1;
    PlayURLParam ext[1] = {exportstest::param("Resolution", "1920x1080")};
    ASSERT_EQ(Nimbo_applyQueue("app-2", "user-2", 4, ext, 1), 0);
    // Software decoding rewrites the host's own array before the request.
    EXPECT_STREQ(ext[0].value, "1280x720");
    auto apply = web->nextTo(kApplyPath);
    ASSERT_TRUE(apply);
    EXPECT_EQ(apply->json["ExtInfo"]["Resolution"], "1280x720");
    EXPECT_EQ(apply->json["TenantId"], "tenant-9");
    ASSERT_EQ(Nimbo_queryQueue("q-2"), 0);
    ASSERT_EQ(Nimbo_cancelQueue("q-2"), 0);
    std::vector<int> codes;
    for (const QueueCall& c : queueCalls())
        codes.push_back(c.code);
    EXPECT_EQ(codes, (std::vector<int>{kQueueApplyOk, kQueueQueryFailed, kQueueCancelOk}));
    auto cancel = web->nextTo(kCancelPath);
    ASSERT_TRUE(cancel);
    EXPECT_EQ(cancel->json["UserCode"], "user-2");
    EXPECT_EQ(cancel->json["QueueCode"], "q-2");
    // Null texts from the host are empty texts.
    resetQueueCalls();
    ASSERT_EQ(Nimbo_queryQueue(nullptr), 0);
    EXPECT_EQ(queueCalls().size(), 1u);
}

} // namespace
