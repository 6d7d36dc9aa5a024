/*
 * Collects what the queue service under test leaves behind and builds what it needs to start. The
 * log sink and the queue callback write into records that have their own mutexes, because the
 * service's thread writes while the test reads. The queue calls sit in one file-level list that
 * every fixture shares. `environment` sets short timings and a fixed machine description. The
 * reply builders produce the JSON bodies the web scenario serves for addresses, configuration,
 * edge list, net ability and log.
 */
#include "service_fixture.h"

using namespace nimbo::sdk;

namespace servicetest {

namespace {
// The host callback is a plain function pointer with no context, so the calls can only go to
// file-level state. `resetQueueCalls` empties it in each SetUp.
std::mutex callLock;
std::vector<QueueCall> calls;
} // namespace

LogSink LogRecord::sink() {
    // The sink captures `this`. `ServiceTest` declares `log` before `service`, so the service is
    // destroyed first and never writes into a destroyed record.
    return [this](int level, const std::string& text) {
        std::lock_guard g(lock_);
        lines_.emplace_back(level, text);
    };
}

// Only whole-line matches count. The thread tests count attempts and pauses by their exact log
// texts.
int LogRecord::count(const std::string& text) const {
    std::lock_guard g(lock_);
    int n = 0;
    for (const auto& l : lines_)
        n += l.second == text;
    return n;
}

bool LogRecord::contains(const std::string& part) const {
    std::lock_guard g(lock_);
    for (const auto& l : lines_)
        if (l.second.find(part) != std::string::npos)
            return true;
    return false;
}

// Returns a copy of the texts without their levels, so the caller can read it without holding the
// lock.
std::vector<std::string> LogRecord::lines() const {
    std::lock_guard g(lock_);
    std::vector<std::string> out;
    for (const auto& l : lines_)
        out.push_back(l.second);
    return out;
}

void recordQueueCall(int code, const char* text) {
    std::lock_guard g(callLock);
    // A null text is kept as nullopt, so it stays distinct from an empty string.
    calls.push_back({code, text ? std::optional<std::string>(text) : std::nullopt});
}

std::vector<QueueCall> queueCalls() {
    std::lock_guard g(callLock);
    // Returns a copy so that assertions run outside the lock while the service thread may still be
    // appending.
    return calls;
}

void resetQueueCalls() {
    std::lock_guard g(callLock);
    calls.clear();
}

QueueServiceEnvironment environment(LogRecord& log, const std::string& caFile) {
    QueueServiceEnvironment env;
    env.log = log.sink();
    env.http.extraCaFile = caFile;
    env.http.connectTimeoutMs = 2000;
    // Tests that expect slow answers or silence pass a longer receive time-out instead of this 1.5
    // s.
    env.http.receiveTimeoutMs = 1500;
    // Tests measure the gap between retried requests against this pause, with 5% slack: 400 ms ×
    // 0.95 = 0.38 s.
    env.timings.failurePauseMs = kTestPauseMs;
    // With a ten-minute ping period, no ping runs within a test.
    env.timings.pingPeriodMs = 600000;
    env.timings.mergePollMs = 20;
    env.timings.ping.timeoutMs = 500;
    env.timings.ping.pauseAfterReplyMs = 0;
    env.machine = [] {
        ReportMachine m;
        m.termType = "0x22011002";
        m.tenantId = "tenant-1";
        m.currentMac = "02-00-00-00-00-01";
        m.osVersionText = "Linux test 1.0";
        m.adapterDescription = "GeForce GTX 1060";
        return m;
    };
    env.queueCallback = [] { return &recordQueueCall; };
    return env;
}

Json::Value edgeJson(const std::string& name, int id, const std::string& zone, const std::string& pingAddr) {
    Json::Value e(Json::objectValue);
    e["EdgeName"] = name;
    e["EdgeID"] = id;
    e["NimboZoneCode"] = zone;
    e["MultiNetPingAddr"] = pingAddr;
    return e;
}

Json::Value serviceAddressesReply(bool withGds) {
    Json::Value data(Json::arrayValue);
    auto add = [&](const char* name, const char* url) {
        Json::Value e(Json::objectValue);
        e["ServiceName"] = name;
        e["BaseUrl"] = url;
        e["Prototal"] = "http";
        e["NetType"] = "CT";
        data.append(e);
    };
    // The tests expect these three service URLs to come back equal to the web's base URL.
    add("SMAGENT", "$SELF");
    add("queueservice", "$SELF");
    add("LogService", "$SELF");
    // Leaving the GDS entry out makes a reply that the thread tests expect to be retried after the
    // pause.
    if (withGds)
        add("GDS", "http://127.0.0.1:8600/gds");
    Json::Value r(Json::objectValue);
    r["ResultCode"] = 0;
    r["Description"] = "ok";
    r["Data"] = data;
    return r;
}

Json::Value configEntry(const std::string& name, const Json::Value& value) {
    Json::Value e(Json::objectValue);
    e["configName"] = name;
    e["configDesc"] = "d";
    e["configValue"] = value;
    return e;
}

Json::Value configReply(const Json::Value& entries) {
    Json::Value r(Json::objectValue);
    r["ResultCode"] = 0;
    r["Description"] = "ok";
    r["Data"] = entries;
    return r;
}

Json::Value edgeListReply(const Json::Value& edges) {
    Json::Value r(Json::objectValue);
    r["ResultCode"] = 0;
    r["Description"] = "ok";
    r["Data"]["EdgeList"] = edges;
    return r;
}

Json::Value standardScenario(const Json::Value& configEntries, const Json::Value& edges) {
    using operatorweb::jsonReply;
    using operatorweb::replies;
    Json::Value s(Json::objectValue);
    s[kAddressPath] = replies({jsonReply(serviceAddressesReply())});
    s[kConfigPath] = replies({jsonReply(configReply(configEntries))});
    s[kEdgePath] = replies({jsonReply(edgeListReply(edges))});
    Json::Value ok(Json::objectValue);
    ok["ResultCode"] = 0;
    // Both result keys are zero, so the same body can answer the net-ability path and the log
    // path.
    ok["Code"] = 0;
    s[kNetPath] = replies({jsonReply(ok)});
    s[kLogPath] = replies({jsonReply(ok)});
    return s;
}

CNimboQueueService& ServiceTest::makeService(QueueServiceEnvironment env) {
    // Assigning the unique_ptr destroys any service made before it.
    service = std::make_unique<CNimboQueueService>(std::move(env));
    return *service;
}

CNimboQueueService& ServiceTest::startService(const Json::Value& scenario, bool tls) {
    web = std::make_unique<operatorweb::OperatorWeb>(scenario, tls);
    // With TLS, the service trusts the web's CA file. EXPECT rather than ASSERT lets the caller
    // get the service even when Start fails.
    makeService(environment(log, tls ? web->caFile() : ""));
    EXPECT_TRUE(service->Start(web->baseUrl(), "tenant-1"));
    return *service;
}

} // namespace servicetest
