// Mapping of positions on the video into the centred 97 % area the picture is shown in.
#pragma once

#include <cstdint>

struct CloudInstance;

enum CloudAxis : uint32_t { CLOUD_AXIS_X = 1, CLOUD_AXIS_Y = 2 };

// value against the instance's video width (axis 1) or height (axis 2); cut to 16 bits.
uint16_t Cloud_ScalePosition(CloudInstance* instance, int32_t value, uint32_t axis);
