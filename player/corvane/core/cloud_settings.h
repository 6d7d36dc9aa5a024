// The settings text of Cloud_DebugSet: "key:value;" pairs.
#pragma once

#include <cstdint>

struct CloudInstance;

// Longest settings text, in characters.
constexpr uint32_t CLOUD_SETTINGS_LIMIT = 256;

// The settings text of key:value; pairs; 0, or 1 when it is missing or too long.
int Cloud_MultiDebugSet(CloudInstance* instance, const char* settings);
