// The exports over the library's own queue service: initNimboSDK starting the
// service thread, getEdgeList after a ping pass, Nimbo_start taking the configured
// access server and the first edge, and the queue exports with their callbacks.
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>

// The service's headers come before Xlib's, whose macros (None) clash with them.
#include "service_fixture.h"
#include "session_user.h"
#include "cloud_double.h"
#include "exports_fixture.h"
#include "support/threads.h"

using namespace nimbo::sdk;
using namespace servicetest;
using operatorweb::jsonReply;
using operatorweb::replies;
using testsupport::waitUntil;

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
    ASSERT_TRUE(waitUntil([] { return !queueCalls().empty(); }));
    EXPECT_EQ(queueCalls()[0].code, kQueueConfigLoaded);
    // The host reads the text as characters, not as escapes.
    ASSERT_TRUE(queueCalls()[0].text);
    EXPECT_NE(queueCalls()[0].text->find("\"Description\" : \"SDK初始化完毕\""), std::string::npos)
        << *queueCalls()[0].text;

    // After the first pass every edge has a measured round trip.
    EdgeInfoInterface* list = nullptr;
    int count = 0;
    ASSERT_TRUE(waitUntil([&] {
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
    ASSERT_TRUE(waitUntil([] { return library().queueService->GetEdgeCount() == 1; }));
    setSessionFactory([] { return makeCloudSession(clouddouble::api()); });
    ASSERT_EQ(Nimbo_prepare(render, top), 0);
    ASSERT_EQ(Nimbo_start("", "app-1", "user-1", nullptr, 0), 0);
    ASSERT_TRUE(waitUntil([] { return clouddouble::count("start") == 1; }));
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
    ASSERT_TRUE(queueCalls()[0].text);
    EXPECT_EQ(*queueCalls()[0].text, "{\n   \"Description\" : \"SDK未初始化\",\n   \"ResultCode\" : 20027003\n}\n");
    ASSERT_EQ(initNimboSDK(web->baseUrl().c_str(), "0x22011002", "tenant-9"), 0);
    ASSERT_TRUE(waitUntil([] { return library().queueService->state() == kServiceWaiting; }));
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

// The threads whose name is `name`, as the kernel lists them.
std::vector<pid_t> threadsNamed(const std::string& name) {
    std::vector<pid_t> out;
    for (const auto& thread : testsupport::processThreads())
        if (thread.name == name)
            out.push_back(thread.id);
    return out;
}

// The service thread gives way to every other thread: it runs at the lowest nice
// value, and the caller of initNimboSDK keeps its own.
TEST_F(QueueExports, TheServiceThreadRunsAtTheLowestPriority) {
    web = std::make_unique<operatorweb::OperatorWeb>(
        standardScenario(Json::Value(Json::arrayValue), Json::Value(Json::arrayValue)));
    const int callerPolicy = sched_getscheduler(0);
    const int callerNice = getpriority(PRIO_PROCESS, static_cast<id_t>(gettid()));
    ASSERT_EQ(initNimboSDK(web->baseUrl().c_str(), "0x22011002", "tenant-9"), 0);
    std::vector<pid_t> service;
    ASSERT_TRUE(waitUntil([&] {
        service = threadsNamed(CNimboQueueService::kThreadName);
        return !service.empty();
    }));
    for (pid_t tid : service) {
        const int policy = sched_getscheduler(tid);
        const int nice = getpriority(PRIO_PROCESS, static_cast<id_t>(tid));
        EXPECT_EQ(nice, 19) << "thread " << tid;
        EXPECT_EQ(policy, callerPolicy) << "thread " << tid;
    }
    EXPECT_EQ(sched_getscheduler(0), callerPolicy);
    EXPECT_EQ(getpriority(PRIO_PROCESS, static_cast<id_t>(gettid())), callerNice);
}

// initNimboSDK, Nimbo_prepare and Nimbo_start rewrite the term type, tenant, user and
// session while the service thread sends statistics and sessions make them: every
// report the log service receives carries whole values the host gave.
TEST_F(QueueExports, ValuesTheExportsRewriteReachTheReportsWhole) {
    Json::Value config(Json::arrayValue);
    config.append(configEntry("upload_statis_data", true));
    Json::Value scenario = standardScenario(config, Json::Value(Json::arrayValue));
    Json::Value ok(Json::objectValue);
    ok["Code"] = 0;
    scenario[kLogPath] = replies({jsonReply(ok)});
    web = std::make_unique<operatorweb::OperatorWeb>(scenario);
    // Long enough to live on the heap, so that a read racing a rewrite shows.
    const std::string tenants[2] = {"tenant-" + std::string(40, 'a'), "tenant-" + std::string(40, 'b')};
    const std::string users[2] = {"user-" + std::string(40, 'c'), "user-" + std::string(40, 'd')};
    const char* const terms[2] = {"0x22011002", "0x22011003"};
    ASSERT_EQ(initNimboSDK(web->baseUrl().c_str(), terms[0], tenants[0].c_str()), 0);
    ASSERT_TRUE(waitUntil([] { return library().queueService->statisReportsOn(); }));
    setSessionFactory([] { return makeCloudSession(clouddouble::api()); });
    const int rounds = 20;
    for (int i = 0; i < rounds; ++i) {
        ASSERT_EQ(initNimboSDK(web->baseUrl().c_str(), terms[i % 2], tenants[i % 2].c_str()), 0);
        ASSERT_EQ(Nimbo_prepare(render, top), 0);
        ASSERT_EQ(Nimbo_start("127.0.0.1:9", "app-1", users[i % 2].c_str(), nullptr, 0), 0);
    }
    ASSERT_EQ(Nimbo_stop(), 0);
    int reports = 0;
    while (auto r = web->nextTo(kLogPath, std::chrono::seconds(3))) {
        ++reports;
        const std::string content = r->json["content"].asString();
        const std::string user = r->json["userID"].asString();
        // "NULL" once no session exists (and no queue application was made).
        EXPECT_TRUE(user == users[0] || user == users[1] || user == "NULL") << user;
        EXPECT_TRUE(content.find("&TenantID=" + tenants[0] + "&") != std::string::npos ||
                    content.find("&TenantID=" + tenants[1] + "&") != std::string::npos)
            << content;
        EXPECT_TRUE(content.find("&terminalType=0x2201100") != std::string::npos) << content;
    }
    EXPECT_GT(reports, 0);
}

} // namespace
