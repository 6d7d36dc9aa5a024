// Delay and statistics reports: made by the session and the queue requests, kept
// in two bounded queues, and posted to the log service.
#include "queue_service.h"

#include "json_codec.h"
#include "service_text.h"

#include <string_view>

namespace nimbo::sdk {

namespace {

constexpr const char* kLogPath = "/logService/v1/log";

Json::Value envelope(const std::string& content, const char* type, const std::string& userId) {
    Json::Value v(Json::objectValue);
    v["content"] = content;
    v["level"] = "info";
    v["moduleName"] = "pcsdk";
    v["type"] = type;
    v["userID"] = userId.empty() ? "NULL" : userId;
    return v;
}

template <typename Queue, typename Text>
void pushBounded(Queue& queue, Text text, size_t limit) {
    queue.push_back(std::move(text));
    while (queue.size() > limit)
        queue.pop_front();
}

} // namespace

void CNimboQueueService::MakeStatisInfo(const SessionStatisFacts& session) {
    std::string text = SessionStatisText(session, machine(), ReportTimeText());
    log(kTrace, "MakeStatisInfo: log = " + text);
    // A session without a user id goes out under the last queue application's user.
    std::string user = session.userId.empty() ? userCode() : session.userId;
    std::lock_guard lock(statisLock_);
    pushBounded(statisQueue_, QueuedStatisText{std::move(text), std::move(user)}, kStatisQueueLimit);
}

void CNimboQueueService::MakeStatisInfo() {
    QueueStatisFacts q;
    {
        std::lock_guard lock(queueLock_);
        q = {lastOperation_, userCode_, appId_, lastZoneCode_, lastEdgeCode_, lastResultCode_, lastResultText_};
    }
    std::string text = QueueStatisText(q, machine(), ReportTimeText());
    log(kTrace, "MakeStatisInfo: log = " + text);
    // Named as the texts of the moment are: the playing session's user, else the
    // queue application's.
    std::string user = env_.sessionUserId ? env_.sessionUserId() : std::string();
    if (user.empty())
        user = q.userCode;
    std::lock_guard lock(statisLock_);
    pushBounded(statisQueue_, QueuedStatisText{std::move(text), std::move(user)}, kStatisQueueLimit);
}

void CNimboQueueService::MakeDelayInfo(const SessionDelayFacts& session) {
    std::string text = DelayText(session, machine(), ReportTimeText());
    std::lock_guard lock(delayLock_);
    pushBounded(delayQueue_, QueuedDelayText{++delayTextsMade_, text, session.userId}, kDelayQueueLimit);
    log(kTrace, Format("MakeDelayInfo: log = %s,count =%d", text.c_str(), static_cast<int>(delayQueue_.size())));
}

void CNimboQueueService::SendDelayInfo() {
    uint64_t upTo = 0;
    {
        std::lock_guard lock(delayLock_);
        if (delayQueue_.empty())
            return;
        upTo = delayQueue_.back().number;
    }
    // One request carries one user's texts: the envelope names a single user.
    while (SendDelayRun(upTo)) {
    }
}

bool CNimboQueueService::SendDelayRun(uint64_t upTo) {
    std::string content;
    std::string user;
    uint64_t lastSent = 0;
    {
        std::lock_guard lock(delayLock_);
        if (delayQueue_.empty() || delayQueue_.front().number > upTo)
            return false;
        user = delayQueue_.front().userId;
        for (const QueuedDelayText& queued : delayQueue_) {
            if (queued.number > upTo || queued.userId != user)
                break;
            content += (lastSent ? ";" : "") + queued.text;
            lastSent = queued.number;
        }
    }
    std::string url = serviceUrl("logservice") + kLogPath;
    Json::Value body = envelope(content, "delay", user), reply;
    std::string text;
    JsonPostStatus status = post(url, body, reply, text);
    bool taken = false;
    if (status == JsonPostStatus::Ok) {
        // Without "Code" the reply counts as success, as the log service has always
        // been read; a "Code" of another kind or value keeps the texts.
        static constexpr std::string_view kCode = "Code";
        const Json::Value* code = reply.find(kCode.data(), kCode.data() + kCode.size());
        if (!code || IsSuccessReply(reply, "Code")) {
            taken = true;
            std::lock_guard lock(delayLock_);
            // Exactly the texts sent go: those queued meanwhile stay, also when texts
            // sent were dropped for room in the meantime (or cleared).
            while (!delayQueue_.empty() && delayQueue_.front().number <= lastSent)
                delayQueue_.pop_front();
        }
    } else if (status == JsonPostStatus::BadReply) {
        log(kTrace, "reader.parse error");
    }
    log(kTrace, "SendDelayInfo: url = " + url + ", data = " + WriteJsonForLog(body) + ", result = " + text);
    return taken && lastSent < upTo;
}

void CNimboQueueService::ClearDelayQueue() {
    std::lock_guard lock(delayLock_);
    if (delaySending_ || delaySendsBegun_ < delaySendsAsked_) {
        delayClearPending_ = true;
        delayClearUpTo_ = delayTextsMade_;
        delayClearAfterAsk_ = delaySendsAsked_;
        return;
    }
    delayQueue_.clear();
}

void CNimboQueueService::PostDelayInfo() {
    std::lock_guard lock(delayLock_);
    if (delaySenderStop_)
        return; // the texts stay queued
    // Without the sender (the service never started) the texts stay queued.
    ++delaySendsAsked_;
    delaySendSignal_.notify_all();
}

void CNimboQueueService::delaySender() {
    std::unique_lock lock(delayLock_);
    for (;;) {
        delaySendSignal_.wait(lock, [this] { return delaySenderStop_ || delaySendsBegun_ < delaySendsAsked_; });
        if (delaySenderStop_)
            return;
        const uint64_t covers = delaySendsAsked_;
        delaySendsBegun_ = covers;
        delaySending_ = true;
        lock.unlock();
        try {
            SendDelayInfo();
        } catch (const std::exception& e) {
            log(kError, std::string("SendDelayInfo: ") + e.what());
        }
        lock.lock();
        delaySending_ = false;
        if (delayClearPending_ && covers >= delayClearAfterAsk_) {
            while (!delayQueue_.empty() && delayQueue_.front().number <= delayClearUpTo_)
                delayQueue_.pop_front();
            delayClearPending_ = false;
        }
    }
}

void CNimboQueueService::stopDelaySender() {
    {
        std::lock_guard lock(delayLock_);
        delaySenderStop_ = true;
    }
    delaySendSignal_.notify_all();
    if (delaySenderThread_.joinable())
        delaySenderThread_.join();
}

void CNimboQueueService::SendStatisInfo() {
    // The queue's lock is never held across a request: reports are made on host
    // and session threads, which must not wait for the log service.
    std::lock_guard run(statisSendLock_);
    std::string url = serviceUrl("logservice") + kLogPath;
    for (;;) {
        QueuedStatisText front;
        {
            std::lock_guard lock(statisLock_);
            if (statisQueue_.empty())
                break;
            front = statisQueue_.front();
        }
        Json::Value body = envelope(front.text, "statis", front.userId);
        std::string text;
        if (CPing(env_.http, env_.log, &cancelRequests_).ExecuteRequest(url, WriteStyledJson(body), text) !=
            kRequestDone)
            break;
        log(kTrace, "SendStatisInfo: url = " + url + ", data = " + WriteJsonForLog(body) + ", result = " + text);
        if (text.empty())
            break; // kept for the next run
        std::lock_guard lock(statisLock_);
        // Sent: removed, unless it was already dropped for room meanwhile.
        if (!statisQueue_.empty() && statisQueue_.front() == front)
            statisQueue_.pop_front();
    }
    if (statisQueueLength() > 0)
        pause(env_.timings.failurePauseMs);
}

size_t CNimboQueueService::delayQueueLength() const {
    std::lock_guard lock(delayLock_);
    return delayQueue_.size();
}

size_t CNimboQueueService::statisQueueLength() const {
    std::lock_guard lock(statisLock_);
    return statisQueue_.size();
}

} // namespace nimbo::sdk
