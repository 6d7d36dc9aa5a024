// The host's place in the operator's queue: apply, query and cancel, each on the
// calling host thread, answered through the queue callback before it returns.
#include "queue_service.h"

#include "json_codec.h"
#include "play_url_param.h"
#include "service_text.h"

namespace nimbo::sdk {

namespace {

constexpr const char* kApplyPath = "/queueservice/v1/queue/apply";
constexpr const char* kQueryPath = "/queueservice/v1/queue/query";
constexpr const char* kCancelPath = "/queueservice/v1/queue/cancel";

// These are written as ResultCode into the answers queueRequest builds itself. kNotReadyCode is
// used when the service cannot take requests yet, and kNotMadeCode when the HTTP request could not
// be made.
constexpr uint32_t kNotReadyCode = 20027003;
constexpr uint32_t kNotMadeCode = 20027004;

struct OpText {
    const char* name;      // kept for the statistics report
    const char* enter;     // log line on entry
    int failed, succeeded; // callback codes
};

// The table is indexed by the QueueOp value (Apply 0, Query 1, Cancel 2), so its rows must stay in
// the enum's order.
const OpText& opText(int op) {
    static const OpText kOps[3] = {
        {"queueapply", "ApplyQueue enter =%d,GetLength=%d\n", kQueueApplyFailed, kQueueApplyOk},
        {"queuequery", "QueryQueue enter =%d,GetLength=%d\n", kQueueQueryFailed, kQueueQueryOk},
        {"queuecancel", "CancelQueue enter =%d,GetLength=%d\n", kQueueCancelFailed, kQueueCancelOk},
    };
    return kOps[op];
}

} // namespace

// The lock is needed because ApplyQueue, called on another host thread, may be writing the user
// code.
std::string CNimboQueueService::userCode() const {
    std::lock_guard lock(queueLock_);
    return userCode_;
}

void CNimboQueueService::ApplyQueue(const std::string& appId, const std::string& userCode, int userLevel,
                                    const PlayURLParam* ext, int count) {
    {
        // The user code is stored before the request is made, so Query and Cancel send it even
        // when the apply fails.
        std::lock_guard lock(queueLock_);
        userCode_ = userCode;
        appId_ = appId;
    }
    Json::Value body(Json::objectValue);
    body["AppID"] = appId;
    // ExtInfo goes out as JSON null when ext is null or count is zero or less. Otherwise it is an
    // object of the fields' texts, where a repeated key keeps its last value.
    Json::Value extInfo; // null without extension values
    for (int i = 0; ext && i < count; ++i)
        extInfo[std::string(fieldText(ext[i].key))] = std::string(fieldText(ext[i].value));
    body["ExtInfo"] = extInfo;
    body["TenantId"] = machine().tenantId;
    body["TermTypeID"] = Json::UInt(TermTypeNumber(machine().termType));
    body["UserCode"] = userCode;
    body["UserLevel"] = userLevel;
    queueRequest(QueueOp::Apply, kApplyPath, body, "");
}

void CNimboQueueService::QueryQueue(const std::string& queueCode) {
    Json::Value body(Json::objectValue);
    body["QueueCode"] = queueCode;
    // This is the user code of the last ApplyQueue, and it is empty when there was none.
    body["UserCode"] = userCode();
    queueRequest(QueueOp::Query, kQueryPath, body, queueCode);
}

void CNimboQueueService::CancelQueue(const std::string& queueCode) {
    Json::Value body(Json::objectValue);
    body["QueueCode"] = queueCode;
    body["UserCode"] = userCode();
    queueRequest(QueueOp::Cancel, kCancelPath, body, queueCode);
}

void CNimboQueueService::queueRequest(QueueOp op, const std::string& path, const Json::Value& body,
                                      const std::string& queueCode) {
    const OpText& t = opText(static_cast<int>(op));
    std::string base = serviceUrl("queueservice");
    log(kInfo, Format(t.enter, state_.load(), static_cast<int>(base.size())));
    // A state up to kServiceSdkConfig means the configuration is not loaded yet. An empty base
    // means the address reply named no queue service. In either case the callback is answered at
    // once and nothing is sent.
    if (state_.load() <= kServiceSdkConfig || base.empty()) {
        Json::Value answer(Json::objectValue);
        answer["Description"] = "SDK未初始化";
        answer["ResultCode"] = Json::UInt(kNotReadyCode);
        callQueueCallback(kQueueApplyFailed, WriteStyledJson(answer));
        return;
    }
    std::string url = base + path;
    std::string data = WriteStyledJson(body);
    std::string text;
    uint8_t made = CPing(env_.http, env_.log).ExecuteRequest(url, data, text);
    if (made != kRequestDone) {
        // The answer starts from the request body, so the host gets back its own QueueCode and
        // UserCode beside the code and description.
        Json::Value answer = body;
        answer["ResultCode"] = Json::UInt(kNotMadeCode);
        answer["Description"] = "云游戏开小差，请稍后重试";
        callQueueCallback(kQueueApplyFailed, WriteStyledJson(answer));
        return;
    }
    if (op == QueueOp::Apply)
        log(kDebug, "ApplyQueue: url = " + url + ", data = " + WriteJsonForLog(body) + ", content = " + text);
    else
        log(kDebug, std::string(op == QueueOp::Query ? "QueryQueue" : "CancelQueue") + ": usercode = " + userCode() +
                        ", QueueCode = " + queueCode + ", result = " + text);
    Json::Value reply;
    if (!ParseJsonObject(text, reply)) {
        // The host polls for an answer: a reply it cannot read is a failure it
        // hears about, never silence.
        log(kWarn, std::string(t.name) + ": the reply is not JSON");
        callQueueCallback(t.failed, "");
        return;
    }
    QueueReply r = ReadQueueReply(reply, op != QueueOp::Cancel);
    bool report;
    {
        std::lock_guard lock(queueLock_);
        // These are stored for MakeStatisInfo(), which reports the last queue request.
        lastResultCode_ = r.resultCode;
        lastResultText_ = r.description;
        lastOperation_ = t.name;
        lastZoneCode_ = r.zoneCode;
        lastEdgeCode_ = r.edgeCode;
        // A cancel always makes a statistics text. An apply or query makes one only when the queue
        // flag is not "OnQueue", so polling while still queued adds none.
        report = op == QueueOp::Cancel || r.queueFlag != "OnQueue";
    }
    if (statisOn_ && report)
        MakeStatisInfo();
    // The host gets the reply text as received, not the parsed object. The reply's success flag
    // picks between the op's two codes.
    callQueueCallback(r.success ? t.succeeded : t.failed, text);
}

} // namespace nimbo::sdk
