#include "start_url.h"

#include "adapter_models.h"
#include "url_encode.h"

#include "corvane/core/url_secrets.h"

#include <climits>
#include <cstdlib>

namespace nimbo::sdk {

namespace {

// The access server is a dotted address with a port; anything else is encoded so
// that it cannot reach into the query (the library then refuses the address).
std::string serverPart(const std::string& gds) {
    for (char c : gds)
        if (!((c >= '0' && c <= '9') || c == '.' || c == ':'))
            return UrlEncode(gds);
    return gds;
}

std::string urlHead(const StartUrlProcessValues& p, const std::string& appId) {
    return "NimboCloud://" + serverPart(p.gdsAddress) + "?UserID=" + UrlEncode(p.userId) +
           "&StartAppID=" + UrlEncode(appId) + "&TenantID=" + UrlEncode(p.tenantId) +
           "&StartTenantID=" + UrlEncode(p.tenantId) + "&supporttermcmd=true";
}

// Appended, not "&" + string: gcc 12's optimiser warns of an overlapping copy there.
std::string pair(std::string_view key, std::string_view value) {
    std::string out("&");
    out.append(UrlEncode(key)).append("=").append(UrlEncode(value));
    return out;
}

// Read like atoi: leading decimal digits, 0 when there are none, clamped to int.
int decimalValue(std::string_view text) {
    std::string s(text);
    long v = std::strtol(s.c_str(), nullptr, 10);
    if (v > INT_MAX)
        return INT_MAX;
    if (v < INT_MIN)
        return INT_MIN;
    return static_cast<int>(v);
}

// Appends the next untried edge; false when there is none.
bool appendNextEdge(StartUrlState& s, const EdgeSelector& selectNextEdge) {
    if (!selectNextEdge)
        return false;
    std::vector<TriedEdge> skip = s.triedEdges;
    int edgeId = s.edgeId;
    std::string zone = selectNextEdge(skip, edgeId);
    s.edgeId = edgeId;
    s.zoneCode = zone;
    if (zone.empty())
        return false;
    s.startUrl += pair("NimboZoneCode", zone) + "&NimboEdgeCode=" + std::to_string(edgeId);
    s.triedEdges.push_back({zone, edgeId});
    return true;
}

} // namespace

std::vector<PlayURLParam> PrepareStartParams(PlayURLParam* params, int count, const StartParamInputs& in,
                                             const LogSink& log) {
    std::vector<PlayURLParam> list;
    for (int i = 0; params && i < count; ++i) {
        PlayURLParam& p = params[i];
        if (fieldText(p.key) == "Resolution") {
            if (fieldText(p.value) == "3840x2160" && !GpuKeeps4k(in.adapterDescription))
                setFieldText(p.value, "1920x1080");
            if (in.softwareDecode) {
                logTo(log, kInfo, "CPU软解 1280x720");
                setFieldText(p.value, "1280x720");
            }
        }
        list.push_back(p);
    }
    list.push_back(
        makePlayUrlParam("termResolution", std::to_string(in.screenWidth) + "x" + std::to_string(in.screenHeight)));
    return list;
}

void BuildStartUrl(StartUrlState& s, const StartUrlProcessValues& process, const std::string& appId,
                   std::vector<PlayURLParam>& params, const EdgeSelector& selectNextEdge) {
    s.appId = appId;
    s.startUrl = urlHead(process, appId);
    bool chooseEdge = true;
    for (const PlayURLParam& p : params) {
        std::string_view key = fieldText(p.key);
        std::string_view value = fieldText(p.value);
        if (key == "StartDstResCode") {
            chooseEdge = false;
        } else if (key == "NimboEdgeCode") {
            chooseEdge = false;
            s.edgeId = decimalValue(value);
        } else if (key == "NimboZoneCode") {
            chooseEdge = false;
            s.zoneCode = std::string(value);
        } else if (key != "PlayToken") {
            s.savedParams.push_back(p);
        }
        s.startUrl += pair(key, value);
    }
    params.clear();
    if (chooseEdge)
        appendNextEdge(s, selectNextEdge);
}

bool AutoChangeEdge(StartUrlState& s, const StartUrlProcessValues& process, const EdgeSelector& selectNextEdge) {
    s.startUrl = urlHead(process, s.appId);
    for (const PlayURLParam& p : s.savedParams)
        s.startUrl += pair(fieldText(p.key), fieldText(p.value));
    if (!appendNextEdge(s, selectNextEdge))
        return false;
    ++s.retryCount;
    return true;
}

// The streaming library logs the URL it is given by the same rule.
std::string MaskStartUrl(const std::string& url) { return Cloud_MaskedUrl(url); }

} // namespace nimbo::sdk
