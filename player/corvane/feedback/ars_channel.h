// The feedback and encoder-control channel: one delayed work item on the instance's
// work queue, every 50 ms, connects (UDP, UDP through address translation, TCP or
// SRT), applies, then reports how the stream arrives, asks for delay measurements and
// carries the player's encoder requests (pause, resume, new parameters). The reception
// figures are the A/V channel's statistics windows (AvPlay_TakeFeedbackWindow,
// AvPlay_TakeNetStatusWindow).
#pragma once

#include <cstdint>

#include "corvane/core/channel_errors.h"

struct CloudInstance;

// The channel's life cycle, as the instance drives it.
int ARS_Init(CloudInstance* instance, CloudChannelErrorCallback onError);
void ARS_Stop(CloudInstance* instance);
void ars_final(CloudInstance* instance);

// From the resource change, with the feedback service's flags (bit 0 address, bit 1
// control). 0, or the socket error.
int ARS_Start(CloudInstance* instance, uint8_t flags);

// The channel's states, for diagnostics and tests.
struct ArsChannelState {
    uint32_t connect;     // 0 idle, 1 to connect, 2 connecting, 3 connected, 4 closed, 5 failed
    uint32_t translation; // 1 to translate, 2 translating, 3 translated, 5 timed out
    uint32_t request;     // 0 idle, 1 to apply, 2 waiting, 3 granted, 4 stopped, 5 failed
    uint32_t alive;
};
ArsChannelState ARS_GetState(CloudInstance* instance);
