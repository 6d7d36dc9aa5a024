// The network test: a quick round-trip test against a list of test servers, and the
// edge test (apply, detect data, reports) against one edge's test servers.
#pragma once

#include <cstdint>

#include "corvane/edge/net_test_context.h"

struct CloudInstance;

constexpr uint32_t NTS_MAX_SERVERS = 16;
constexpr uint32_t NTS_NOT_MEASURED = 0xFFFFFFFFu;

enum NtsQrttMode : uint32_t { NTS_QM_TIMEOUT = 1, NTS_QM_IMMEDIATELY = 2 };

enum NtsResult : uint32_t {
    NTS_RESULT_NONE = 0, // no test server
    NTS_RESULT_OK = 1,   // answered / passed
    NTS_RESULT_NOT_PASSED = 2,
    NTS_RESULT_CONNECT = 3,
    NTS_RESULT_IO = 4, // socket, send or receive error; Qrtt: no answer
    NTS_RESULT_BAD_MESSAGE = 5,
    NTS_RESULT_REFUSED = 6,
    NTS_RESULT_STOPPED = 8,
};

struct NtsTestServer {
    uint32_t ip; // network order
    uint16_t controlPort;
    uint16_t udpPort;
    uint16_t dataPort;
};

struct NtsServerRecord {
    uint32_t address; // network order
    uint16_t port;    // network order
    uint32_t result;
    uint32_t qrttTime;
    uint32_t initBw;
    uint32_t bw;
    uint32_t lose;
    uint32_t rtt;
    uint32_t jitter;
    uint32_t applyExtensionCount;
    uint32_t testDuration;
    uint32_t applyExtensions[17];
    uint32_t lastQrttSend;
    uint32_t qrttValue;
    uint32_t answers;
    uint32_t rttSum;
    uint32_t reportInterval;
    uint32_t extraTcp;
    uint32_t ntsCount;
    NtsTestServer nts[NTS_MAX_SERVERS];
};

// -1 without context or records, or with count or budget 0; 1 when a server answered,
// else 0.
int Nts_QuickRtt(NtsContext* context, uint32_t mode, const uint8_t sessionId[8], uint32_t count,
                 NtsServerRecord* records, uint32_t budgetMs, CloudInstance* instance);
// 1 passed, 0 not (the record's result says why), -1 without context or record.
int Nts_TestEdge(NtsContext* context, uint8_t bwMode, uint8_t qtMode, const uint8_t sessionId[8],
                 NtsServerRecord* record, CloudInstance* instance);
// Ends the test under way, or the next one when none runs; the instance's stop calls it.
void Nts_Stop(NtsContext* context);
// Forgets a stop that no test has taken: a new start's tests run.
void Nts_ClearStop(NtsContext* context);
// The context's stop flag or the caller's own stop word is set.
bool Nts_StopRequested(const NtsContext* context);
const char* Nts_ReturnCodeName(uint32_t code);

// What a server message carries.
struct NtsMessage {
    uint16_t msgId;
    uint32_t returnCode;
    uint8_t sessionId[8];
    uint32_t hasSessionId;
    uint32_t ntsCount;
    NtsTestServer nts[NTS_MAX_SERVERS];
    uint32_t value72;
    uint32_t reportInterval;
    uint32_t extraTcp;
    uint32_t testDuration;
    uint32_t hasResult;
    uint8_t passed;
    uint16_t reportNumber;
    uint32_t figures[5]; // init_bw, bw, lose, rtt, jitter
    uint32_t finished;
    uint32_t hasPacket;
    uint32_t packetNumber;
    uint32_t echo;
};

enum NtsParse { NTS_PARSE_INCOMPLETE, NTS_PARSE_COMPLETE, NTS_PARSE_MORE, NTS_PARSE_INVALID };
// *frameLength receives the whole frame's length for the two complete results.
NtsParse Nts_ParsePkt(CloudInstance* instance, const uint8_t* data, uint32_t length, NtsMessage* out,
                      uint32_t* frameLength);
