// The service thread, its states and pauses, and its first two requests: the
// services' addresses and the SDK configuration.
#include "queue_service.h"

#include "json_codec.h"
#include "platform/clock.h"
#include "service_text.h"

#include <pthread.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>

namespace nimbo::sdk {

namespace {

constexpr const char* kServiceAddressPath = "/configservice/v1/openapi/serviceAddrs";
constexpr const char* kSdkConfigPath = "/configservice/v1/openapi/loadSDKConfig";

// Each character is passed through unsigned char, since std::tolower on a negative char value is
// undefined.
std::string lower(std::string s) {
    for (char& c : s)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// now > base + ms, on ticks that wrap.
bool passed(uint32_t now, uint32_t base, uint32_t ms) { return static_cast<int32_t>(now - (base + ms)) > 0; }

} // namespace

std::string HostPortOf(const std::string& baseUrl) {
    std::string s = baseUrl;
    size_t scheme = s.find("://");
    if (scheme != std::string::npos)
        s = s.substr(scheme + 3);
    size_t path = s.find_first_of("/?#");
    if (path != std::string::npos)
        s = s.substr(0, path);
    return s;
}

CNimboQueueService::CNimboQueueService(QueueServiceEnvironment environment) : env_(std::move(environment)) {}

CNimboQueueService::~CNimboQueueService() { Stop(); }

bool CNimboQueueService::Start(const std::string& serviceBaseUrl, const std::string& tenant) {
    int idle = kServiceIdle;
    // The exchange from idle lets only one caller arm the service. An empty URL is refused before
    // the state changes.
    if (serviceBaseUrl.empty() || !state_.compare_exchange_strong(idle, kServiceAddresses))
        return false;
    {
        std::lock_guard lock(urlLock_);
        baseUrl_ = serviceBaseUrl;
        tenant_ = tenant;
    }
    // Stop sets these flags. They are cleared before any thread starts, so a Start after a Stop
    // does not see the old stop.
    cancelRequests_ = false;
    {
        std::lock_guard lock(delayLock_);
        delaySenderStop_ = false;
    }
    {
        std::lock_guard lock(stopLock_);
        stop_ = false;
    }
    try {
        // A delay sender that is still joinable is kept, because assigning a new thread to a
        // joinable std::thread would call std::terminate.
        if (!delaySenderThread_.joinable())
            delaySenderThread_ = std::thread([this] { delaySender(); });
        thread_ = std::thread([this] { run(); });
    } catch (const std::system_error& e) {
        log(kError, std::string("queue service thread: ") + e.what());
        state_ = kServiceIdle;
        return false;
    }
    log(kInfo, "GetServiceAddress leave");
    return true;
}

void CNimboQueueService::Stop() {
    {
        std::lock_guard lock(stopLock_);
        // stop_ is set under the lock before the notify. A pause that is about to wait then sees
        // it, and one already waiting wakes at once.
        stop_ = true;
    }
    stopSignal_.notify_all();
    // This ends HTTP requests under way, so the join below need not wait out a request's timeout.
    cancelRequests_ = true;
    stopDelaySender();
    if (thread_.joinable())
        thread_.join();
    joinPingThreads();
}

bool CNimboQueueService::stopping() const {
    std::lock_guard lock(stopLock_);
    return stop_;
}

bool CNimboQueueService::pause(uint32_t ms) {
    std::unique_lock lock(stopLock_);
    // The predicate covers a stop set before the wait and any spurious wakeups. The return value
    // tells the caller whether to go on.
    stopSignal_.wait_for(lock, std::chrono::milliseconds(ms), [this] { return stop_; });
    return !stop_;
}

ReportMachine CNimboQueueService::machine() const { return env_.machine ? env_.machine() : ReportMachine{}; }

JsonPostStatus CNimboQueueService::post(const std::string& url, const Json::Value& body, Json::Value& reply,
                                        std::string& text) const {
    // Every post is built with cancelRequests_, which is how Stop reaches a request under way.
    return PostJson(CPing(env_.http, env_.log, &cancelRequests_), url, body, reply, &text);
}

std::string CNimboQueueService::serviceUrl(const std::string& name) const {
    std::lock_guard lock(urlLock_);
    // Names must be the lower-case ones GetServiceAddress stores. Any other name, or another case,
    // gives an empty string.
    if (name == "smagent")
        return smagentUrl_;
    if (name == "queueservice")
        return queueserviceUrl_;
    if (name == "logservice")
        return logserviceUrl_;
    if (name == "gds")
        return gdsUrl_;
    return {};
}

std::string CNimboQueueService::defaultGdsAddress() const { return HostPortOf(serviceUrl("gds")); }

std::string CNimboQueueService::networkType() const {
    std::lock_guard lock(urlLock_);
    return netType_;
}

std::vector<BitrateConfig> CNimboQueueService::qualityTable() const {
    std::lock_guard lock(urlLock_);
    return quality_;
}

void CNimboQueueService::run() {
    // Nothing the service does is urgent: its thread gives way to every other one at
    // the lowest nice value, and is never raised again. Not the idle scheduling class:
    // on a busy machine that gets so little time that the service's requests lag by
    // seconds. The name shows it among the library's threads.
    setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), 19);
    pthread_setname_np(pthread_self(), kThreadName);
    // The ping period is counted from here. From the waiting state, a ping pass is due only once
    // pingPeriodMs has passed since the thread started, and later since the last pass returned.
    uint32_t periodStart = platform::tick32();
    while (!stopping()) {
        // Nothing a service answers may end the thread: a pass that throws is
        // logged and repeated after the pause.
        try {
            pass(periodStart);
        } catch (const std::exception& e) {
            log(kError, std::string("queue service pass failed: ") + e.what());
            // The pause keeps a pass that throws again and again from spinning. It ends early on a
            // stop.
            pause(env_.timings.failurePauseMs);
        } catch (...) {
            log(kError, "queue service pass failed");
            pause(env_.timings.failurePauseMs);
        }
    }
    joinPingThreads();
}

void CNimboQueueService::pass(uint32_t& periodStart) {
    // Each pass does one step for the current state. GetServiceAddress and GetSDKConfig move the
    // state on only on success and otherwise pause, so the same step runs again on the next pass.
    switch (state_.load()) {
    case kServiceAddresses: GetServiceAddress(); break;
    case kServiceSdkConfig: GetSDKConfig(); break;
    case kServiceEdgeList: GetEdgeList(); break;
    case kServiceWaiting: {
        bool due;
        bool merged = false;
        std::vector<EdgeInfoInterface> report;
        {
            std::lock_guard lock(edgeLock_);
            // A pass still running is never started over: its contexts belong to its threads.
            due =
                !edges_.empty() && !passRunning_ && passed(platform::tick32(), periodStart, env_.timings.pingPeriodMs);
        }
        // The check uses a signed difference, so it holds across the tick wrap. With periodStart
        // 1000 and a period of 120000, a pass is due once the tick passes 121000.
        if (due) {
            state_ = kServicePingPass;
            break;
        }
        merged = CheckPingResult();
        // A merged pass is sent on as the terminal's network only once ApplyQueue has given a user
        // code.
        if (merged && !userCode().empty())
            SetTerminalNet(edges());
        pause(env_.timings.mergePollMs);
        break;
    }
    case kServicePingPass:
        PingEachEdge();
        // periodStart is reset after PingEachEdge returns, and the waiting state measures the next
        // period from here.
        periodStart = platform::tick32();
        state_ = kServiceWaiting;
        break;
    default:
        // Not armed: nothing to do but wait for a stop.
        pause(env_.timings.mergePollMs);
        break;
    }
    // This runs after every pass, whatever the state, so queued statistics texts go out even
    // before the services are known. The adapter refresh runs only when both functions are set and
    // a refresh is pending.
    if (statisOn_)
        SendStatisInfo();
    if (env_.adapterRefreshPending && env_.updateCurrentAdapter && env_.adapterRefreshPending())
        env_.updateCurrentAdapter();
}

void CNimboQueueService::GetServiceAddress() {
    std::string base, tenant;
    {
        std::lock_guard lock(urlLock_);
        netType_.clear();
        base = baseUrl_;
        tenant = tenant_;
    }
    std::string url = base + kServiceAddressPath;
    log(kDebug, "GetServiceAddress: url = " + url);
    Json::Value body(Json::objectValue), reply;
    body["EnvCode"] = tenant;
    log(kInfo, "TryServiceAddress enter");
    std::string text;
    JsonPostStatus status = post(url, body, reply, text);
    // A request that failed or timed out is retried after a pause. Any other status reaches the
    // check below.
    if (status == JsonPostStatus::RequestFailed || status == JsonPostStatus::TimedOut) {
        log(kInfo, "TryServiceAddress Sleep start");
        pause(env_.timings.failurePauseMs);
        log(kInfo, "TryServiceAddress Sleep end");
        return;
    }
    log(kDebug, "GetServiceAddress: url = " + url + ", data = " + WriteJsonForLog(body) + ", content = " + text);
    bool complete = false;
    if (status == JsonPostStatus::Ok && IsSuccessReply(reply)) {
        std::lock_guard lock(urlLock_);
        for (const ServiceAddressEntry& e : ReadServiceAddresses(reply)) {
            if (netType_.empty())
                netType_ = e.netType;
            log(kDebug, "GetServiceAddress: name = " + e.serviceName + ", url = " + e.baseUrl +
                            ", prototal = " + e.protocol + ", nettype = " + e.netType);
            // Names are matched in lower case. A later entry for the same service overwrites an
            // earlier one, and other names are skipped.
            std::string name = lower(e.serviceName);
            if (name == "smagent")
                smagentUrl_ = e.baseUrl;
            else if (name == "queueservice")
                queueserviceUrl_ = e.baseUrl;
            else if (name == "gds")
                gdsUrl_ = e.baseUrl;
            else if (name == "logservice")
                logserviceUrl_ = e.baseUrl;
        }
        // Only smagent and gds are required. A missing queue service leaves queue requests
        // answered as not ready.
        complete = !smagentUrl_.empty() && !gdsUrl_.empty();
    }
    if (complete) {
        state_ = kServiceSdkConfig;
    } else {
        // An answer without the two addresses is asked again, but not at once: a
        // service that keeps answering so would otherwise be asked without end.
        log(kInfo, "TryServiceAddress Sleep start");
        pause(env_.timings.failurePauseMs);
        log(kInfo, "TryServiceAddress Sleep end");
    }
    log(kInfo, "TryServiceAddress end");
}

void CNimboQueueService::GetSDKConfig() {
    log(kInfo, "GetSDKConfig enter");
    std::string base;
    {
        std::lock_guard lock(urlLock_);
        base = baseUrl_;
    }
    Json::Value body(Json::objectValue), reply;
    body["TermTypeID"] = Json::UInt(TermTypeNumber(machine().termType));
    std::string text;
    if (post(base + kSdkConfigPath, body, reply, text) != JsonPostStatus::Ok || !IsSuccessReply(reply)) {
        pause(env_.timings.failurePauseMs);
        return;
    }
    SdkConfig config;
    // The config starts from the current values, so whatever ReadSdkConfig does not overwrite
    // stays as it was.
    config.delayIntervalSec = delayIntervalSec_;
    config.delayReportsOn = delayOn_;
    config.statisReportsOn = statisOn_;
    ReadSdkConfig(reply, config);
    for (const std::string& name : config.ignored)
        log(kWarn, "GetSDKConfig: " + name + " has a value of another kind, ignored");
    delayIntervalSec_ = config.delayIntervalSec;
    delayOn_ = config.delayReportsOn;
    statisOn_ = config.statisReportsOn;
    {
        std::lock_guard lock(urlLock_);
        // The new rows are appended to the table already held rather than replacing it.
        quality_.insert(quality_.end(), config.quality.begin(), config.quality.end());
    }
    // The state is set before the callback. A host that applies at once on code 0 then finds the
    // state past kServiceSdkConfig and is not told the SDK is not ready.
    state_ = kServiceEdgeList;
    if (env_.queueCallback && env_.queueCallback()) {
        // The configuration reply itself is passed on, with ResultCode and Description
        // overwritten.
        reply["ResultCode"] = 0;
        reply["Description"] = "SDK初始化完毕";
        callQueueCallback(kQueueConfigLoaded, WriteStyledJson(reply));
    }
    log(kInfo, "GetSDKConfig end");
}

void CNimboQueueService::callQueueCallback(int code, const std::string& text) const {
    // The callback is looked up on every call, so one set or cleared later is used. When there is
    // none, the code is dropped.
    NimboQueueCallback cb = env_.queueCallback ? env_.queueCallback() : nullptr;
    if (!cb)
        return;
    // A reply that could not be read is reported without a text.
    std::string bounded = CutUtf8(text, 4095);
    // The text is bounded at 4095 by CutUtf8 before it is passed, and the pointer lives only for
    // this call.
    cb(code, bounded.empty() ? nullptr : bounded.c_str());
}

} // namespace nimbo::sdk
