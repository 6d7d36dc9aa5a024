// The steps after the access response: the network test over the access server's
// test servers, the edge choice and the hand-over to the edge session.
#include "corvane/access/access_handover.h"

#include <arpa/inet.h>

#include <cstring>

#include "corvane/access/center_codec.h"
#include "corvane/core/cloud_instance.h"
#include "corvane/core/cloud_log.h"
#include "corvane/edge/edge_choice.h"
#include "corvane/edge/edge_session.h"

namespace {

// The exchange's own stop word also ends a running test.
NtsContext* contextOf(CloudInstance* instance) {
    // Points the test's outer stop word at the exchange's stop flag on every call, so whatever
    // raises that flag to end the exchange's waits also ends a test started through this context.
    instance->nts.outerStop = &instance->access.stopFlag;
    return &instance->nts;
}

} // namespace

// The network-test servers are copied into a Vesp_Malloc array with address and port put into
// network byte order, and the array is tested in place. On success it replaces any earlier results
// in instance->access. On a test error it is freed and the test's code is returned unchanged.
uint32_t Center_RunNetTest(CloudInstance* instance, const CenterResponse* response, uint32_t*) {
    const uint32_t count = response->netTestCount;
    if (!count || !response->netTestServers)
        return NTS_ERR_PARAMETER;
    auto* servers = static_cast<NtsAccessServer*>(Vesp_Malloc(sizeof(NtsAccessServer) * count));
    if (!servers) {
        Cloud_Log(instance, CLOUD_LOG_ERROR, "%s()-->Error! Malloc error!\n", "TerminalAccessNew");
        return NTS_ERR_MALLOC;
    }
    // Zeroes every record, so the fields the response doesn't give start at 0 before
    // Nts_TestAccessList fills in its figures.
    std::memset(servers, 0, sizeof(NtsAccessServer) * count);
    for (uint32_t k = 0; k < count; ++k) {
        const CenterNetTestServer& s = response->netTestServers[k];
        servers[k].bwMode = s.bwMode;
        servers[k].qtMode = s.qtMode;
        servers[k].address = htonl(s.address);
        servers[k].port = htons(s.port);
    }
    const uint32_t code = Nts_TestAccessList(instance, contextOf(instance), instance->access.sessionId, servers, count);
    if (code) {
        Vesp_Free(servers);
        return code;
    }
    // The tested records are the figures the access request reports.
    CloudAccessInfo& a = instance->access;
    // Frees the previous results before taking ownership of the new array, so a repeated test
    // leaks nothing.
    Vesp_Free(a.netTestResults);
    a.netTestResults = servers;
    a.netTestCount = count;
    a.hasNetTestResults = 1;
    return 0;
}

// The edges are copied in network byte order into a temporary array for Nts_ChooseEdge. The chosen
// record is copied out before that array is freed.
uint32_t Center_SelectEdge(CloudInstance* instance, const CenterResponse* response, uint32_t* promptStyle) {
    const uint32_t count = response->edgeCount;
    if (!count || !response->edges)
        return NTS_ERR_PARAMETER;
    auto* edges = static_cast<NtsEdgeCandidate*>(Vesp_Malloc(sizeof(NtsEdgeCandidate) * count));
    if (!edges) {
        Cloud_Log(instance, CLOUD_LOG_ERROR, "%s()-->Error! Malloc error!\n", "TerminalAccessNew");
        return NTS_ERR_MALLOC;
    }
    for (uint32_t k = 0; k < count; ++k) {
        const CenterEdge& e = response->edges[k];
        edges[k] = {htonl(e.gatewayAddress), htons(e.gatewayPort), e.bwMode, e.qtMode,
                    htonl(e.testAddress),    htons(e.testPort)};
    }
    NtsEdgeChoice choice{};
    const uint32_t code =
        Nts_ChooseEdge(instance, contextOf(instance), instance->access.sessionId, edges, count, &choice, promptStyle);
    // choice.index is read only when choice.chosen is set; otherwise a zeroed record is kept and
    // never used.
    const NtsEdgeCandidate chosen = choice.chosen ? edges[choice.index] : NtsEdgeCandidate{};
    Vesp_Free(edges);
    // A call that succeeds but chooses no edge returns 0 without touching instance->access or
    // starting the edge session.
    if (code || !choice.chosen)
        return code;

    CloudAccessInfo& a = instance->access;
    a.edgeAddress = {chosen.gatewayAddress, chosen.gatewayPort};
    std::memcpy(a.edgeFigures, choice.figures, sizeof a.edgeFigures);
    a.hasEdgeFigures = choice.hasFigures;
    // What the edge session logs in with; the certificate stays in the instance.
    CloudEdgeState& edge = instance->edge;
    std::memcpy(edge.sessionId, a.sessionId, sizeof edge.sessionId);
    // Only the pointer is handed on, so the edge session reads instance->access.certData, and that
    // buffer must stay valid while the session runs.
    edge.cert = a.certData;
    edge.certLen = a.certLen;
    edge.userInfoEx = a.hasUserInfoEx ? a.userInfoEx : nullptr;
    edge.address = a.edgeAddress;
    std::memcpy(edge.figures, a.edgeFigures, sizeof edge.figures);
    edge.hasFigures = a.hasEdgeFigures;
    // Edge_Login runs only when Edge_Start returns 1. Any other result from Edge_Start still
    // leaves this function returning 0.
    if (Edge_Start(instance) == 1)
        Edge_Login(instance);
    return 0;
}
