// The steps after the access response: the network test over the access server's
// test servers, the edge choice and the hand-over to the edge session. They run on
// the exchange's work item. The response holds the session id (already kept in
// instance->access with the certificate), the access server's network-test servers
// and the edge list.
#pragma once

#include <cstdint>

struct CloudInstance;
struct CenterResponse;

// Tests the listed network-test servers (response->netTestServers) and leaves their
// figures in instance->access.netTestResults (Vesp_Malloc), netTestCount and
// hasNetTestResults; the access request then goes again with them. 0, or an error
// code, with *promptStyle replaced where the failure asks for another dialog.
uint32_t Center_RunNetTest(CloudInstance* instance, const CenterResponse* response, uint32_t* promptStyle);
// Chooses the edge gateway from response's edge list (present), keeps its address
// and test figures in instance->access and starts the edge session. 0, or an error
// code as above.
uint32_t Center_SelectEdge(CloudInstance* instance, const CenterResponse* response, uint32_t* promptStyle);
