// What the A/V stream channel keeps in the instance.
#pragma once

#include <cstdint>

#include "corvane/avplay/stream_loss.h"
#include "corvane/core/channel_errors.h"
#include "corvane/core/channel_steps.h"
#include "corvane/core/vesp_multi.h"
#include "corvane/edge/edge_state.h"
#include "vesp.h"

// The receive area: frames are put together here; a frame that declares more than
// this can never complete.
constexpr uint32_t AV_RECEIVE_AREA_SIZE = 262144;

enum AvPlayStatus : int32_t {
    AV_PLAY_IDLE = 0,
    AV_PLAY_TO_START = 1,
    AV_PLAY_PLAYING = 2,
    AV_PLAY_STOPPED = 3,
    AV_PLAY_BROKEN = 4,
};

// Allocated zeroed at init, freed at final; too large for any thread's stack.
struct AvplayReceiveBuffer {
    uint8_t area[AV_RECEIVE_AREA_SIZE];
    uint32_t filled;
    VespMultiPushData sink; // empty until the player starts
};

// Timers of the channel in milliseconds; 0 means the usual value. Tests shorten them.
struct AvplayTimers {
    uint32_t silenceMs;        // 10,000: UDP and TCP silence before a full reset
    uint32_t applyWindowMs;    // 10,000: UDP apply window, and the UDP apply give-up
    uint32_t applyRetryMs;     // 2,000: TCP and SRT apply repetition
    uint32_t connectTimeoutMs; // 5,000: TCP and SRT connect attempt
    uint32_t naptTimeoutMs;    // 10,000: address translation give-up
};

struct CloudAvplayInfo {
    // The connection to the A/V server and the apply; the translation's start is the
    // connect's.
    ChannelLink link;
    int32_t eAvplayStatus; // AvPlayStatus
    AvplayReceiveBuffer* buffer;
    VespHandle thread;
    CloudChannelErrorCallback onEvent;
    uint32_t lastReceiveMs;
    VespHandle lock;
    uint32_t stopFlag;
    uint32_t stopped;      // set by a stop, cleared by a start; read by the edge's resource sync
    int64_t keepAliveTime; // last translation keep-alive; 0: none sent yet
    VespHandle exitSemaphore;
    uint32_t playerStopped; // the platform player has been stopped for good
    // The feedback and net-status windows, read and reset by the feedback channel.
    StreamLossLedger streamLoss;
    uint32_t rateStartMs;
    uint32_t rateBytes;
    uint32_t receivedRateKbps;
    uint32_t lossFlag;
    // Highest timing record ID passed to the statistics callback, for the instance's life.
    uint32_t highestTimingId;

    // Stops and finals waiting for the lock: the thread's waits end early for them.
    uint32_t waiters;
    uint32_t finalised;
    AvplayTimers timers;
    // The edge's assignment as the last start applied it, under the channel's lock:
    // the edge's worker rewrites its own while this channel's thread plays.
    EdgeResources resources;
};
