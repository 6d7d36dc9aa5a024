// Key routing: every input record goes to the HID link, or, while a dialog is shown
// or after an exit key, to the dialog router, whose keys reach the player as
// notifications (the on-screen display itself is never initialised here).
#pragma once

#include <cstdint>

struct CloudInstance;

// Close reasons of the edge session's release and resource-change indications.
typedef void (*CloudDialogCloseCallback)(CloudInstance* instance, uint32_t reason);

// On-screen display (never initialised on this platform).
void UI_SetParamters(CloudInstance* instance, uint32_t unused, CloudDialogCloseCallback onClose);
void UI_Final(CloudInstance* instance);
int ui_onkey(CloudInstance* instance, uint32_t type, uint32_t length, const uint8_t* data);
int usb_onkey(CloudInstance* instance, uint32_t type, uint32_t length, const uint8_t* data);
// A remote-control key from the HID link.
int usb_callback_key(CloudInstance* instance, uint32_t type, uint32_t length, const uint8_t* data);

// The on-screen display's key handler: kind 2 keyboard, 4 pointer, 8 other keys;
// `key` is the 8-byte dialog key.
int UI_OnKey(CloudInstance* instance, uint32_t kind, uint32_t length, const uint8_t* key);
