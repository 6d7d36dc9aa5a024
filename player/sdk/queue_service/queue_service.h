#pragma once
// CNimboQueueService: the player's client of the operator's web services. Its
// thread learns the services' addresses, loads the SDK configuration, fetches the
// edge list and pings the edges every two minutes on three ping threads; the same
// object carries the host's queue requests and queues and sends the delay and
// statistics reports. One lives for the whole load of the library.
#include "NimboPlayerSDK.h"
#include "json_codec.h"
#include "json_request.h"
#include "ping.h"
#include "report_texts.h"
#include "service_log.h"
#include "service_replies.h"
#include "start_url.h"

#include <json/json.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <list>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace nimbo::sdk {

// Pauses and intervals. Tests shorten them; the player keeps the defaults.
struct QueueServiceTimings {
    uint32_t failurePauseMs = 5000; // after every failed pass, and after a statistics run that left texts
    uint32_t pingPeriodMs = 120000; // from the start of one ping pass to the next
    uint32_t mergePollMs = 1000;    // how often a waiting thread looks for a finished pass
    PingTiming ping;                // each edge target's wait and the spacing after a reply
};

enum QueueServiceState : int {
    kServiceIdle = 0,
    kServiceAddresses = 1,
    kServiceSdkConfig = 2,
    kServiceEdgeList = 3,
    kServiceWaiting = 4,
    kServicePingPass = 5,
};

// Queue callback codes.
enum QueueCallbackCode : int {
    kQueueConfigLoaded = 0,
    kQueueApplyFailed = 1, // also: not ready, or the request could not be made
    kQueueApplyOk = 2,
    kQueueQueryFailed = 3,
    kQueueQueryOk = 4,
    kQueueCancelFailed = 5,
    kQueueCancelOk = 6,
};

// Everything the service needs from the library; each member may be left empty.
struct QueueServiceEnvironment {
    LogSink log;
    HttpRequestSettings http;
    QueueServiceTimings timings;
    EchoFunction echo = platform::icmpEcho;
    // The machine and the SDK's set-up, read at each report and request.
    std::function<ReportMachine()> machine;
    // The user id of the current session; empty when none.
    std::function<std::string()> sessionUserId;
    std::function<NimboQueueCallback()> queueCallback;
    // The porting layer's adapter refresh flag, and the refresh itself.
    std::function<bool()> adapterRefreshPending;
    std::function<void()> updateCurrentAdapter;
};

class CNimboQueueService : public SessionReportSink {
public:
    explicit CNimboQueueService(QueueServiceEnvironment environment = {});
    ~CNimboQueueService() override;
    CNimboQueueService(const CNimboQueueService&) = delete;
    CNimboQueueService& operator=(const CNimboQueueService&) = delete;

    // Replaces the environment; only before Start.
    void setEnvironment(QueueServiceEnvironment environment) { env_ = std::move(environment); }

    // Arms the thread with the service base URL and tenant and starts it; only from
    // the idle state, so a second call starts nothing. False when nothing was started.
    bool Start(const std::string& serviceBaseUrl, const std::string& tenant);
    // Ends the thread and any ping pass, waiting for them.
    void Stop();

    int state() const { return state_.load(); }

    // Base URLs of the services, empty until known.
    std::string serviceUrl(const std::string& name) const;
    // The access server of the service configuration ("gds"), as host:port.
    std::string defaultGdsAddress() const;
    std::string networkType() const;

    // The SDK configuration (written by the service thread).
    bool statisReportsOn() const override { return statisOn_.load(); }
    bool delayReportsOn() const override { return delayOn_.load(); }
    uint32_t delayIntervalSec() const override { return delayIntervalSec_.load(); }
    std::vector<BitrateConfig> qualityTable() const;

    // Edge list.
    int GetEdgeCount() const;
    // The first edge of the list not in `tried` (each tried entry excuses one edge);
    // its zone code, empty when none is left (then `edgeId` is not written).
    std::string SelectNextEdge(const std::vector<TriedEdge>& tried, int& edgeId) const;
    // A copy for the host, allocated with malloc (the host frees it); null when empty.
    void CopyEdgeList(EdgeInfoInterface** list, int* count) const;
    std::vector<EdgeInfoInterface> edges() const;

    // Queue requests, on the caller's thread; the outcome reaches the queue callback.
    void ApplyQueue(const std::string& appId, const std::string& userCode, int userLevel, const PlayURLParam* ext,
                    int count);
    void QueryQueue(const std::string& queueCode);
    void CancelQueue(const std::string& queueCode);
    std::string userCode() const;

    // Reports.
    void MakeStatisInfo(const SessionStatisFacts& session) override;
    void MakeStatisInfo(); // of the last queue request
    void MakeDelayInfo(const SessionDelayFacts& session) override;
    void SendDelayInfo() override;
    // The session's sends: made on the service's delay sender thread, so that a log
    // service that does not answer holds neither the session's loop nor its stop. A
    // clear asked for while a send is asked for or under way removes the texts it
    // covers once that send is done, so the texts of an ending attempt still go out.
    void PostDelayInfo() override;
    void ClearDelayQueue() override;
    void SendStatisInfo();
    size_t delayQueueLength() const;
    size_t statisQueueLength() const;

    // The service thread's name (at most 15 characters, as the system keeps it).
    static constexpr const char* kThreadName = "nimbo_queue";
    static constexpr size_t kDelayQueueLimit = 200;
    static constexpr size_t kStatisQueueLimit = 100;

private:
    struct PingContext {
        std::atomic<bool> isDataValid{false};
        std::vector<EdgeInfoInterface> edges;
        std::thread thread;
    };

    void run();
    void pass(uint32_t& periodStart);
    // Sleeps unless stopped first; false when stopping.
    bool pause(uint32_t ms);
    bool stopping() const;
    void log(int level, const std::string& text) const { logTo(env_.log, level, text); }
    ReportMachine machine() const;
    JsonPostStatus post(const std::string& url, const Json::Value& body, Json::Value& reply, std::string& text) const;
    void delaySender();
    void stopDelaySender();
    // Posts the oldest queued delay texts of one user, up to text number `upTo`; true
    // when they were taken and texts up to `upTo` are left for another request.
    bool SendDelayRun(uint64_t upTo);

    void GetServiceAddress();
    void GetSDKConfig();
    void GetEdgeList();
    void PingEachEdge();
    // Merges a finished pass into the edge list; true when it did.
    bool CheckPingResult();
    void SetTerminalNet(const std::vector<EdgeInfoInterface>& edges);
    void pingThread(int index, uint16_t firstIdentifier, const char* resultText);
    int pingEdge(const EdgeInfoInterface& edge, uint16_t& identifier) const;
    void joinPingThreads();

    enum class QueueOp { Apply, Query, Cancel };
    void queueRequest(QueueOp op, const std::string& url, const Json::Value& body, const std::string& queueCode);
    void callQueueCallback(int code, const std::string& text) const;

    QueueServiceEnvironment env_;

    std::atomic<int> state_{kServiceIdle};
    std::thread thread_;
    mutable std::mutex stopLock_;
    std::condition_variable stopSignal_;
    bool stop_ = false;

    // Written by the service thread, read by others.
    mutable std::mutex urlLock_;
    std::string baseUrl_;
    std::string tenant_;
    std::string smagentUrl_, queueserviceUrl_, logserviceUrl_, gdsUrl_;
    std::string netType_;
    std::vector<BitrateConfig> quality_;
    std::atomic<bool> statisOn_{false}, delayOn_{false};
    std::atomic<uint32_t> delayIntervalSec_{0};

    // The edge list and the ping pass. No HTTP request is made under this lock.
    mutable std::mutex edgeLock_;
    std::vector<EdgeInfoInterface> edges_;
    PingContext contexts_[3];
    bool passRunning_ = false;

    // What the last queue request kept.
    mutable std::mutex queueLock_;
    std::string lastOperation_;
    std::string userCode_;
    std::string appId_;
    std::string lastZoneCode_;
    int32_t lastEdgeCode_ = -1;
    uint32_t lastResultCode_ = 0;
    std::string lastResultText_;

    // Report queues.
    mutable std::mutex delayLock_;
    // Each text with its number in the order made, so that a send removes exactly the
    // texts it carried, whatever was dropped for room or added meanwhile, and with the
    // user id of the session that made it: a send may come after that session has
    // ended, or while another user's plays.
    struct QueuedDelayText {
        uint64_t number;
        std::string text;
        std::string userId;
    };
    std::deque<QueuedDelayText> delayQueue_;
    uint64_t delayTextsMade_ = 0;
    // The delay sender, under delayLock_: sends asked for and the last one begun (a
    // send covers every ask before it began), whether one is under way, and a clear
    // waiting for the send of its ask (it removes the texts up to its number).
    std::condition_variable delaySendSignal_;
    uint64_t delaySendsAsked_ = 0;
    uint64_t delaySendsBegun_ = 0;
    bool delaySending_ = false;
    bool delayClearPending_ = false;
    uint64_t delayClearUpTo_ = 0;
    uint64_t delayClearAfterAsk_ = 0;
    bool delaySenderStop_ = false;
    std::thread delaySenderThread_;
    // Set by Stop: requests under way end at once.
    std::atomic<bool> cancelRequests_{false};
    mutable std::mutex statisLock_;
    // Each text with the user it is sent under, taken when it is made: it goes out
    // later, when its session may have ended and another user's may be playing.
    struct QueuedStatisText {
        std::string text;
        std::string userId;
        bool operator==(const QueuedStatisText&) const = default;
    };
    std::deque<QueuedStatisText> statisQueue_;
    // One statistics run at a time (the thread's, or a test's).
    std::mutex statisSendLock_;
};

// The host:port of a base URL ("http://10.0.0.1:8000/x" gives "10.0.0.1:8000").
std::string HostPortOf(const std::string& baseUrl);

} // namespace nimbo::sdk
