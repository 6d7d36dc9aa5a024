// Messages of the access server (protocol 0x33): the challenge, certificate and
// access requests and their responses.
#pragma once

#include <cstdint>

#include "corvane/core/cloud_instance.h"

enum CenterMsgId : uint16_t {
    CENTER_MSG_CHALLENGE = 1,
    CENTER_MSG_GET_CERT = 2,
    CENTER_MSG_ACCESS = 3,
};

constexpr uint32_t CENTER_CHALLENGE_CODE_SIZE = 16;
constexpr uint32_t CENTER_ROOT_KEY_SIZE = 128;
constexpr uint32_t CENTER_AGREEMENT_KEY_SIZE = 128;
constexpr uint32_t CENTER_REDIRECT_URL_SIZE = 3584;
// Room for an edge's area or edge name: one length byte's worth and a zero.
constexpr uint32_t CENTER_EDGE_TEXT_SIZE = 256;

// What every request carries from the start URL.
struct CenterRequestParams {
    uint32_t terminalType;
    const char* query;      // the UserInfo text
    const char* userInfoEx; // null when absent
    // The terminal's 128-byte public modulus for the certificate request (encrypted
    // mode); null sends zero bytes in its place.
    const uint8_t* publicKeyModulus = nullptr;
};

struct CenterChallenge {
    uint32_t present;
    uint8_t code[CENTER_CHALLENGE_CODE_SIZE]; // zero-padded
};

// One network-test server of the access response (tag 0x33); address and port in
// host order.
struct CenterNetTestServer {
    uint8_t bwMode;
    uint8_t qtMode;
    uint32_t address;
    uint16_t port;
};

// One edge gateway of the edge list (tag 0x35); addresses and ports in host order.
struct CenterEdge {
    char area[CENTER_EDGE_TEXT_SIZE];
    char name[CENTER_EDGE_TEXT_SIZE];
    uint32_t gatewayAddress;
    uint16_t gatewayPort;
    uint8_t bwMode;
    uint8_t qtMode;
    uint32_t testAddress; // only when bwMode or qtMode is non-zero
    uint16_t testPort;
};

// Everything a response may carry. The lists come from Vesp_Malloc and are freed by
// Center_FreeMemory.
struct CenterResponse {
    uint16_t msgId;
    uint32_t returnCode;
    uint32_t promptStyle;
    // 0x8001
    CenterChallenge challenge;
    // 0x8002
    uint32_t hasCert;
    uint8_t* cert; // points into the caller's certificate buffer
    uint32_t certCapacity;
    uint32_t certLen;
    uint32_t hasRootKey;
    uint8_t rootKey[CENTER_ROOT_KEY_SIZE];
    uint32_t rootKeyLen;
    // 0x8003
    uint32_t netTestCount;
    CenterNetTestServer* netTestServers;
    uint32_t hasCableTuning;
    uint8_t cableMethod;
    uint32_t cableFrequency;
    uint32_t cableSymbolRate;
    uint8_t cableModulation;
    uint32_t hasEdgeList;
    uint8_t edgeMode;
    uint16_t edgeInitBandwidth;
    uint16_t edgeBandwidth;
    uint32_t edgeCount;
    CenterEdge* edges;
    uint32_t hasSessionId;
    uint8_t sessionId[8];
    uint8_t agreementKey[CENTER_AGREEMENT_KEY_SIZE];
    // all
    uint32_t hasRedirectUrl;
    char redirectUrl[CENTER_REDIRECT_URL_SIZE + 1];
};

// The access server's frames (protocol 0x33). The writer dumps the whole frame as
// "Center request", the reader as "Terminal center msg" (both without their secrets).
// Returns the frame length, or 0 when it would not fit capacity.
uint32_t Center_MakePkt(CloudInstance* instance, const uint8_t* cipher, uint32_t cipherLen, const uint8_t* body,
                        uint32_t bodyLen, uint8_t* out, uint32_t capacity);
// Copies the two parts out of a received frame into buffers of the given capacities;
// a part larger than its buffer refuses the frame, at once when the header already
// shows it. 0, or 1 when refused; *incomplete (when given) is set while the bytes so
// far are a correct start of a longer frame that fits.
int Center_ParsePkt(CloudInstance* instance, const uint8_t* frame, uint32_t received, uint8_t* cipherOut,
                    uint32_t cipherCapacity, uint32_t* cipherLen, uint8_t* bodyOut, uint32_t bodyCapacity,
                    uint32_t* bodyLen, uint32_t* incomplete);

// Request bodies, starting with tag 1 {MsgID}. Each returns the body length, or 0
// when it would not fit the buffer.
uint32_t Center_MakeChallengeRequestMsg(CloudInstance* instance, const CenterRequestParams* params, uint8_t* out,
                                        uint32_t capacity);
uint32_t Center_MakeGetCertRequestMsg(CloudInstance* instance, const CenterRequestParams* params,
                                      const CenterChallenge* challenge, uint8_t* out, uint32_t capacity);
// The certificate, UserInfoEx and, when results are given, the network-test results.
uint32_t Center_MakeAccessRequestMsg(CloudInstance* instance, const uint8_t* cert, uint32_t certLen,
                                     const char* userInfoEx, const NtsAccessServer* results, uint32_t resultCount,
                                     uint8_t* out, uint32_t capacity);

// Response bodies: 0, or 1 when the body is not a whole response to expectedMsgId
// (a wrong lead descriptor, a field cut short, a field larger than its room, a list
// count of 0 or one its descriptor cannot hold). On 1 the lists are already freed.
int Center_ParseChallengeResponseMsg(CloudInstance* instance, const uint8_t* body, uint32_t length,
                                     CenterResponse* out);
int Center_ParseGetCertResponseMsg(CloudInstance* instance, const uint8_t* body, uint32_t length, CenterResponse* out);
int Center_ParseConnectResponseMsg(CloudInstance* instance, const uint8_t* body, uint32_t length, CenterResponse* out);

// At report level 0 only: a whole access frame, sent or received, as hex under label,
// with its secrets (MacPassword, RootKey, AgreementKey, the query's token and password
// values) left out and shown by their lengths.
void Center_DumpFrame(CloudInstance* instance, const uint8_t* frame, uint32_t length, const char* label);

// Frees the response's lists (test servers, edges) and clears their counts.
void Center_FreeMemory(CloudInstance* instance, CenterResponse* response);
