#include "corvane/core/safe_area.h"

#include "corvane/core/cloud_instance.h"

uint16_t Cloud_ScalePosition(CloudInstance* instance, int32_t value, uint32_t axis) {
    if (!instance)
        return static_cast<uint16_t>(value);
    // Wide enough that no position or video size can overflow the products.
    int64_t size = axis == CLOUD_AXIS_X ? instance->videoWidth : instance->videoHeight;
    int64_t margin = (size - size * 97 / 100) / 2;
    int64_t result = value < size / 2 ? margin + int64_t{value} * 97 / 100 : size - margin + (value - size) * 97 / 100;
    return static_cast<uint16_t>(result);
}
