// The edge list: fetched once it is asked for, pinged on three threads per pass,
// merged in order of round trip (failed edges last), reported to the queue
// service, and read by the host and by the session's edge choice.
#include "queue_service.h"

#include "json_codec.h"
#include "service_text.h"

#include <cstdlib>
#include <cstring>

namespace nimbo::sdk {

namespace {

constexpr const char* kEdgeListPath = "/NimboOpenPlatform/RunTimeAPI/GetEdgeList";
constexpr const char* kTerminalNetPath = "/queueservice/v1/openapi/setTermNetAbility";

std::string edgeLine(const char* head, const EdgeInfoInterface& e) {
    return Format("%s: name = %s, id = %d, code = %s, addr = %s, ping = %d", head, EdgeText(e.name).c_str(), e.edgeId,
                  EdgeText(e.zoneCode).c_str(), EdgeText(e.pingAddr).c_str(), e.ping);
}

// The one order of every edge list here: ascending round trip, equal round trips
// in the order they came, failed edges last. A failed edge goes to the end; any
// other before the first edge that is failed or slower.
void insertByPing(std::vector<EdgeInfoInterface>& list, const EdgeInfoInterface& e) {
    auto it = list.end();
    if (e.ping != kPingFailed) {
        it = list.begin();
        while (it != list.end() && it->ping != kPingFailed && it->ping <= e.ping)
            ++it;
    }
    list.insert(it, e);
}

// The ping targets of an edge: comma-separated, each optionally "label:address".
std::vector<std::string> pingTargets(const std::string& pingAddr) {
    std::vector<std::string> targets;
    size_t pos = 0;
    while (pos <= pingAddr.size()) {
        size_t comma = pingAddr.find(',', pos);
        if (comma == std::string::npos)
            comma = pingAddr.size();
        std::string t = pingAddr.substr(pos, comma - pos);
        size_t colon = t.find(':', 1);
        if (colon != std::string::npos)
            t = t.substr(colon + 1);
        if (!t.empty())
            targets.push_back(t);
        pos = comma + 1;
    }
    return targets;
}

// The address the network report names: the text after the first colon.
std::string serverAddr(const std::string& pingAddr) {
    size_t colon = pingAddr.find(':');
    return colon == std::string::npos ? pingAddr : pingAddr.substr(colon + 1);
}

} // namespace

void CNimboQueueService::GetEdgeList() {
    std::string base, tenant, netType;
    {
        std::lock_guard lock(urlLock_);
        base = baseUrl_;
        tenant = tenant_;
        netType = netType_;
    }
    std::string url = base + kEdgeListPath;
    log(kInfo, "GetEdgeList enter");
    Json::Value body(Json::objectValue), reply;
    body["NetType"] = netType;
    body["TenantID"] = tenant;
    std::string text;
    JsonPostStatus status = post(url, body, reply, text);
    if (status == JsonPostStatus::RequestFailed || status == JsonPostStatus::TimedOut) {
        pause(env_.timings.failurePauseMs);
        log(kInfo, "GetEdgeList end");
        return;
    }
    log(kDebug, "GetEdgeList: url = " + url + ", data = " + WriteJsonForLog(body) + ", content = " + text);
    // Only a reply that parsed with success replaces the list; anything else is
    // asked again after the pause, so one bad answer does not leave the process
    // without edges for good.
    if (status != JsonPostStatus::Ok || !IsSuccessReply(reply)) {
        log(kWarn, "GetEdgeList: the reply is not a successful edge list, asking again");
        pause(env_.timings.failurePauseMs);
        log(kInfo, "GetEdgeList end");
        return;
    }
    std::vector<std::string> skipped;
    std::vector<EdgeInfoInterface> fresh = ReadEdgeList(reply, &skipped);
    for (const std::string& name : skipped)
        log(kWarn, "GetEdgeList: edge " + name + " has no usable EdgeID, left out");
    for (const EdgeInfoInterface& e : fresh)
        log(kDebug, edgeLine("GetEdgeList", e));
    {
        std::lock_guard lock(edgeLock_);
        edges_ = std::move(fresh);
        state_ = edges_.empty() ? kServiceWaiting : kServicePingPass;
    }
    log(kInfo, "GetEdgeList end");
}

void CNimboQueueService::PingEachEdge() {
    static const struct {
        uint16_t firstIdentifier;
        const char* resultText;
        const char* createText;
    } kThreads[3] = {
        {5080, "PingEachEdge pThreadFuncA result", "CreateThreadA"},
        {4080, "PingEachEdge pThreadFuncB result", "CreateThreadB"},
        {3080, "PingEachEdge pThreadFuncC result", "CreateThreadC"},
    };
    {
        std::lock_guard lock(edgeLock_);
        if (passRunning_)
            return;
        size_t n = edges_.size() / 3;
        for (int i = 0; i < 3; ++i) {
            contexts_[i].edges.clear();
            contexts_[i].isDataValid = false;
        }
        contexts_[0].edges.assign(edges_.begin(), edges_.begin() + static_cast<long>(n));
        contexts_[1].edges.assign(edges_.begin() + static_cast<long>(n), edges_.begin() + static_cast<long>(2 * n));
        contexts_[2].edges.assign(edges_.begin() + static_cast<long>(2 * n), edges_.end());
        passRunning_ = true;
    }
    for (int i = 0; i < 3; ++i) {
        log(kDebug, kThreads[i].createText);
        try {
            contexts_[i].thread =
                std::thread([this, i] { pingThread(i, kThreads[i].firstIdentifier, kThreads[i].resultText); });
        } catch (const std::system_error& e) {
            // Its share of the edges stays unpinged (3000) rather than stalling the merge.
            log(kError, std::string("ping thread: ") + e.what());
            contexts_[i].isDataValid = true;
        }
    }
}

int CNimboQueueService::pingEdge(const EdgeInfoInterface& edge, uint16_t& identifier) const {
    std::vector<std::string> targets = pingTargets(EdgeText(edge.pingAddr));
    if (targets.empty())
        return kPingNoReply;
    // The fastest target that answered; a failed or too slow target never makes an
    // edge look fast, and an edge with no answering target is failed.
    int best = kPingFailed;
    for (const std::string& t : targets) {
        int r = PingHost(identifier, t, env_.log, env_.timings.ping, env_.echo);
        identifier = static_cast<uint16_t>(identifier + 10);
        if (r >= 0 && r < kPingNoReply && (best == kPingFailed || r < best))
            best = r;
    }
    return best;
}

void CNimboQueueService::pingThread(int index, uint16_t firstIdentifier, const char* resultText) {
    PingContext& context = contexts_[index];
    std::vector<EdgeInfoInterface> work = context.edges; // this thread's alone until its flag is set
    std::vector<EdgeInfoInterface> result;
    uint16_t identifier = firstIdentifier;
    try {
        for (EdgeInfoInterface e : work) {
            if (stopping())
                break;
            e.ping = pingEdge(e, identifier);
            insertByPing(result, e);
        }
    } catch (const std::exception& ex) {
        log(kError, std::string("ping pass: ") + ex.what());
        result = work;
    }
    if (result.size() != work.size())
        result = work; // a stopped pass keeps the list it had
    context.edges = std::move(result);
    for (const EdgeInfoInterface& e : context.edges)
        log(kDebug, edgeLine(resultText, e));
    log(kDebug, Format("pPingContext->isDataValid =%d", context.isDataValid ? 1 : 0));
    context.isDataValid = true;
}

bool CNimboQueueService::CheckPingResult() {
    static const char* const kDelete[3] = {"DeleteThreadA", "DeleteThreadB", "DeleteThreadC"};
    std::lock_guard lock(edgeLock_);
    if (!passRunning_)
        return false;
    for (const PingContext& c : contexts_)
        if (!c.isDataValid)
            return false;
    std::vector<EdgeInfoInterface> merge;
    for (const PingContext& c : contexts_)
        merge.insert(merge.end(), c.edges.begin(), c.edges.end());
    edges_.clear();
    for (const EdgeInfoInterface& e : merge)
        insertByPing(edges_, e);
    for (const EdgeInfoInterface& e : edges_)
        log(kDebug, edgeLine("PingEachEdge last result", e));
    for (int i = 0; i < 3; ++i) {
        // Each flag is set as the last thing its thread does: the join is immediate.
        if (contexts_[i].thread.joinable()) {
            contexts_[i].thread.join();
            log(kDebug, kDelete[i]);
        }
        contexts_[i].isDataValid = false;
    }
    passRunning_ = false;
    return true;
}

void CNimboQueueService::joinPingThreads() {
    for (PingContext& c : contexts_)
        if (c.thread.joinable())
            c.thread.join();
}

void CNimboQueueService::SetTerminalNet(const std::vector<EdgeInfoInterface>& edges) {
    std::string url = serviceUrl("queueservice") + kTerminalNetPath;
    log(kDebug, "SetTerminalNet: url = " + url);
    std::string time = ReportTimeText();
    Json::Value body(Json::objectValue);
    Json::Value& list = body["NetTestData"] = Json::Value(Json::arrayValue);
    for (const EdgeInfoInterface& e : edges) {
        Json::Value item(Json::objectValue);
        item["EdgeID"] = Json::UInt(static_cast<uint32_t>(e.edgeId));
        item["NimboZoneCode"] = EdgeText(e.zoneCode);
        item["Rtt"] = e.ping >= 0 && e.ping < kPingNoReply ? e.ping : -1;
        item["ServerAddr"] = serverAddr(EdgeText(e.pingAddr));
        item["TestTime"] = time;
        list.append(item);
    }
    body["NetTestType"] = "quick";
    body["TermTypeID"] = Json::UInt(TermTypeNumber(machine().termType));
    body["UserCode"] = userCode();
    Json::Value reply;
    std::string text;
    post(url, body, reply, text);
    log(kDebug, "SetTerminalNet: url = " + url + ", data = " + WriteJsonForLog(body) + ", result = " + text);
}

int CNimboQueueService::GetEdgeCount() const {
    std::lock_guard lock(edgeLock_);
    return static_cast<int>(edges_.size());
}

std::vector<EdgeInfoInterface> CNimboQueueService::edges() const {
    std::lock_guard lock(edgeLock_);
    return edges_;
}

std::string CNimboQueueService::SelectNextEdge(const std::vector<TriedEdge>& tried, int& edgeId) const {
    std::vector<TriedEdge> skip = tried;
    std::lock_guard lock(edgeLock_);
    for (const EdgeInfoInterface& e : edges_) {
        std::string zone = EdgeText(e.zoneCode);
        auto it = std::find_if(skip.begin(), skip.end(),
                               [&](const TriedEdge& t) { return t.edgeId == e.edgeId && t.zoneCode == zone; });
        if (it != skip.end()) {
            skip.erase(it);
            continue;
        }
        edgeId = e.edgeId;
        return zone;
    }
    return {};
}

void CNimboQueueService::CopyEdgeList(EdgeInfoInterface** list, int* count) const {
    std::lock_guard lock(edgeLock_);
    EdgeInfoInterface* out = nullptr;
    if (!edges_.empty()) {
        out = static_cast<EdgeInfoInterface*>(std::malloc(edges_.size() * sizeof(EdgeInfoInterface)));
        if (out)
            std::memcpy(out, edges_.data(), edges_.size() * sizeof(EdgeInfoInterface));
    }
    if (list)
        *list = out;
    else
        std::free(out);
    if (count)
        *count = out ? static_cast<int>(edges_.size()) : 0;
}

} // namespace nimbo::sdk
