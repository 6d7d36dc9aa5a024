// The edge list: its ping passes (three threads, identifiers, targets, how results
// combine and merge), the network report, the host's copy, the next-edge choice,
// and a session switching to the next untried edge of the ping-sorted list.
#include "service_fixture.h"

#include "cloud_double.h"
#include "session_user.h"

#include <condition_variable>
#include <future>
#include <cstdlib>
#include <map>

using namespace nimbo::sdk;
using namespace servicetest;
using operatorweb::jsonReply;
using operatorweb::replies;
using testsupport::waitUntil;

namespace {

// Stands in for ICMP: answers per destination and records what was asked, so a
// pass over addresses nobody could ping can be checked without sending anything.
class FakeEcho {
public:
    // One configured reply for a destination: the status and, for Replied, the round trip in
    // milliseconds.
    struct Answer {
        platform::EchoStatus status;
        uint32_t rtt;
    };
    // A second set for the same destination replaces the first answer.
    void set(const std::string& destination, platform::EchoStatus status, uint32_t rtt = 0) {
        std::lock_guard g(lock_);
        answers_[destination] = {status, rtt};
    }
    // Holds every echo until release().
    void hold() {
        std::lock_guard g(lock_);
        held_ = true;
    }
    // held_ is cleared under the lock, but notify_all runs after the lock is released. Each
    // waiting echo then rechecks held_ before going on.
    void release() {
        {
            std::lock_guard g(lock_);
            held_ = false;
        }
        wake_.notify_all();
    }
    EchoFunction function() {
        // The lambda captures this, so the FakeEcho must outlive every thread that may still call
        // it.
        return [this](const platform::EchoRequest& r) {
            std::unique_lock g(lock_);
            // The request is recorded before the wait, so askedCount counts echoes that are held
            // as well as finished ones.
            asked_.push_back({r.identifier, r.destination});
            wake_.wait(g, [this] { return !held_; });
            platform::EchoResult result;
            auto it = answers_.find(r.destination);
            // A destination never set answers TimedOut with a round trip of 0.
            Answer a = it == answers_.end() ? Answer{platform::EchoStatus::TimedOut, 0} : it->second;
            result.status = a.status;
            result.roundTripMs = a.rtt;
            return result;
        };
    }
    // Keyed by destination, so if one address was asked twice, the later identifier wins.
    std::map<std::string, uint16_t> identifiers() {
        std::lock_guard g(lock_);
        std::map<std::string, uint16_t> m;
        for (const auto& a : asked_)
            m[a.second] = a.first;
        return m;
    }
    size_t askedCount() {
        std::lock_guard g(lock_);
        return asked_.size();
    }

private:
    std::mutex lock_;
    std::condition_variable wake_;
    bool held_ = false;
    std::map<std::string, Answer> answers_;
    // Identifier and destination of each request, in arrival order, guarded by lock_.
    std::vector<std::pair<uint16_t, std::string>> asked_;
};

class EdgeListTest : public ServiceTest {
protected:
    // Lives until the service has stopped (in TearDown): its ping threads call it.
    FakeEcho echo;
    void TearDown() override {
        echo.release(); // a test that ended while echoes were held must not hang the stop
        ServiceTest::TearDown();
    }

    // The scenario has no config entries, only the given edges. The environment's own echo is
    // replaced only when a FakeEcho is passed. The default period of 600000 ms (ten minutes) means
    // only the first pass runs during a test.
    CNimboQueueService& startWithEcho(const Json::Value& edges, FakeEcho* echo, uint32_t pingPeriodMs = 600000) {
        web = std::make_unique<operatorweb::OperatorWeb>(standardScenario(Json::Value(Json::arrayValue), edges));
        QueueServiceEnvironment env = environment(log);
        if (echo)
            env.echo = echo->function();
        env.timings.pingPeriodMs = pingPeriodMs;
        makeService(std::move(env));
        EXPECT_TRUE(service->Start(web->baseUrl(), "tenant-1"));
        return *service;
    }
    // The first pass is merged once every edge has a measured value.
    bool firstPassMerged(size_t edges) {
        // 3000 is the ping an edge shows before any pass has measured it, so a list free of 3000
        // in the waiting state means the first pass has been merged.
        return waitUntil([&] {
            auto list = service->edges();
            if (list.size() != edges)
                return false;
            for (const auto& e : list)
                if (e.ping == 3000)
                    return false;
            return service->state() == kServiceWaiting;
        });
    }
    std::vector<std::string> names() {
        std::vector<std::string> out;
        for (const auto& e : service->edges())
            out.push_back(EdgeText(e.name));
        return out;
    }
    std::vector<int> pings() {
        std::vector<int> out;
        for (const auto& e : service->edges())
            out.push_back(e.ping);
        return out;
    }
};

// Seven edges split 2, 2 and 3 across threads A, B and C.
TEST_F(EdgeListTest, SevenEdgesArePingedTwoTwoAndThreeWithEachThreadsIdentifiers) {
    Json::Value edges(Json::arrayValue);
    for (int i = 1; i <= 7; ++i) {
        std::string addr = "10.9.0." + std::to_string(i);
        echo.set(addr, platform::EchoStatus::Replied, 10u * static_cast<uint32_t>(i));
        edges.append(edgeJson("e" + std::to_string(i), i, "z", addr));
    }
    startWithEcho(edges, &echo);
    ASSERT_TRUE(firstPassMerged(7));
    auto ids = echo.identifiers();
    // Each thread has its own base (5080, 4080, 3080) and adds 10 per edge it pings, so a mix-up
    // between threads changes these identifiers.
    std::map<std::string, uint16_t> expected = {
        {"10.9.0.1", 5080}, {"10.9.0.2", 5090},                     // thread A
        {"10.9.0.3", 4080}, {"10.9.0.4", 4090},                     // thread B
        {"10.9.0.5", 3080}, {"10.9.0.6", 3090}, {"10.9.0.7", 3100}, // thread C
    };
    EXPECT_EQ(ids, expected);
    // The round trips were set to 10 × i in input order, so the sorted list keeps that order.
    EXPECT_EQ(pings(), (std::vector<int>{10, 20, 30, 40, 50, 60, 70}));
    EXPECT_TRUE(log.contains("PingEachEdge pThreadFuncC result: name = e7, id = 7"));
    // Thread A's deletion is logged exactly once per pass here.
    EXPECT_EQ(log.count("DeleteThreadA"), 1);
}

TEST_F(EdgeListTest, MergeSortsByRoundTripWithFailedEdgesLast) {
    echo.set("10.9.1.1", platform::EchoStatus::Replied, 40);
    echo.set("10.9.1.2", platform::EchoStatus::NoSocket);
    echo.set("10.9.1.3", platform::EchoStatus::Replied, 25);
    echo.set("10.9.1.4", platform::EchoStatus::Replied, 40);
    Json::Value edges(Json::arrayValue);
    for (int i = 1; i <= 4; ++i)
        edges.append(edgeJson("m" + std::to_string(i), i, "z", "10.9.1." + std::to_string(i)));
    startWithEcho(edges, &echo);
    ASSERT_TRUE(firstPassMerged(4));
    // m1 and m4 tie at 40 and keep their input order. NoSocket becomes -1 and goes last.
    EXPECT_EQ(pings(), (std::vector<int>{25, 40, 40, -1}));
    EXPECT_EQ(names(), (std::vector<std::string>{"m3", "m1", "m4", "m2"}));
}

// Names of the edges that the lines starting with `head` list, in logged order.
std::vector<std::string> loggedNames(const LogRecord& log, const std::string& head) {
    // Matches lines that start with prefix (rfind at position 0). The name runs to the first
    // comma; a line without one keeps its whole rest, since substr clamps the npos-based length.
    std::vector<std::string> out;
    const std::string prefix = head + ": name = ";
    for (const std::string& line : log.lines())
        if (line.rfind(prefix, 0) == 0)
            out.push_back(line.substr(prefix.size(), line.find(',') - prefix.size()));
    return out;
}

// Each thread's share holds a failed edge ahead of a reachable one; every list of
// the pass, each thread's result as well as the merged list, keeps one order:
// ascending round trip, failed edges last.
TEST_F(EdgeListTest, EveryListOfAPassPutsFailedEdgesLast) {
    // In the shares of threads A and B the failed edge comes first, so a result list simply kept
    // in input order would show here.
    const struct {
        const char* name;
        bool answers;
        uint32_t rtt;
    } kEdges[] = {
        {"f1", false, 0}, {"r2", true, 30}, // thread A
        {"f3", false, 0}, {"r4", true, 20}, // thread B
        {"r5", true, 30}, {"f6", false, 0}, // thread C
    };
    Json::Value edges(Json::arrayValue);
    int id = 0;
    for (const auto& e : kEdges) {
        std::string addr = "10.9.6." + std::to_string(++id);
        echo.set(addr, e.answers ? platform::EchoStatus::Replied : platform::EchoStatus::NoSocket, e.rtt);
        edges.append(edgeJson(e.name, id, "z", addr));
    }
    startWithEcho(edges, &echo);
    ASSERT_TRUE(firstPassMerged(6));
    // r2 and r5 tie at 30 and stay in input order, and the three failed edges follow in input
    // order.
    EXPECT_EQ(names(), (std::vector<std::string>{"r4", "r2", "r5", "f1", "f3", "f6"}));
    EXPECT_EQ(pings(), (std::vector<int>{20, 30, 30, -1, -1, -1}));
    EXPECT_EQ(loggedNames(log, "PingEachEdge pThreadFuncA result"), (std::vector<std::string>{"r2", "f1"}));
    EXPECT_EQ(loggedNames(log, "PingEachEdge pThreadFuncB result"), (std::vector<std::string>{"r4", "f3"}));
    EXPECT_EQ(loggedNames(log, "PingEachEdge pThreadFuncC result"), (std::vector<std::string>{"r5", "f6"}));
    // The merged list as logged is the same list the service hands out.
    EXPECT_EQ(loggedNames(log, "PingEachEdge last result"), names());
}

// A target may carry a "label:" prefix, and several targets are separated by commas. The edge's
// ping is the smallest reply among them; a failure on one target does not void a reply on another.
// A reply of 1000 ms counts as failed (-1), 999 is kept, and an edge with no target reads 1000.
TEST_F(EdgeListTest, TargetsAndHowTheirResultsMakeTheEdgesPing) {
    echo.set("10.9.2.1", platform::EchoStatus::Replied, 30);
    echo.set("10.9.2.2", platform::EchoStatus::Replied, 20);
    echo.set("10.9.2.3", platform::EchoStatus::TimedOut);
    echo.set("10.9.2.4", platform::EchoStatus::BadAddress);
    echo.set("10.9.2.5", platform::EchoStatus::Replied, 1000);
    echo.set("10.9.2.6", platform::EchoStatus::WaitFailed);
    echo.set("10.9.2.7", platform::EchoStatus::Replied, 999);
    struct Case {
        const char* name;
        const char* pingAddr;
        int ping;
    } cases[] = {
        {"labelled", "lan:10.9.2.1", 30},
        {"fastest of two", "a:10.9.2.1,b:10.9.2.2", 20},
        {"slower second target", "a:10.9.2.2,b:10.9.2.1", 20},
        {"time-out then reply", "10.9.2.3,10.9.2.2", 20},
        {"reply then failure", "10.9.2.2,10.9.2.4", 20},
        {"time-out only", "10.9.2.3", -1},
        {"unresolvable", "10.9.2.4", -1},
        {"a full second", "10.9.2.5", -1},
        {"wait failed", "10.9.2.6", -1},
        {"just under a second", "10.9.2.7", 999},
        {"no target", "", 1000},
    };
    Json::Value edges(Json::arrayValue);
    int id = 1;
    for (const Case& c : cases)
        edges.append(edgeJson(c.name, id++, "z", c.pingAddr));
    startWithEcho(edges, &echo);
    ASSERT_TRUE(firstPassMerged(std::size(cases)));
    auto list = service->edges();
    for (const Case& c : cases) {
        auto it = std::find_if(list.begin(), list.end(), [&](const auto& e) { return EdgeText(e.name) == c.name; });
        ASSERT_NE(it, list.end()) << c.name;
        EXPECT_EQ(it->ping, c.ping) << c.name;
    }
    // Failed edges last, whatever their place before.
    EXPECT_EQ(list.back().ping, -1);
    EXPECT_EQ(list.front().ping, 20);
}

TEST_F(EdgeListTest, TheHostReads3000BeforeTheFirstPassAndTheSortedListAfter) {
    echo.set("10.9.3.1", platform::EchoStatus::Replied, 50);
    echo.set("10.9.3.2", platform::EchoStatus::Replied, 5);
    // Holding the echoes keeps the first pass from finishing, so the list can be read before any
    // measurement.
    echo.hold();
    Json::Value edges(Json::arrayValue);
    edges.append(edgeJson(std::string(200, 'n'), 1, "zone-1", "10.9.3.1"));
    edges.append(edgeJson("second", 2, "zone-2", "10.9.3.2"));
    startWithEcho(edges, &echo);
    // One recorded request proves the pass has begun, while its result still cannot be merged.
    ASSERT_TRUE(waitUntil([&] { return echo.askedCount() >= 1; }));
    EdgeInfoInterface* list = nullptr;
    int count = 0;
    // The copy is a separate array that the test releases with std::free after each read.
    service->CopyEdgeList(&list, &count);
    ASSERT_EQ(count, 2);
    EXPECT_EQ(list[0].ping, 3000);
    EXPECT_EQ(list[1].ping, 3000);
    // Texts are cut to fit their fields, always terminated.
    EXPECT_EQ(std::string(list[0].name), std::string(127, 'n'));
    std::free(list);
    echo.release();
    ASSERT_TRUE(firstPassMerged(2));
    service->CopyEdgeList(&list, &count);
    ASSERT_EQ(count, 2);
    // The edge at 5 ms now leads; its zone code and id moved with it.
    EXPECT_EQ(std::string(list[0].zoneCode), "zone-2");
    EXPECT_EQ(list[0].edgeId, 2);
    EXPECT_EQ(list[0].ping, 5);
    EXPECT_EQ(list[1].ping, 50);
    std::free(list);
}

// No FakeEcho is given, so the environment's own echo pings the loopback address. The 300 ms
// period lets further passes run after the apply.
TEST_F(EdgeListTest, RealPingsTo127001AndTheNetworkReport) {
    Json::Value edges(Json::arrayValue);
    edges.append(edgeJson("plain", 21, "zone-p", "127.0.0.1"));
    edges.append(edgeJson("labelled", 22, "zone-l", "lan:127.0.0.1"));
    Json::Value scenario = standardScenario(Json::Value(Json::arrayValue), edges);
    Json::Value applied(Json::objectValue);
    applied["ResultCode"] = 0;
    applied["Data"]["QueueFlag"] = "OnQueue";
    scenario[kApplyPath] = replies({jsonReply(applied)});
    web = std::make_unique<operatorweb::OperatorWeb>(scenario);
    QueueServiceEnvironment env = environment(log);
    env.timings.pingPeriodMs = 300;
    makeService(std::move(env));
    ASSERT_TRUE(service->Start(web->baseUrl(), "tenant-1"));
    ASSERT_TRUE(firstPassMerged(2));
    for (const auto& e : service->edges()) {
        EXPECT_GE(e.ping, 0) << EdgeText(e.name);
        EXPECT_LT(e.ping, 1000) << EdgeText(e.name);
    }
    // No user code yet, so no report; the next pass after an apply sends one.
    service->ApplyQueue("app-1", "user-9", 2, nullptr, 0);
    auto report = web->nextTo(kNetPath);
    ASSERT_TRUE(report);
    const Json::Value& body = report->json;
    ASSERT_TRUE(body.isObject()) << report->body;
    EXPECT_EQ(body["NetTestType"], "quick");
    EXPECT_EQ(body["TermTypeID"].asInt64(), 570494978);
    EXPECT_EQ(body["UserCode"], "user-9");
    ASSERT_TRUE(body["NetTestData"].isArray());
    ASSERT_EQ(body["NetTestData"].size(), 2u);
    std::map<int, Json::Value> byId;
    for (const Json::Value& item : body["NetTestData"])
        byId[item["EdgeID"].asInt()] = item;
    // The labelled target is reported without its "lan:" prefix.
    EXPECT_EQ(byId[21]["ServerAddr"], "127.0.0.1");
    EXPECT_EQ(byId[22]["ServerAddr"], "127.0.0.1");
    EXPECT_EQ(byId[22]["NimboZoneCode"], "zone-l");
    // Loopback round trips must fall between 0 and 999, and each item carries a non-empty
    // TestTime.
    for (auto& [id, item] : byId) {
        EXPECT_TRUE(item["Rtt"].isIntegral());
        EXPECT_GE(item["Rtt"].asInt(), 0);
        EXPECT_LT(item["Rtt"].asInt(), 1000);
        EXPECT_TRUE(item["TestTime"].isString());
        EXPECT_FALSE(item["TestTime"].asString().empty());
    }
}

// The timed-out edge and the edge without a target are both reported as -1, though in the list the
// latter reads 1000.
TEST_F(EdgeListTest, NetworkReportMarksSlowAndFailedEdgesMinusOne) {
    echo.set("10.9.4.1", platform::EchoStatus::Replied, 12);
    echo.set("10.9.4.2", platform::EchoStatus::TimedOut);
    Json::Value edges(Json::arrayValue);
    edges.append(edgeJson("fast", 1, "z1", "cm:10.9.4.1"));
    edges.append(edgeJson("lost", 2, "z2", "10.9.4.2"));
    edges.append(edgeJson("none", 3, "z3", ""));
    Json::Value scenario = standardScenario(Json::Value(Json::arrayValue), edges);
    Json::Value applied(Json::objectValue);
    applied["ResultCode"] = 0;
    scenario[kApplyPath] = replies({jsonReply(applied)});
    web = std::make_unique<operatorweb::OperatorWeb>(scenario);
    QueueServiceEnvironment env = environment(log);
    env.echo = echo.function();
    // A 200 ms period makes a pass, and so the report, follow soon after the apply.
    env.timings.pingPeriodMs = 200;
    makeService(std::move(env));
    ASSERT_TRUE(service->Start(web->baseUrl(), "tenant-1"));
    ASSERT_TRUE(firstPassMerged(3));
    service->ApplyQueue("app-1", "user-3", 0, nullptr, 0);
    auto report = web->nextTo(kNetPath);
    ASSERT_TRUE(report);
    const Json::Value& data = report->json["NetTestData"];
    ASSERT_EQ(data.size(), 3u);
    // In the list's order: fast, the edge without target (1000), the failed one.
    EXPECT_EQ(data[0]["EdgeID"], 1);
    EXPECT_EQ(data[0]["Rtt"], 12);
    // The "cm:" label is stripped from ServerAddr as well.
    EXPECT_EQ(data[0]["ServerAddr"], "10.9.4.1");
    EXPECT_EQ(data[1]["EdgeID"], 3);
    EXPECT_EQ(data[1]["Rtt"], -1);
    EXPECT_EQ(data[2]["EdgeID"], 2);
    EXPECT_EQ(data[2]["Rtt"], -1);
}

// SelectNextEdge returns the zone code of the first edge in ping order whose zone and id pair is
// not in tried, and writes its id. When every edge was tried it returns an empty zone and leaves
// the id as it was.
TEST_F(EdgeListTest, NextEdgeSkipsEachTriedEntryOnce) {
    Json::Value edges(Json::arrayValue);
    for (int i = 1; i <= 3; ++i) {
        echo.set("10.9.5." + std::to_string(i), platform::EchoStatus::Replied, 10u * static_cast<uint32_t>(i));
        edges.append(edgeJson("s" + std::to_string(i), i, "zone-" + std::to_string(i), "10.9.5." + std::to_string(i)));
    }
    // A second record of edge 1 under another zone code: a different edge.
    echo.set("10.9.5.9", platform::EchoStatus::Replied, 90);
    edges.append(edgeJson("s1-other-zone", 1, "zone-9", "10.9.5.9"));
    startWithEcho(edges, &echo);
    ASSERT_TRUE(firstPassMerged(4));
    struct Case {
        std::vector<TriedEdge> tried;
        std::string zone;
        int id;
    } cases[] = {
        {{}, "zone-1", 1},
        {{{"zone-1", 1}}, "zone-2", 2},
        {{{"zone-2", 2}, {"zone-1", 1}}, "zone-3", 3},
        {{{"zone-1", 1}, {"zone-2", 2}, {"zone-3", 3}}, "zone-9", 1},
        {{{"zone-1", 2}}, "zone-1", 1}, // same zone, other id: not this edge
        {{{"zone-1", 1}, {"zone-2", 2}, {"zone-3", 3}, {"zone-9", 1}}, "", -7},
    };
    for (const Case& c : cases) {
        int id = -7;
        EXPECT_EQ(service->SelectNextEdge(c.tried, id), c.zone);
        EXPECT_EQ(id, c.id);
    }
}

// A session that cannot go on on one edge moves to the next untried edge of the
// ping-sorted list, and its statistics reports say whether this was the last try.
class RecordingReports : public SessionReportSink {
public:
    // Statistics reports are on and delay reports off. Reports are taken under the lock because
    // the session's own thread produces them.
    bool statisReportsOn() const override { return true; }
    bool delayReportsOn() const override { return false; }
    uint32_t delayIntervalSec() const override { return 600; }
    void MakeStatisInfo(const SessionStatisFacts& s) override {
        std::lock_guard g(lock);
        statis.push_back(s);
    }
    void MakeDelayInfo(const SessionDelayFacts&) override {}
    void SendDelayInfo() override {}
    void ClearDelayQueue() override {}
    std::vector<SessionStatisFacts> taken() {
        std::lock_guard g(lock);
        return statis;
    }

private:
    std::mutex lock;
    std::vector<SessionStatisFacts> statis;
};

// Ping order is w2 (20), w1 (80), then w3, which timed out and sorts last.
TEST_F(EdgeListTest, ASessionSwitchesToTheNextUntriedEdgeInPingOrder) {
    echo.set("10.9.6.1", platform::EchoStatus::Replied, 80);
    echo.set("10.9.6.2", platform::EchoStatus::Replied, 20);
    echo.set("10.9.6.3", platform::EchoStatus::TimedOut);
    Json::Value edges(Json::arrayValue);
    for (int i = 1; i <= 3; ++i)
        edges.append(
            edgeJson("w" + std::to_string(i), 30 + i, "zone-" + std::to_string(i), "10.9.6." + std::to_string(i)));
    startWithEcho(edges, &echo);
    ASSERT_TRUE(firstPassMerged(3));

    // Clears the cloud double's recorded calls and host state, so the start counts and errors
    // below begin at zero.
    clouddouble::reset();
    clouddouble::resetHost();
    RecordingReports reports;
    SessionEnvironment env;
    env.cloud = &clouddouble::api();
    env.processValues = [] { return SessionProcessValues{"127.0.0.1:9", "user-1", "tenant-1", "0x22011002", 3}; };
    env.timings = {600000, 600000, 1000};
    // The session reaches the service only through these two lambdas, so its edge choice follows
    // the service's sorted list.
    env.edgeCount = [this] { return service->GetEdgeCount(); };
    env.selectNextEdge = [this](const std::vector<TriedEdge>& skip, int& id) {
        return service->SelectNextEdge(skip, id);
    };
    env.reports = &reports;
    CUser user(std::move(env));
    user.callbacks.onError = clouddouble::onError;
    ASSERT_TRUE(user.start("app-1", {makePlayUrlParam("Password", "pw-secret")}));
    // Each attempt waits for its own start call and for the library to be started, then sends the
    // message that ends the attempt. After the third there is no untried edge left.
    for (int attempt = 1; attempt <= 3; ++attempt) {
        ASSERT_TRUE(waitUntil([&] { return clouddouble::count("start") == static_cast<size_t>(attempt); }));
        ASSERT_TRUE(waitUntil([&] { return user.state() == kStateLibraryStarted; }));
        user.onCloudMessage("0x2001", "0x34321002", "", "show", "");
    }
    ASSERT_TRUE(waitUntil([&] { return user.state() == kStateEnded; }));
    auto urls = clouddouble::snapshot().startUrls;
    ASSERT_EQ(urls.size(), 3u);
    // The attempts run zone-2/32, zone-1/31, zone-3/33: ping order, failed edge last.
    EXPECT_NE(urls[0].find("&NimboZoneCode=zone-2&NimboEdgeCode=32"), std::string::npos) << urls[0];
    EXPECT_NE(urls[1].find("&NimboZoneCode=zone-1&NimboEdgeCode=31"), std::string::npos) << urls[1];
    EXPECT_NE(urls[2].find("&NimboZoneCode=zone-3&NimboEdgeCode=33"), std::string::npos) << urls[2];
    // The host receives exactly one error, after the last attempt.
    EXPECT_EQ(clouddouble::host().errors, std::vector<std::string>{"0x34321002"});
    user.stop();

    // One report at the start, one at the end of each attempt.
    auto statis = reports.taken();
    // retryCount counts the attempts before the one reported, 0 to 2, and only the third attempt's
    // end says "true" for last retry.
    ASSERT_EQ(statis.size(), 4u);
    EXPECT_EQ(statis[0].lastRetryText, "false");
    EXPECT_EQ(statis[1].lastRetryText, "false");
    EXPECT_EQ(statis[1].retryCount, 0);
    EXPECT_EQ(statis[1].endCode, 0x34321002u);
    EXPECT_EQ(statis[1].zoneCode, "zone-2");
    EXPECT_EQ(statis[2].retryCount, 1);
    EXPECT_EQ(statis[3].lastRetryText, "true");
    EXPECT_EQ(statis[3].retryCount, 2);
    EXPECT_EQ(statis[3].edgeId, 33);
    // The start URL goes with the first report only, masked.
    EXPECT_NE(statis[0].startUrl.find("Password=***"), std::string::npos) << statis[0].startUrl;
    EXPECT_EQ(statis[0].startUrl.find("pw-secret"), std::string::npos);
    for (size_t i = 1; i < statis.size(); ++i)
        EXPECT_TRUE(statis[i].startUrl.empty());
}

} // namespace

namespace {

// While the thread waits on a silent log service or queue service, the edge list
// and the report queues stay usable: no lock is held across a request.
TEST_F(EdgeListTest, NothingWaitsForARequestThatHangs) {
    // A single edge, with both the log service and the network report path set never to answer.
    Json::Value edges(Json::arrayValue);
    edges.append(edgeJson("held", 5, "zone-5", "10.9.7.1"));
    Json::Value config(Json::arrayValue);
    // With upload_statis_data on, the queued statistics report leads to a log request.
    config.append(configEntry("upload_statis_data", true));
    Json::Value scenario = standardScenario(config, edges);
    Json::Value silence(Json::objectValue);
    silence["silence"] = true;
    scenario[kLogPath] = replies({silence});
    scenario[kNetPath] = replies({silence});
    Json::Value applied(Json::objectValue);
    applied["ResultCode"] = 0;
    applied["Data"]["QueueFlag"] = "OnQueue";
    scenario[kApplyPath] = replies({jsonReply(applied)});
    web = std::make_unique<operatorweb::OperatorWeb>(scenario);
    echo.set("10.9.7.1", platform::EchoStatus::Replied, 9);
    QueueServiceEnvironment env = environment(log);
    env.echo = echo.function();
    env.timings.pingPeriodMs = 100;
    // Far longer than any wait below: a call that waited for the request would show.
    env.http.receiveTimeoutMs = 60000;
    makeService(std::move(env));
    ASSERT_TRUE(service->Start(web->baseUrl(), "tenant-1"));
    ASSERT_TRUE(firstPassMerged(1));
    // The apply sets a user code, so the next pass sends a network report, which gets no answer.
    service->ApplyQueue("app", "user-h", 0, nullptr, 0);
    SessionStatisFacts s;
    s.userId = "queued";
    service->MakeStatisInfo(s);
    // The thread is now inside a request that is never answered.
    ASSERT_TRUE(web->nextToAny({kLogPath, kNetPath}));
    // The reads run on another thread, so if one blocks, wait_for reports it instead of hanging
    // the test.
    auto reads = std::async(std::launch::async, [&] {
        EdgeInfoInterface* list = nullptr;
        int count = 0;
        service->CopyEdgeList(&list, &count);
        std::free(list);
        int tried = -1;
        service->SelectNextEdge({}, tried);
        service->MakeStatisInfo(s);
        SessionDelayFacts d;
        service->MakeDelayInfo(d);
        return count + service->GetEdgeCount() + tried + static_cast<int>(service->delayQueueLength());
    });
    ASSERT_EQ(reads.wait_for(testsupport::waitBound()), std::future_status::ready);
    // The sum is count 1 + edge count 1 + the held edge's id 5 + one queued delay report.
    EXPECT_EQ(reads.get(), 1 + 1 + 5 + 1);
    // The stand-in goes first, so the hanging request ends with its connection.
    web.reset();
}

} // namespace
