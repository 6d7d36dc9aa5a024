// Events of the HID link: device output towards the player, and the link's heartbeat.
#pragma once

#include <cstdint>

struct CloudInstance;

// The callbacks the instance hands the HID link.
void usb_hidevent_callback(void* unused, uint32_t deviceCode, uint32_t event, const uint8_t* data,
                           CloudInstance* instance);
void usb_netstatus_callback(void* unused, uint32_t event, uint32_t failureTimeMs, CloudInstance* instance);
