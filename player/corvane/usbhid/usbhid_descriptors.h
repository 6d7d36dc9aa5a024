// The HID report descriptors of the built-in virtual devices (HID 1.11 items).
#pragma once

#include <cstdint>

// The built-in descriptor of kinds 2 to 7, or null.
const uint8_t* Device_BuiltinDescriptor(uint32_t kind, uint16_t* length);
