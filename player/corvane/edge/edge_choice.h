// Choosing the edge gateway from the access server's edge list by the network test.
#pragma once

#include <cstdint>

#include "corvane/edge/net_test_client.h"

struct CloudInstance;

// One edge of the list; addresses and ports in network order.
struct NtsEdgeCandidate {
    uint32_t gatewayAddress;
    uint16_t gatewayPort;
    uint8_t bwMode;
    uint8_t qtMode;
    uint32_t testAddress;
    uint16_t testPort;
};

struct NtsEdgeChoice {
    uint32_t chosen; // 1 when an edge was taken
    uint32_t index;
    uint16_t figures[4]; // bandwidth, loss, rtt, jitter of its test
    uint32_t hasFigures;
};

constexpr uint32_t NTS_ERR_PARAMETER = 0x701401;
constexpr uint32_t NTS_ERR_MALLOC = 0x701402;
constexpr uint32_t NTS_ERR_EDGE_FAILED = 0x701405;
constexpr uint32_t NTS_ERR_QRTT = 0x701406;
constexpr uint32_t NTS_ERR_NOT_PASSED = 0x701407;
constexpr uint32_t NTS_STYLE_NOT_PASSED = 0x03190100;

// The first untested edge (both modes 0) is taken at once; otherwise every edge's test
// server gets a quick RTT and then the edges are tested in list order, the first that
// passes being taken. 0 (with choice->chosen 0 after a stop), or an error code with
// *promptStyle replaced where the failure asks for another dialog.
uint32_t Nts_ChooseEdge(CloudInstance* instance, NtsContext* context, const uint8_t sessionId[8],
                        const NtsEdgeCandidate* edges, uint32_t count, NtsEdgeChoice* choice, uint32_t* promptStyle);

// The test over the access server's own list: a quick RTT (until every server answers
// when all of them are to be tested, else for the whole budget), then the edge test of
// every server with a mode set. Fills the figures. 0, or an error code.
uint32_t Nts_TestAccessList(CloudInstance* instance, NtsContext* context, const uint8_t sessionId[8],
                            NtsAccessServer* servers, uint32_t count);
