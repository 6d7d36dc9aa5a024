// Queue apply, query and cancel against the stand-in: the bodies sent, every kind
// of reply with its callback code and text, and what is kept for the report.
#include "service_fixture.h"

#include "play_url_param.h"

using namespace nimbo::sdk;
using namespace servicetest;
using operatorweb::jsonReply;
using operatorweb::replies;
using testsupport::waitUntil;

namespace {

// `code` is a `Json::Value` so a case can pass a non-integer. `QueueCode` is always "q-1", which
// the query and cancel tests reuse.
Json::Value queueReply(const Json::Value& code, const char* flag, const char* zone = "zone-q", int edge = 44) {
    Json::Value r(Json::objectValue);
    r["ResultCode"] = code;
    r["Description"] = "desc";
    r["Data"]["QueueFlag"] = flag;
    r["Data"]["NimboZoneCode"] = zone;
    r["Data"]["NimboEdgeCode"] = edge;
    r["Data"]["QueueCode"] = "q-1";
    return r;
}

// Turns on `upload_statis_data`, so replies that call for a report add one to the service's
// statistics queue.
Json::Value statisOn() {
    Json::Value c(Json::arrayValue);
    c.append(configEntry("upload_statis_data", true));
    return c;
}

// The fixture's service answers queue requests only after its configuration has loaded.
class QueueTest : public ServiceTest {
protected:
    // A ready service (configuration loaded) whose queue paths answer `scenario`.
    void ready(const Json::Value& paths, const Json::Value& config = statisOn()) {
        // The standard scenario is given an empty edge list, so no ping pass competes with the
        // queue requests.
        Json::Value scenario = standardScenario(config, Json::Value(Json::arrayValue));
        // Statistics texts stay queued where the test can see them.
        scenario[kLogPath] = replies({[] {
            Json::Value r(Json::objectValue);
            r["close"] = true;
            return r;
        }()});
        // Entries in `paths` overwrite standard entries for the same path, so a test can override
        // any path.
        for (const std::string& p : paths.getMemberNames())
            scenario[p] = paths[p];
        startService(scenario);
        ASSERT_TRUE(waitState(kServiceWaiting));
        // The configuration-loaded callback is the one call expected here. Clearing it means each
        // test sees only the calls its own requests make.
        ASSERT_TRUE(waitUntil([] { return queueCalls().size() == 1; }));
        resetQueueCalls();
    }
    // The expectation fails unless exactly one callback arrived. On none, it returns code -1 with
    // no text, so later checks fail instead of indexing an empty vector.
    QueueCall onlyCall() {
        auto calls = queueCalls();
        EXPECT_EQ(calls.size(), 1u);
        return calls.empty() ? QueueCall{-1, std::nullopt} : calls[0];
    }
};

TEST_F(QueueTest, ApplyBeforeTheConfigurationHasLoadedMakesNoRequest) {
    Json::Value scenario = standardScenario(statisOn(), Json::Value(Json::arrayValue));
    Json::Value silence(Json::objectValue);
    silence["silence"] = true;
    scenario[kConfigPath] = replies({silence});
    startService(scenario);
    // The configuration request is seen but never answered, so the service runs without being
    // ready.
    ASSERT_TRUE(web->nextTo(kConfigPath));
    service->ApplyQueue("app", "user", 1, nullptr, 0);
    QueueCall c = onlyCall();
    EXPECT_EQ(c.code, kQueueApplyFailed);
    ASSERT_TRUE(c.text);
    Json::Value answer = operatorweb::parse(*c.text);
    EXPECT_EQ(answer["Description"], "SDK未初始化");
    EXPECT_EQ(answer["ResultCode"], 20027003);
    EXPECT_EQ(answer.size(), 2u);
    // Op 0 is a query and 1 is a cancel. Both are expected to report with the apply failure code.
    for (auto op : {0, 1}) {
        resetQueueCalls();
        op ? service->CancelQueue("q") : service->QueryQueue("q");
        EXPECT_EQ(onlyCall().code, kQueueApplyFailed);
    }
}

TEST_F(QueueTest, ApplySendsItsBodyAndKeepsTheUserCode) {
    Json::Value paths(Json::objectValue);
    paths[kApplyPath] = replies({jsonReply(queueReply(0, "OnQueue"))});
    paths[kQueryPath] = replies({jsonReply(queueReply(0, "OnQueue"))});
    ready(paths);
    // Secrets among the extension values go to the service as they are, and to the
    // log masked: by name, and inside a back URL's query.
    PlayURLParam ext[5] = {makePlayUrlParam("Resolution", "1280x720"), makePlayUrlParam("a&b", "x\"y"),
                           makePlayUrlParam("UserToken", "S1core"), makePlayUrlParam("Pin", "S2core"),
                           makePlayUrlParam("MenuBack", "http://h/b?AccessToken=S3core&y=2")};
    // Five values cover a name with `&` and a value with a quote, two secrets by name, and one
    // secret inside a URL query.
    service->ApplyQueue("app-7", "user-7", 3, ext, 5);
    auto apply = web->nextTo(kApplyPath);
    ASSERT_TRUE(apply);
    const Json::Value& b = apply->json;
    ASSERT_TRUE(b.isObject()) << apply->body;
    // `getMemberNames` returns names in sorted order, so this checks the exact member set with
    // nothing extra.
    EXPECT_EQ(b.getMemberNames(),
              (std::vector<std::string>{"AppID", "ExtInfo", "TenantId", "TermTypeID", "UserCode", "UserLevel"}));
    EXPECT_EQ(b["AppID"], "app-7");
    EXPECT_EQ(b["TenantId"], "tenant-1");
    EXPECT_EQ(b["TermTypeID"].asInt64(), 570494978);
    EXPECT_EQ(b["UserCode"], "user-7");
    EXPECT_EQ(b["UserLevel"], 3);
    EXPECT_EQ(b["ExtInfo"]["Resolution"], "1280x720");
    EXPECT_EQ(b["ExtInfo"]["a&b"], "x\"y");
    EXPECT_EQ(b["ExtInfo"]["UserToken"], "S1core");
    EXPECT_EQ(b["ExtInfo"]["Pin"], "S2core");
    EXPECT_EQ(b["ExtInfo"]["MenuBack"], "http://h/b?AccessToken=S3core&y=2");
    QueueCall c = onlyCall();
    EXPECT_TRUE(log.contains("ApplyQueue: url = "));
    EXPECT_TRUE(log.contains("\"UserToken\" : \"***\""));
    EXPECT_TRUE(log.contains("\"MenuBack\" : \"http://h/b?AccessToken=***&y=2\""));
    // The `Pin` secret must also be absent, although no masked form of it is checked.
    for (const char* secret : {"S1core", "S2core", "S3core"})
        EXPECT_FALSE(log.contains(secret)) << secret << " in " << testing::PrintToString(log.lines());
    EXPECT_EQ(c.code, kQueueApplyOk);
    ASSERT_TRUE(c.text);
    EXPECT_EQ(operatorweb::parse(*c.text)["Data"]["QueueFlag"], "OnQueue");
    // On the queue: no statistics report.
    EXPECT_EQ(service->statisQueueLength(), 0u);

    // Cleared before the query, so `onlyCall` sees just the query's callback.
    resetQueueCalls();
    service->QueryQueue("q-1");
    auto query = web->nextTo(kQueryPath);
    ASSERT_TRUE(query);
    EXPECT_EQ(query->json["QueueCode"], "q-1");
    EXPECT_EQ(query->json["UserCode"], "user-7");
    // The query body carries only the queue code and the user code kept from the apply.
    EXPECT_EQ(query->json.size(), 2u);
    EXPECT_EQ(onlyCall().code, kQueueQueryOk);
}

TEST_F(QueueTest, ApplyWithoutExtensionValuesSendsNull) {
    Json::Value paths(Json::objectValue);
    paths[kApplyPath] = replies({jsonReply(queueReply(0, "OnQueue"))});
    ready(paths);
    service->ApplyQueue("app", "u", 0, nullptr, 0);
    auto apply = web->nextTo(kApplyPath);
    ASSERT_TRUE(apply);
    // With no values, `ExtInfo` is still present but is null, not an empty object.
    EXPECT_TRUE(apply->json.isMember("ExtInfo"));
    EXPECT_TRUE(apply->json["ExtInfo"].isNull());
}

// Each reply kind, for each request: the callback's code and text, and whether a
// statistics report was queued.
TEST_F(QueueTest, EveryReplyKindReachesTheHost) {
    // The reply has no `json` member, so its body is HTML with a 502 status rather than JSON.
    Json::Value notJson(Json::objectValue);
    notJson["status"] = 502;
    notJson["text"] = "<html>bad gateway</html>";
    // Each member has the wrong kind: the code is a string, the description a number and the data
    // a string.
    Json::Value wrongTypes(Json::objectValue);
    wrongTypes["ResultCode"] = "0";
    wrongTypes["Description"] = 5;
    wrongTypes["Data"] = "x";
    // The reply is valid JSON but has no `ResultCode` or `Data`.
    Json::Value jsonErrorPage(Json::objectValue);
    jsonErrorPage["error"] = "not found";
    enum Op { Apply, Query, Cancel };
    // The table's rows show two patterns: a successful reply flagged "OnQueue" queues no report,
    // and a body that is not JSON gives the host no text and queues no report.
    struct Case {
        const char* name;
        Op op;
        Json::Value reply;
        int code;
        bool text;   // the reply text reaches the host
        bool report; // a statistics report is queued
    } cases[] = {
        {"apply on queue", Apply, jsonReply(queueReply(0, "OnQueue")), kQueueApplyOk, true, false},
        {"apply served", Apply, jsonReply(queueReply(0, "Ready")), kQueueApplyOk, true, true},
        {"apply refused", Apply, jsonReply(queueReply(12, "None")), kQueueApplyFailed, true, true},
        {"apply not JSON", Apply, notJson, kQueueApplyFailed, false, false},
        {"apply wrong types", Apply, jsonReply(wrongTypes), kQueueApplyFailed, true, true},
        {"apply JSON error page", Apply, jsonReply(jsonErrorPage), kQueueApplyFailed, true, true},
        {"query ok", Query, jsonReply(queueReply(0, "Ready")), kQueueQueryOk, true, true},
        {"query on queue", Query, jsonReply(queueReply(0, "OnQueue")), kQueueQueryOk, true, false},
        {"query failed", Query, jsonReply(queueReply(12, "None")), kQueueQueryFailed, true, true},
        {"query not JSON", Query, notJson, kQueueQueryFailed, false, false},
        {"query wrong types", Query, jsonReply(wrongTypes), kQueueQueryFailed, true, true},
        {"cancel ok", Cancel, jsonReply(queueReply(0, "OnQueue")), kQueueCancelOk, true, true},
        {"cancel failed", Cancel, jsonReply(queueReply(3, "None")), kQueueCancelFailed, true, true},
        {"cancel not JSON", Cancel, notJson, kQueueCancelFailed, false, false},
    };
    // The array is indexed by `Op`, so its order must match Apply, Query, Cancel.
    const char* paths[] = {kApplyPath, kQueryPath, kCancelPath};
    Json::Value all(Json::objectValue);
    // Every path starts with its standard replies, and each case sets its own below.
    ready(all);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Replacing the whole scenario restarts every path at its first reply. The log path again
        // closes the connection, so reports stay queued.
        Json::Value scenario = standardScenario(statisOn(), Json::Value(Json::arrayValue));
        scenario[paths[c.op]] = replies({c.reply});
        Json::Value closeIt(Json::objectValue);
        closeIt["close"] = true;
        scenario[kLogPath] = replies({closeIt});
        web->setScenario(scenario);
        resetQueueCalls();
        // Reports from earlier cases stay queued, so a case counts as reporting only if the queue
        // grew during it.
        size_t before = service->statisQueueLength();
        if (c.op == Apply)
            service->ApplyQueue("app", "user", 1, nullptr, 0);
        else if (c.op == Query)
            service->QueryQueue("q-1");
        else
            service->CancelQueue("q-1");
        QueueCall call = onlyCall();
        EXPECT_EQ(call.code, c.code);
        EXPECT_EQ(call.text.has_value(), c.text);
        EXPECT_EQ(service->statisQueueLength() > before, c.report);
    }
}

// The cancel path never answers, so the service answers the host with a body it builds itself.
TEST_F(QueueTest, ARequestThatCannotBeMadeAnswersWithItsOwnBody) {
    Json::Value silence(Json::objectValue);
    silence["silence"] = true;
    Json::Value paths(Json::objectValue);
    paths[kCancelPath] = replies({silence});
    ready(paths);
    service->CancelQueue("q-5");
    QueueCall c = onlyCall();
    // A failed cancel is reported with the apply failure code.
    EXPECT_EQ(c.code, kQueueApplyFailed);
    ASSERT_TRUE(c.text);
    Json::Value answer = operatorweb::parse(*c.text);
    EXPECT_EQ(answer["ResultCode"], 20027004);
    EXPECT_EQ(answer["Description"], "云游戏开小差，请稍后重试");
    EXPECT_EQ(answer["QueueCode"], "q-5");
    EXPECT_TRUE(answer.isMember("UserCode"));
}

TEST_F(QueueTest, AQueryFailureIsKeptForTheReportAsItsDecimalDigits) {
    Json::Value paths(Json::objectValue);
    paths[kApplyPath] = replies({jsonReply(queueReply(0, "OnQueue"))});
    paths[kQueryPath] = replies({jsonReply(queueReply(12, "None"))});
    ready(paths);
    service->ApplyQueue("app-3", "user-3", 1, nullptr, 0);
    service->QueryQueue("q-1");
    EXPECT_EQ(queueCalls().back().code, kQueueQueryFailed);
    // The queue has exactly one report: the failed query's. The apply before it was "OnQueue",
    // which queues none.
    ASSERT_EQ(service->statisQueueLength(), 1u);
    // The report goes to the log service on the thread's next pass.
    Json::Value scenario = standardScenario(statisOn(), Json::Value(Json::arrayValue));
    // The new scenario drops the log path's closing reply set by `ready`, so the queued report is
    // now delivered.
    web->setScenario(scenario);
    auto sent = web->nextTo(kLogPath);
    ASSERT_TRUE(sent);
    EXPECT_EQ(sent->json["type"], "statis");
    EXPECT_EQ(sent->json["userID"], "user-3");
    std::string content = sent->json["content"].asString();
    EXPECT_NE(content.find("&ctrl=queuequery&user_code=user-3&appid=app-3&"), std::string::npos) << content;
    // A failed query carries no zone or edge, so both fields are present but empty.
    EXPECT_NE(content.find("&zone=&edgeid=&"), std::string::npos) << content;
    // Result code 12 is kept as its decimal digits after "0x", padded to eight: "0x00000012".
    EXPECT_NE(content.find("&retcode=0x00000012&retMessage=desc&"), std::string::npos) << content;
}

TEST_F(QueueTest, WithoutACallbackEachRequestIsStillMade) {
    Json::Value scenario = standardScenario(statisOn(), Json::Value(Json::arrayValue));
    scenario[kApplyPath] = replies({jsonReply(queueReply(0, "Ready"))});
    web = std::make_unique<operatorweb::OperatorWeb>(scenario);
    QueueServiceEnvironment env = environment(log);
    // The environment yields a null callback, so no host callback is installed.
    env.queueCallback = [] { return NimboQueueCallback(nullptr); };
    makeService(std::move(env));
    ASSERT_TRUE(service->Start(web->baseUrl(), "tenant-1"));
    ASSERT_TRUE(waitState(kServiceWaiting));
    service->ApplyQueue("app", "user-x", 0, nullptr, 0);
    EXPECT_TRUE(web->nextTo(kApplyPath));
    // The user code is kept from the apply even with no callback to report to.
    EXPECT_EQ(service->userCode(), "user-x");
    EXPECT_TRUE(queueCalls().empty());
}

} // namespace
