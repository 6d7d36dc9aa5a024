// Delay and statistics reports: their texts (order of keys, encoded values, masked
// start URL, end-code texts), the bounded queues, and how the log service's
// answers decide what stays queued.
#include "service_fixture.h"

#include <atomic>
#include <map>
#include <thread>

#include "url_encode.h"

using namespace nimbo::sdk;
using namespace servicetest;
using operatorweb::jsonReply;
using operatorweb::replies;
using testsupport::waitUntil;

namespace {

// "p7" from ("p", 7), built by appending: gcc 12 misreads the insert that
// "p" + std::to_string(7) makes as an overlapping copy.
std::string numbered(const char* prefix, size_t n) {
    std::string text(prefix);
    text += std::to_string(n);
    return text;
}

// Splits a report text into its keys (in order) and decoded values.
struct Pairs {
    std::vector<std::string> keys;
    std::map<std::string, std::string> values;
};

std::string decode(const std::string& s) {
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '%' && i + 2 < s.size()) {
            out += static_cast<char>(std::stoi(s.substr(i + 1, 2), nullptr, 16));
            i += 2;
        } else {
            out += s[i];
        }
    }
    return out;
}

Pairs split(const std::string& text) {
    Pairs p;
    size_t pos = 0;
    while (pos <= text.size()) {
        size_t amp = text.find('&', pos);
        if (amp == std::string::npos)
            amp = text.size();
        std::string item = text.substr(pos, amp - pos);
        size_t eq = item.find('=');
        std::string key = item.substr(0, eq);
        p.keys.push_back(key);
        p.values[key] = eq == std::string::npos ? "" : decode(item.substr(eq + 1));
        pos = amp + 1;
    }
    return p;
}

ReportMachine machine() {
    ReportMachine m;
    m.termType = "0x22011002";
    m.tenantId = "t&1";
    m.currentMac = "02-00-00-00-00-01";
    m.usingWifi = true;
    m.osVersionText = "Linux 6.1; x=y";
    m.adapterDescription = "GeForce GTX 1060";
    return m;
}

TEST(ReportTexts, SessionStatisticsCarryEveryKeyInOrderWithEncodedValues) {
    SessionStatisFacts s;
    s.startStateText = "start";
    s.userId = "user&evil=1";
    s.appId = "app 1 100%";
    s.zoneCode = "zone;x";
    s.edgeId = 12;
    s.endCode = 0x34319009;
    s.retryCount = 2;
    s.lastRetryText = "true";
    s.deskText = "desk-3";
    s.sessionIdText = "0x1F";
    s.startUrl = MaskStartUrl("NimboCloud://1.2.3.4:5?UserID=u&Password=pw&UserToken=tk&PlayToken=pt&Game=a");
    std::string text = SessionStatisText(s, machine(), "2026/12/13 10:00:00");
    Pairs p = split(text);
    EXPECT_EQ(p.keys, (std::vector<std::string>{
                          "time",          "ctrl",       "user_code", "appid",     "terminalType", "zone",
                          "edgeid",        "authorid",   "nettype",   "retcode",   "retMessage",   "retry_num",
                          "is_last_retry", "desktop_id", "sessionid", "osVersion", "sdkVersion",   "model",
                          "product",       "device",     "hardware",  "TenantID",  "starturl"}));
    EXPECT_EQ(p.values["user_code"], "user&evil=1");
    EXPECT_EQ(p.values["appid"], "app 1 100%");
    EXPECT_EQ(p.values["zone"], "zone;x");
    EXPECT_EQ(p.values["edgeid"], "12");
    EXPECT_EQ(p.values["nettype"], "Wifi");
    EXPECT_EQ(p.values["retcode"], "0x34319009");
    EXPECT_EQ(p.values["retMessage"], "用户已在其他地方登录");
    EXPECT_EQ(p.values["retry_num"], "2");
    EXPECT_EQ(p.values["is_last_retry"], "true");
    EXPECT_EQ(p.values["desktop_id"], "12-desk-3");
    EXPECT_EQ(p.values["sessionid"], "31");
    EXPECT_EQ(p.values["osVersion"], "Linux 6.1; x=y");
    EXPECT_EQ(p.values["sdkVersion"], "1.4.2.1302");
    EXPECT_EQ(p.values["TenantID"], "t&1");
    EXPECT_EQ(p.values["time"], "2026/12/13 10:00:00");
    // The start URL: secrets masked, and the value cannot add keys of its own.
    EXPECT_EQ(p.values["starturl"], "NimboCloud://1.2.3.4:5?UserID=u&Password=***&UserToken=***&PlayToken=***&Game=a");
    for (const char* secret : {"=pw", "=tk", "=pt"})
        EXPECT_EQ(text.find(secret), std::string::npos) << secret;
    EXPECT_EQ(text.find(';'), std::string::npos);
    // Values are plain texts: only "&", "=", ";" and "%" are escaped.
    for (const char* raw : {"time=2026/12/13 10:00:00&", "&appid=app 1 100%25&", "&retMessage=用户已在其他地方登录&",
                            "&user_code=user%26evil%3d1&", "&zone=zone%3bx&", "&osVersion=Linux 6.1%3b x%3dy&",
                            "&starturl=NimboCloud://1.2.3.4:5?UserID%3du%26Password%3d***%26"})
        EXPECT_NE(text.find(raw), std::string::npos) << raw << " in " << text;
}

TEST(ReportTexts, EndCodeTexts) {
    struct Case {
        uint32_t code;
        std::string text;
    } cases[] = {
        {0, "用户退出"},
        {1, "正常启动"},
        {2, "开始流化"},
        {0x00701514, "亲爱的用户，非常抱歉的通知您，您的网络环境不佳，我们艰难的决定暂时不给您提供服务。"},
        {0x34321006, "亲爱的用户，目前资源已经被完全占满，请稍后尝试!"},
        {0x34319012, "将用户跳转到外部应用;\n管理员后台踢人"},
        {0x34319015, "终端长时间无操作超时退出应用"},
        {0x00abcdef, "[网络连接异常]：0x00ABCDEF"},
        {0x34319010, "[网络连接异常]：0x34319010"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(EndCodeText(c.code), c.text) << std::hex << c.code;
}

TEST(ReportTexts, QueueStatisticsWithoutASession) {
    QueueStatisFacts q{"queuecancel", "user-5", "app-5", "", -1, 20027004, "云游戏开小差"};
    Pairs p = split(QueueStatisText(q, machine(), "now"));
    EXPECT_EQ(p.keys.size(), 23u);
    EXPECT_EQ(p.values["ctrl"], "queuecancel");
    EXPECT_EQ(p.values["edgeid"], "");
    EXPECT_EQ(p.values["desktop_id"], "");
    EXPECT_EQ(p.values["retry_num"], "");
    EXPECT_EQ(p.values["sessionid"], "");
    EXPECT_EQ(p.values["starturl"], "");
    EXPECT_EQ(p.values["retcode"], "0x20027004");
    EXPECT_EQ(p.values["retMessage"], "云游戏开小差");
    EXPECT_EQ(QueueCodeText(12), "0x00000012");
    // A code beyond eight digits is shown whole, not cut or wrapped.
    EXPECT_EQ(QueueCodeText(4000000000u), "0x4000000000");
}

TEST(ReportTexts, DelayTextRatesAndAverages) {
    SessionDelayFacts d;
    d.phaseText = "gaming";
    d.edgeId = -1;
    d.elapsedMs = 2000;
    d.receivedFrames = 120;
    d.decodeCount = 100;
    d.decodeSum = 500;
    d.receiveSum = 30;
    d.receiveCount = 0;
    d.bufferSum = 90;
    d.bufferCount = 3;
    d.stalled = true;
    d.lossPercent = 1.0 / 3;
    d.sessionIdText = "FFFFFFFFFFFFFFFF";
    Pairs p = split(DelayText(d, machine(), "now"));
    EXPECT_EQ(p.keys.size(), 30u);
    EXPECT_EQ(p.keys[1], "ctrl");
    EXPECT_EQ(p.keys.back(), "bufferdelay");
    EXPECT_EQ(p.values["frate"], "60");
    EXPECT_EQ(p.values["decodefrate"], "50");
    EXPECT_EQ(p.values["decode"], "5");
    EXPECT_EQ(p.values["receivetime"], "0");
    EXPECT_EQ(p.values["bufferdelay"], "30");
    EXPECT_EQ(p.values["noframe"], "1");
    EXPECT_EQ(p.values["losepacketrate"], "0.33");
    EXPECT_EQ(p.values["sessionid"], "-1");
    EXPECT_EQ(p.values["edgeid"], "-1");
    d.elapsedMs = 0;
    Pairs zero = split(DelayText(d, machine(), "now"));
    EXPECT_EQ(zero.values["frate"], "0");
    EXPECT_EQ(zero.values["decodefrate"], "0");
}

class ReportQueueTest : public ServiceTest {
protected:
    // A ready service whose log service answers as `logReplies` say; a receive
    // time-out other than the fixture's when given.
    void ready(const Json::Value& logReplies, bool statis = false, int receiveTimeoutMs = 0) {
        Json::Value config(Json::arrayValue);
        config.append(configEntry("upload_statis_data", statis));
        Json::Value scenario = standardScenario(config, Json::Value(Json::arrayValue));
        scenario[kLogPath] = logReplies;
        web = std::make_unique<operatorweb::OperatorWeb>(scenario, false);
        nimbo::sdk::QueueServiceEnvironment env = environment(log);
        if (receiveTimeoutMs > 0)
            env.http.receiveTimeoutMs = receiveTimeoutMs;
        makeService(std::move(env));
        ASSERT_TRUE(service->Start(web->baseUrl(), "tenant-1"));
        ASSERT_TRUE(waitState(kServiceWaiting));
    }
    SessionDelayFacts delay(const std::string& phase, const std::string& user = std::string("u")) {
        SessionDelayFacts d;
        d.phaseText = phase;
        d.userId = user; // the default is built, not a literal: gcc 12 misreads that copy as overlapping
        return d;
    }
};

TEST_F(ReportQueueTest, DelayTextsGoInOneRequestAndLeaveOnlyWithSuccess) {
    Json::Value withCode0(Json::objectValue);
    withCode0["Code"] = 0;
    Json::Value withCode1(Json::objectValue);
    withCode1["Code"] = 1;
    Json::Value codeText(Json::objectValue);
    codeText["Code"] = "0";
    Json::Value withoutCode(Json::objectValue);
    withoutCode["Description"] = "ok";
    Json::Value errorPage(Json::objectValue);
    errorPage["status"] = 500;
    errorPage["text"] = "down";
    struct Case {
        const char* name;
        Json::Value reply;
        size_t left;
    } cases[] = {
        {"Code 0", jsonReply(withCode0), 0}, {"no Code", jsonReply(withoutCode), 0},
        {"Code 1", jsonReply(withCode1), 3}, {"Code as text", jsonReply(codeText), 3},
        {"error page", errorPage, 3},
    };
    ready(replies({jsonReply(withCode0)}));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Json::Value scenario = standardScenario(Json::Value(Json::arrayValue), Json::Value(Json::arrayValue));
        scenario[kLogPath] = replies({c.reply});
        web->setScenario(scenario);
        service->ClearDelayQueue();
        for (const char* phase : {"start", "gaming", "end"})
            service->MakeDelayInfo(delay(phase));
        service->SendDelayInfo();
        auto sent = web->nextTo(kLogPath);
        ASSERT_TRUE(sent);
        const Json::Value& body = sent->json;
        EXPECT_EQ(body.getMemberNames(),
                  (std::vector<std::string>{"content", "level", "moduleName", "type", "userID"}));
        EXPECT_EQ(body["type"], "delay");
        EXPECT_EQ(body["level"], "info");
        EXPECT_EQ(body["moduleName"], "pcsdk");
        // The user of the session that made the texts, whether or not one is left.
        EXPECT_EQ(body["userID"], "u");
        std::string content = body["content"].asString();
        std::vector<std::string> texts;
        size_t pos = 0;
        for (size_t semi; (semi = content.find(';', pos)) != std::string::npos; pos = semi + 1)
            texts.push_back(content.substr(pos, semi - pos));
        texts.push_back(content.substr(pos));
        ASSERT_EQ(texts.size(), 3u);
        EXPECT_EQ(split(texts[0]).values["ctrl"], "start");
        EXPECT_EQ(split(texts[2]).values["ctrl"], "end");
        EXPECT_EQ(service->delayQueueLength(), c.left);
    }
}

// Texts of sessions of several users, queued together (a send that came late): each
// request names one user and carries that user's texts, oldest first, and a request
// the log service refuses stops the send with its texts and all later ones kept.
TEST_F(ReportQueueTest, EachRequestCarriesTheTextsOfOneUser) {
    Json::Value ok(Json::objectValue);
    ok["Code"] = 0;
    Json::Value refused(Json::objectValue);
    refused["Code"] = 1;
    ready(replies({jsonReply(ok), jsonReply(refused), jsonReply(ok)}));
    ASSERT_TRUE(web->nextTo(kEdgePath)); // the last request of the start
    const std::pair<const char*, const char*> made[] = {
        {"a-start", "user-a"}, {"a-end", "user-a"}, {"b-start", "user-b"}, {"nobody", ""}, {"a-again", "user-a"}};
    for (auto [phase, user] : made)
        service->MakeDelayInfo(delay(phase, user));
    auto phasesOf = [](const operatorweb::Request& r) {
        std::string phases;
        std::string content = r.json["content"].asString();
        size_t pos = 0;
        for (size_t semi; (semi = content.find(';', pos)) != std::string::npos; pos = semi + 1)
            phases += split(content.substr(pos, semi - pos)).values["ctrl"] + " ";
        return phases + split(content.substr(pos)).values["ctrl"];
    };
    struct Sent {
        const char* user;
        const char* phases;
    };
    auto expectSends = [&](std::initializer_list<Sent> sends) {
        for (const Sent& e : sends) {
            auto r = web->nextTo(kLogPath);
            ASSERT_TRUE(r);
            EXPECT_EQ(r->json["userID"], e.user);
            EXPECT_EQ(phasesOf(*r), e.phases);
        }
    };
    // The second request is refused: its text and those after it stay.
    service->SendDelayInfo();
    expectSends({{"user-a", "a-start a-end"}, {"user-b", "b-start"}});
    EXPECT_EQ(service->delayQueueLength(), 3u);
    service->SendDelayInfo();
    expectSends({{"user-b", "b-start"}, {"NULL", "nobody"}, {"user-a", "a-again"}});
    EXPECT_EQ(service->delayQueueLength(), 0u);
}

// A send removes exactly the texts it carried: while the log service holds its
// answer, newer texts push sent ones out for room, and those newer texts stay.
TEST_F(ReportQueueTest, ASendRemovesExactlyTheTextsItCarried) {
    Json::Value ok(Json::objectValue);
    ok["Code"] = 0;
    Json::Value slow = jsonReply(ok);
    slow["delayMs"] = 1500;
    // Only the first answer is slow: the second send is judged on what it removes, not
    // on whether a slowed build still gets a slow answer in time. The client waits for
    // answers far longer than the slow one takes: the fixture's 1.5 s time-out would tie
    // with it, and a slowed build then gave up on the send it had to finish.
    ready(replies({slow, jsonReply(ok)}), false, 30000);
    for (size_t i = 0; i < CNimboQueueService::kDelayQueueLimit; ++i)
        service->MakeDelayInfo(delay(numbered("old", i)));
    std::atomic<bool> sent{false};
    std::thread sender([&] {
        service->SendDelayInfo();
        sent = true;
    });
    auto first = web->nextTo(kLogPath);
    for (int i = 0; i < 5; ++i)
        service->MakeDelayInfo(delay(numbered("new", i)));
    const bool madeWhileSending = !sent;
    sender.join();
    ASSERT_TRUE(first);
    ASSERT_TRUE(madeWhileSending) << "the answer came before the newer texts were made";
    EXPECT_EQ(service->delayQueueLength(), 5u);

    service->SendDelayInfo();
    auto second = web->nextTo(kLogPath);
    ASSERT_TRUE(second);
    std::vector<std::string> phases;
    std::string content = second->json["content"].asString();
    size_t pos = 0;
    for (size_t semi; (semi = content.find(';', pos)) != std::string::npos; pos = semi + 1)
        phases.push_back(split(content.substr(pos, semi - pos)).values["ctrl"]);
    phases.push_back(split(content.substr(pos)).values["ctrl"]);
    EXPECT_EQ(phases, (std::vector<std::string>{"new0", "new1", "new2", "new3", "new4"}));
    EXPECT_EQ(service->delayQueueLength(), 0u);
}

TEST_F(ReportQueueTest, NothingIsSentWithoutDelayTexts) {
    Json::Value ok(Json::objectValue);
    ok["Code"] = 0;
    ready(replies({jsonReply(ok)}));
    ASSERT_TRUE(web->nextTo(kEdgePath)); // the last request of the start
    service->SendDelayInfo();
    service->ApplyQueue("a", "b", 0, nullptr, 0); // a request that is recorded after
    auto next = web->next();
    ASSERT_TRUE(next);
    EXPECT_EQ(next->path, kApplyPath);
}

TEST_F(ReportQueueTest, QueuesKeepTheNewestTexts) {
    ready(replies({[] {
        Json::Value r(Json::objectValue);
        r["close"] = true;
        return r;
    }()}));
    for (int i = 0; i < 205; ++i)
        service->MakeDelayInfo(delay(numbered("p", i)));
    EXPECT_EQ(service->delayQueueLength(), CNimboQueueService::kDelayQueueLimit);
    SessionStatisFacts s;
    for (int i = 0; i < 101; ++i) {
        s.userId = numbered("s", i);
        service->MakeStatisInfo(s);
    }
    EXPECT_EQ(service->statisQueueLength(), CNimboQueueService::kStatisQueueLimit);
    // The oldest went: the first text sent is the second one made.
    Json::Value scenario = standardScenario(Json::Value(Json::arrayValue), Json::Value(Json::arrayValue));
    web->setScenario(scenario);
    std::thread sender([&] { service->SendStatisInfo(); });
    // Every text in its own request, oldest first (read as they come: the service
    // waits while its record is not read).
    std::vector<std::string> users;
    for (int i = 0; i < 100; ++i) {
        auto r = web->nextTo(kLogPath);
        if (!r)
            break;
        users.push_back(split(r->json["content"].asString()).values["user_code"]);
    }
    sender.join();
    ASSERT_EQ(users.size(), 100u);
    EXPECT_EQ(users.front(), "s1");
    EXPECT_EQ(users.back(), "s100");
    EXPECT_EQ(service->statisQueueLength(), 0u);
}

TEST_F(ReportQueueTest, StatisticsAreSentOneByOneByTheThreadWhenSwitchedOn) {
    Json::Value ok(Json::objectValue);
    ok["Code"] = 0;
    Json::Value empty(Json::objectValue);
    empty["raw"] = "";
    Json::Value closeIt(Json::objectValue);
    closeIt["close"] = true;
    // Refused, then an empty answer (kept), then accepted.
    ready(replies({closeIt, empty, jsonReply(ok)}), true);
    SessionStatisFacts s;
    s.userId = "first";
    service->MakeStatisInfo(s);
    s.userId = "second";
    service->MakeStatisInfo(s);
    std::vector<std::string> users;
    std::vector<double> times;
    for (int i = 0; i < 4; ++i) {
        auto r = web->nextTo(kLogPath);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->json["type"], "statis");
        users.push_back(split(r->json["content"].asString()).values["user_code"]);
        times.push_back(r->t);
    }
    EXPECT_EQ(users, (std::vector<std::string>{"first", "first", "first", "second"}));
    // A run that left texts is followed by the pause.
    EXPECT_GE(times[1] - times[0], kTestPauseMs / 1000.0 * 0.95);
    EXPECT_GE(times[2] - times[1], kTestPauseMs / 1000.0 * 0.95);
    ASSERT_TRUE(waitUntil([&] { return service->statisQueueLength() == 0; }));
}

// The session's sends go out on the service's own thread: against a log service that
// takes the request and never answers, the send returns with the request still
// unanswered and its text still queued, and the service's stop ends the request
// instead of waiting out the client's (here very long) receive time-out.
TEST_F(ReportQueueTest, ASessionsSendWaitsForNoAnswerAndAStopEndsTheRequest) {
    Json::Value silence(Json::objectValue);
    silence["silence"] = true;
    ready(replies({silence}), false, 600000);
    service->MakeDelayInfo(delay("gaming"));
    std::atomic<bool> posted{false};
    std::thread session([&] {
        service->PostDelayInfo();
        posted = true;
    });
    auto request = web->nextTo(kLogPath);
    ASSERT_TRUE(request) << "the send was not made";
    EXPECT_TRUE(waitUntil([&] { return posted.load(); })) << "the send waited for the log service";
    EXPECT_EQ(service->delayQueueLength(), 1u);

    std::atomic<bool> stopped{false};
    std::thread stopper([&] {
        service->Stop();
        stopped = true;
    });
    EXPECT_TRUE(waitUntil([&] { return stopped.load(); })) << "the stop waited for the log service";
    stopper.join();
    session.join();
    // A text not sent stays for the next send.
    EXPECT_EQ(service->delayQueueLength(), 1u);
}

// An attempt's end sends its texts and then empties the queue. With the send on the
// service's thread the emptying waits for that send: the texts asked to go do go,
// whatever the answer, and leave the queue; a text made after the emptying stays.
TEST_F(ReportQueueTest, TheEmptyingAtAnAttemptsEndWaitsForTheSendAskedBeforeIt) {
    Json::Value ok(Json::objectValue);
    ok["Code"] = 0;
    Json::Value slowOk = jsonReply(ok);
    slowOk["delayMs"] = 300;
    Json::Value slowError(Json::objectValue);
    slowError["status"] = 500;
    slowError["text"] = "down";
    slowError["delayMs"] = 300;
    struct Case {
        const char* name;
        Json::Value reply;
    } cases[] = {{"accepted", slowOk}, {"refused", slowError}};
    ready(replies({jsonReply(ok)}));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Json::Value scenario = standardScenario(Json::Value(Json::arrayValue), Json::Value(Json::arrayValue));
        scenario[kLogPath] = replies({c.reply});
        web->setScenario(scenario);
        service->MakeDelayInfo(delay("end"));
        service->PostDelayInfo();
        service->ClearDelayQueue();
        auto sent = web->nextTo(kLogPath);
        ASSERT_TRUE(sent) << "the texts of the ended attempt were not sent";
        EXPECT_EQ(split(sent->json["content"].asString()).values["ctrl"], "end");
        service->MakeDelayInfo(delay("next"));
        // The ended attempt's text leaves with its send; the newer one stays.
        EXPECT_TRUE(waitUntil([&] { return service->delayQueueLength() == 1; }));
        // The next case starts from an empty queue (once the send has quite finished).
        service->ClearDelayQueue();
        EXPECT_TRUE(waitUntil([&] { return service->delayQueueLength() == 0; }));
    }
}

} // namespace
