// The edge-gateway session: login, start of the application, heartbeat, the gateway's
// resource assignments and indications, and logout.
#pragma once

#include <cstdint>

#include "corvane/core/receive_thread.h"

struct CloudInstance;
struct CloudWork;

// Receive-thread id of the edge connection.
constexpr uint8_t EDGE_SOCKET_ID = 1;
// Missed heartbeat answers after which the connection counts as lost.
constexpr uint32_t EDGE_HEARTBEAT_MISSES = 3;
// Used when the gateway names a heartbeat interval of 0 seconds.
constexpr uint32_t EDGE_DEFAULT_HEARTBEAT_S = 10;
constexpr uint32_t EDGE_RECONNECT_TIMEOUT_MS = 200;
// The longest heartbeat delay: a gateway's interval beyond it is taken as this.
constexpr uint32_t EDGE_HEARTBEAT_DELAY_LIMIT_MS = 0x7FFFFFFF;

// Connects to the chosen edge (instance->edge.address) and registers the connection
// with the receive thread. 1 connected, 0 failed (dialog shown).
int Edge_Start(CloudInstance* instance);
// Queues the login.
void Edge_Login(CloudInstance* instance);
void Edge_Logout(CloudInstance* instance);
int Edge_StartApp(CloudInstance* instance, uint32_t portalId);
// Set once the edge session has ended.
int Edge_HasExited(CloudInstance* instance);
// Queues the start of application id (0 keeps the stored one) with an optional
// parameter text. 0 queued, 1 not.
int Edge_StartAppWithParams(CloudInstance* instance, uint32_t appId, const char* params);
// Arms the heartbeat at the login response's interval.
void heartbeat(CloudInstance* instance);
// The heartbeat's delay for an interval in seconds and a "second" of unitMs.
uint32_t Edge_HeartbeatDelayMs(uint32_t seconds, uint32_t unitMs);
// The gateway's heartbeat interval in seconds, 0 taken as EDGE_DEFAULT_HEARTBEAT_S: the
// one reading of it for every part of the session (the HID link's time-out too).
uint32_t Edge_HeartbeatSeconds(const CloudInstance* instance);
// The gateway's heartbeat interval in ms, as every periodic sender of the session
// uses it: an interval of 0 is taken as EDGE_DEFAULT_HEARTBEAT_S, and a huge one is
// held at EDGE_HEARTBEAT_DELAY_LIMIT_MS.
uint32_t Edge_HeartbeatIntervalMs(const CloudInstance* instance);
// Starts the channels the resource assignment names; 0 or the failing channel's code.
int resource_change(CloudInstance* instance);
// The HID link's share of the assignment: a received address stops a running link and,
// when it is given (not closed), starts it there. 0, or the link's failure.
int Edge_StartHidLink(CloudInstance* instance);

// The edge connection's receive callback (receive thread).
void Edge_ReceiveCallback(CloudInstance* instance, CloudSocketNode* node, VespAddress* from);
// Handles one whole frame received on the edge connection of edge session generation
// (on the worker). Frames of an earlier edge session are dropped.
void Edge_ProcessFrame(CloudInstance* instance, const uint8_t* frame, uint32_t length, uint32_t generation);
uint32_t Edge_Generation(const CloudInstance* instance);
