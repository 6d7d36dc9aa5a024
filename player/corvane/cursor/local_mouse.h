// The instance's cursor-channel module: made after the edge login, driven by the
// edge's resource changes, parked by the instance's stop and ended at its final.
#pragma once

#include <cstdint>

#include "corvane/core/channel_errors.h"

struct CloudInstance;

// Remote cursor channel. Init after the edge login: 0, or an error code. Start with
// the cursor resource's flags (bit 0 address, bit 1 control): 0, or an error code.
int LocalMouse_Init(CloudInstance* instance, CloudChannelErrorCallback onError);
int LocalMouse_Start(CloudInstance* instance, uint32_t flags);
void LocalMouse_Stop(CloudInstance* instance);
void LocalMouse_Final(CloudInstance* instance);
