// The A/V stream channel: one "avplay thread" connects to the A/V server the edge
// assigned, applies for the stream, starts the platform's player and hands every
// stream payload to the player's sink. Other threads only change the channel's
// states under its lock; the thread acts on them in its next round.
#pragma once

#include <cstdint>

#include "corvane/avplay/avplay_info.h"

struct CloudInstance;

// Bits of the service flags a resource change passes to AvPlay_Start.
constexpr uint32_t AV_FLAG_ADDRESS = 1;
constexpr uint32_t AV_FLAG_CONTROL = 2;
constexpr uint32_t AV_FLAG_STREAM = 4;

// Event kinds given to the event callback with ok 0 or 1.
constexpr uint32_t AV_EVENT_GIVE_UP = 1;
constexpr uint32_t AV_EVENT_PLAYER = 4;

// The channel's life cycle, as the instance drives it.
int AvPlay_Init(CloudInstance* instance, CloudChannelErrorCallback onError);
void AvPlay_Stop(CloudInstance* instance, int reason);
void AvPlay_Final(CloudInstance* instance);

// Applies the edge's assignment (instance->edge.resources) with the A/V service's
// flags. 0, or the socket error.
int AvPlay_Start(CloudInstance* instance, uint32_t flags);

// Take and reset the feedback or the net-status window (stream_loss.h).
AvplayWindowReading AvPlay_TakeFeedbackWindow(CloudInstance* instance);
AvplayWindowReading AvPlay_TakeNetStatusWindow(CloudInstance* instance);
