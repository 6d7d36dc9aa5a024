// What the queue-service tests share: a service with short pauses pointed at the
// stand-in operator web service, its log and the queue callbacks it made.
#pragma once
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "operator_web.h"
#include "queue_service.h"
#include "support/time_bounds.h"

namespace servicetest {

// Lines the service logged.
class LogRecord {
public:
    nimbo::sdk::LogSink sink();
    int count(const std::string& text) const;
    bool contains(const std::string& part) const;
    std::vector<std::string> lines() const;

private:
    mutable std::mutex lock_;
    std::vector<std::pair<int, std::string>> lines_;
};

// The queue callback (a plain function, as the host gives it) records here.
struct QueueCall {
    int code;
    std::optional<std::string> text;
};
void recordQueueCall(int code, const char* text);
std::vector<QueueCall> queueCalls();
void resetQueueCalls();

struct Machine {
    std::string termType = "0x22011002";
    std::string tenantId = "tenant-1";
};

nimbo::sdk::QueueServiceEnvironment environment(LogRecord& log, const std::string& caFile = "");

// An edge of an edge-list reply.
Json::Value edgeJson(const std::string& name, int id, const std::string& zone, const std::string& pingAddr);

// Addresses of all four services at the stand-in itself, the given configuration
// entries, and an edge list.
Json::Value serviceAddressesReply(bool withGds = true);
Json::Value configReply(const Json::Value& entries);
Json::Value edgeListReply(const Json::Value& edges);
Json::Value standardScenario(const Json::Value& configEntries, const Json::Value& edges);
Json::Value configEntry(const std::string& name, const Json::Value& value);

constexpr const char* kAddressPath = "/configservice/v1/openapi/serviceAddrs";
constexpr const char* kConfigPath = "/configservice/v1/openapi/loadSDKConfig";
constexpr const char* kEdgePath = "/NimboOpenPlatform/RunTimeAPI/GetEdgeList";
constexpr const char* kNetPath = "/queueservice/v1/openapi/setTermNetAbility";
constexpr const char* kApplyPath = "/queueservice/v1/queue/apply";
constexpr const char* kQueryPath = "/queueservice/v1/queue/query";
constexpr const char* kCancelPath = "/queueservice/v1/queue/cancel";
constexpr const char* kLogPath = "/logService/v1/log";

constexpr uint32_t kTestPauseMs = 400;

class ServiceTest : public testing::Test {
protected:
    void SetUp() override {
        for (const char* v : {"http_proxy", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"})
            unsetenv(v);
        resetQueueCalls();
    }
    void TearDown() override {
        if (service)
            service->Stop();
    }
    // A service on the stand-in with the given scenario, started and armed.
    nimbo::sdk::CNimboQueueService& startService(const Json::Value& scenario, bool tls = false);
    nimbo::sdk::CNimboQueueService& makeService(nimbo::sdk::QueueServiceEnvironment env);
    bool waitState(int state) {
        return testsupport::waitUntil([&] { return service->state() == state; });
    }

    LogRecord log;
    std::unique_ptr<operatorweb::OperatorWeb> web;
    std::unique_ptr<nimbo::sdk::CNimboQueueService> service;
};

} // namespace servicetest
