// Messages of the edge gateway (protocol 0x34).
#pragma once

#include <cstdint>

#include "corvane/core/field_codec.h"
#include "corvane/edge/edge_state.h"

struct CloudInstance;

enum EdgeMsgId : uint16_t {
    EDGE_MSG_LOGIN = 1,
    EDGE_MSG_START_APP = 2,
    EDGE_MSG_HEARTBEAT = 3,
    EDGE_MSG_LOGOUT = 4,
    EDGE_MSG_LOGIN_RESPONSE = 0x8001,
    EDGE_MSG_START_APP_RESPONSE = 0x8002,
    EDGE_MSG_HEARTBEAT_RESPONSE = 0x8003,
    EDGE_MSG_RESOURCE_SYNC_RESPONSE = 0x8005,
    EDGE_MSG_RESOURCE_CHANGE = 0x1001,
    EDGE_MSG_SESSION_RELEASE = 0x1002,
    EDGE_MSG_TERMINAL_CMD = 0x1003,
};

constexpr uint32_t EDGE_REDIRECT_URL_SIZE = 3584;
constexpr uint32_t EDGE_TERMINAL_CMD_SIZE = 4096;
// Room for any request frame.
constexpr uint32_t EDGE_FRAME_SIZE = 0x4200;

// Request bodies; each returns the body length, or 0 when it did not fit.
uint32_t Edge_MakeLoginRequestMsg(CloudInstance* instance, const CloudEdgeState* edge, uint8_t* out, uint32_t capacity);
uint32_t Edge_MakeStartAppRequestMsg(CloudInstance* instance, uint32_t appId, const char* params, uint8_t* out,
                                     uint32_t capacity);
uint32_t Edge_MakeHeartbeatRequestMsg(CloudInstance* instance, uint8_t* out, uint32_t capacity);
uint32_t Edge_MakeLogoutRequestMsg(CloudInstance* instance, uint8_t* out, uint32_t capacity);
// The whole request frame: cipher tag 1 (session id) and tag 6 (counter, check), then
// the body. Returns the frame length or 0.
uint32_t Edge_MakeRequestFrame(CloudInstance* instance, CloudEdgeState* edge, const uint8_t* body, uint32_t bodyLen,
                               uint8_t* out, uint32_t capacity);

// Response and indication bodies: 0, or 1 when the body is not whole or a field is out
// of its range. Every one fills *lead from the body's first descriptor.
int Edge_ParseLoginResponseMsg(CloudInstance* instance, const uint8_t* body, uint32_t length, CorvaneResponse* lead,
                               EdgeLoginRecord* out);
// The start-app response, the resource change indication and the resource sync
// response carry the same resource descriptors; *count receives how many there were.
int Edge_ParseStartAppResponseMsg(CloudInstance* instance, const uint8_t* body, uint32_t length, CorvaneResponse* lead,
                                  EdgeResources* out, uint32_t* count);
int Edge_ParseResourceChangeIndicateMsg(CloudInstance* instance, const uint8_t* body, uint32_t length,
                                        CorvaneResponse* lead, EdgeResources* out, uint32_t* count);
int Edge_ParseResourceSyncResponseMsg(CloudInstance* instance, const uint8_t* body, uint32_t length,
                                      CorvaneResponse* lead, EdgeResources* out, uint32_t* count);
// url (EDGE_REDIRECT_URL_SIZE + 1 bytes) receives the RedirectUrl, "" when absent.
int Edge_ParseSessionReleaseIndicateMsg(CloudInstance* instance, const uint8_t* body, uint32_t length,
                                        CorvaneResponse* lead, char* url);
// cmd (EDGE_TERMINAL_CMD_SIZE bytes) receives the command, *cmdLen its length.
int Edge_ParseTermianlCMDIndicateMsg(CloudInstance* instance, const uint8_t* body, uint32_t length,
                                     CorvaneResponse* lead, uint8_t* cmd, uint32_t* cmdLen);
