// The error callbacks the instance registers with its channels: a zero flag means the
// channel failed, which stops the session and shows one error dialog.
#pragma once

#include <cstdint>

struct CloudInstance;

// Channel error callbacks: flag non-zero when the channel works again.
typedef void (*CloudChannelErrorCallback)(CloudInstance* instance, uint32_t unused, uint8_t flag);

constexpr uint32_t CLOUD_ERR_FEEDBACK_CHANNEL = 0x703005;
constexpr uint32_t CLOUD_ERR_AV_CHANNEL = 0x703021;
constexpr uint32_t CLOUD_ERR_CURSOR_CHANNEL = 0x704020;

void avplay_error_callback(CloudInstance* instance, uint32_t unused, uint8_t flag);
void ars_error_callback(CloudInstance* instance, uint32_t unused, uint8_t flag);
void mouse_error_callback(CloudInstance* instance, uint32_t unused, uint8_t flag);
