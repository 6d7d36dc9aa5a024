// What the edge-gateway session keeps in the instance.
#pragma once

#include <cstdint>

#include "corvane/core/work_queue.h"
#include "vesp.h"

// Services of the resource assignment.
enum EdgeService : uint8_t {
    EDGE_SERVICE_AV = 1,
    EDGE_SERVICE_HID = 2,
    EDGE_SERVICE_ARS = 3,
    EDGE_SERVICE_MOUSE = 4,
};
constexpr uint32_t EDGE_SERVICE_COUNT = 5; // indexed by EdgeService; 0 unused

// Bits of a service's flags byte.
constexpr uint8_t EDGE_FLAG_ADDRESS = 1;
constexpr uint8_t EDGE_FLAG_CONTROL = 2;
constexpr uint8_t EDGE_FLAG_STREAM = 4;

constexpr uint32_t EDGE_START_PARAMS_SIZE = 3584;
constexpr uint32_t EDGE_DESKTOP_ID_SIZE = 128;
constexpr uint32_t EDGE_SESSION_EX_SIZE = 1024;
constexpr uint32_t EDGE_BODY_SIZE = 0x4200;

struct EdgeLoginRecord {
    uint8_t startAppType;
    uint32_t appId;
    uint32_t portalId;
    uint32_t interval; // heartbeat, seconds
    uint32_t present;
};

struct EdgeAddressRecord {
    uint8_t action;   // 1 address given, 2 close
    uint8_t protocol; // 1 UDP, 2 UDP through address translation, 3 TCP, 7 SRT
    uint16_t agreementId;
    uint32_t ip;   // network order
    uint16_t port; // network order
    uint32_t present;
};

struct EdgeControlRecord {
    uint8_t serviceType;
    uint8_t action;
    uint32_t present;
};

struct EdgeResources {
    uint8_t userStatus;
    uint32_t hasUserStatus;
    EdgeAddressRecord address[EDGE_SERVICE_COUNT];
    EdgeControlRecord control[EDGE_SERVICE_COUNT];
    uint32_t frequency;
    uint32_t symbolRate;
    uint8_t modulation;
    uint32_t hasCable;
    uint8_t streamType;
    uint32_t hasStreamType;
    uint8_t videoType;
    uint8_t audioType;
    uint16_t progNum;
    uint16_t videoPid;
    uint16_t audioPid;
    uint16_t pcrPid;
    uint32_t hasProgram;
    char desktopId[EDGE_DESKTOP_ID_SIZE + 1];
    uint32_t hasDesktopId;
    uint8_t sessionEx[EDGE_SESSION_EX_SIZE];
    uint32_t sessionExLen;
    uint32_t hasSessionEx;
    uint8_t flags[EDGE_SERVICE_COUNT];
};

// Frames on their way from the receive thread (the only producer) to the worker (the
// only consumer). They live here rather than in work items, so that work dropped by a
// stop leaves nothing behind to free.
constexpr uint32_t EDGE_FRAME_SLOTS = 32;
constexpr uint32_t EDGE_MAX_FRAME = 3584;
struct EdgeFrameSlot {
    uint32_t generation;
    uint32_t length;
    uint8_t frame[EDGE_MAX_FRAME];
};
struct EdgeFrameRing {
    uint32_t head; // next slot to fill; written by the producer (atomically)
    uint32_t tail; // next slot to take; written by the consumer (atomically)
    EdgeFrameSlot slots[EDGE_FRAME_SLOTS];
};

struct CloudEdgeState {
    // Handed over by the access exchange.
    uint8_t sessionId[8];
    const uint8_t* cert; // owned by the access exchange's record
    uint32_t certLen;
    const char* userInfoEx; // null when absent
    VespAddress address;    // the chosen edge, network order
    uint16_t figures[4];    // bandwidth, loss, rtt, jitter of its test
    uint32_t hasFigures;

    EdgeLoginRecord login;
    uint32_t appIdToStart;
    char startParams[EDGE_START_PARAMS_SIZE];

    CloudDelayedWork heartbeatWork;
    uint32_t missedHeartbeats;
    uint32_t exited;           // forced release: no heartbeat, no sending
    uint32_t heartbeatFailure; // the missed-heartbeat dialog is up
    uint32_t sessionActive;
    uint16_t awaitedMsgId;
    // One up at every edge start and logout; work made for one edge session is dropped
    // when it runs in another.
    uint32_t generation;
    uint32_t counter; // cipher tag 6 of the requests

    uint8_t lastStartAppBody[EDGE_BODY_SIZE];
    uint32_t lastStartAppLen;
    EdgeResources resources;
    EdgeFrameRing frames;
    // Resource changes the gateway asked for, each of which started the channels; a
    // watcher sees from it that the resources just kept are complete.
    uint32_t channelRequests;

    // Timers, in milliseconds: 1,000 per heartbeat second and 25,000 for the start-app
    // answer; tests shorten them.
    uint32_t heartbeatUnitMs;
    uint32_t startAppTimeoutMs;
};
