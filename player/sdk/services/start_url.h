#pragma once
// The start URL that hands a session to the streaming library:
//   NimboCloud://<access server>?UserID=..&StartAppID=..&TenantID=..&StartTenantID=..
//   &supporttermcmd=true&<host parameters>[&NimboZoneCode=..&NimboEdgeCode=..]
// Every key and value that comes from the host or the network is percent-encoded,
// so that no value can end its pair early and add or override a key.
#include "play_url_param.h"
#include "service_log.h"

#include <functional>
#include <string>
#include <vector>

namespace nimbo::sdk {

// The process-wide values the URL's head is made of.
struct StartUrlProcessValues {
    std::string gdsAddress; // access server, "a.b.c.d:port"
    std::string userId;
    std::string tenantId;
};

// An edge this session has already used.
struct TriedEdge {
    std::string zoneCode;
    int edgeId = -1;
};

// Picks the first edge of the ping-sorted list that is not in `skip`; returns its
// zone code (empty when none is left) and writes its id.
using EdgeSelector = std::function<std::string(const std::vector<TriedEdge>& skip, int& edgeId)>;

// The session's share of the start: what it keeps for a later edge switch.
struct StartUrlState {
    std::string appId;
    std::string startUrl;
    std::vector<PlayURLParam> savedParams; // parameters repeated on an edge switch
    std::vector<TriedEdge> triedEdges;
    int edgeId = -1;
    std::string zoneCode;
    int retryCount = 0;
};

// What the start makes of the host's parameters before the URL is built.
struct StartParamInputs {
    std::string adapterDescription;
    bool softwareDecode = false;
    int screenWidth = 0;
    int screenHeight = 0;
};

// Copies the host's `count` parameters, rewriting "Resolution" in the host's own
// array first ("3840x2160" becomes "1920x1080" on an adapter outside the 4K list;
// every value becomes "1280x720" under software decoding), and appends
// "termResolution" with the screen size.
std::vector<PlayURLParam> PrepareStartParams(PlayURLParam* params, int count, const StartParamInputs& in,
                                             const LogSink& log);

// Builds the first URL of a session from the prepared parameters, which it takes
// off `params`. "StartDstResCode", "NimboEdgeCode" and "NimboZoneCode" stop the
// session from choosing an edge; every key but those three and "PlayToken" is
// kept for an edge switch.
void BuildStartUrl(StartUrlState& state, const StartUrlProcessValues& process, const std::string& appId,
                   std::vector<PlayURLParam>& params, const EdgeSelector& selectNextEdge);

// Rebuilds the URL on the next untried edge. Returns false, leaving the session
// without a new attempt, when no untried edge is left.
bool AutoChangeEdge(StartUrlState& state, const StartUrlProcessValues& process, const EdgeSelector& selectNextEdge);

// The URL as it may be logged or reported: every secret value (passwords, tokens,
// certificates and keys, corvane/core/url_secrets.h) replaced by "***".
std::string MaskStartUrl(const std::string& url);

} // namespace nimbo::sdk
