// Placeholders for the session modules that are not built yet. Each keeps the
// instance's life cycle whole without doing the module's work: nothing is started,
// so stopping and finalising have nothing to undo, and input has nowhere to go.
// A module's real definitions replace its group here.
#include <cstdlib>

#include "corvane/cloud_instance.h"
#include "corvane/session_modules.h"

// A/V stream channel.
int AvPlay_Init(CloudInstance*, CloudChannelErrorCallback) { return 0; }
void AvPlay_Stop(CloudInstance*, int) {}
void AvPlay_Final(CloudInstance*) {}

// Feedback channel: stays uninitialised, so encoder requests are refused.
int ARS_Init(CloudInstance*, CloudChannelErrorCallback) { return 0; }
void ARS_Stop(CloudInstance*) {}
void ars_final(CloudInstance*) {}

// On-screen display and key routing: input is dropped.
void UI_SetParamters(CloudInstance*, uint32_t, CloudDialogCloseCallback) {}
void UI_Final(CloudInstance*) {}
int ui_onkey(CloudInstance*, uint32_t, uint32_t, const uint8_t*) { return 0; }
int usb_onkey(CloudInstance*, uint32_t, uint32_t, const uint8_t*) { return 0; }
int usb_callback_key(CloudInstance*, uint32_t, uint32_t, const uint8_t*) { return 0; }

// HID link: an empty context, so that the instance can be made; it carries nothing.
struct TamselUSBHIDContext {
  CloudInstance* instance;
};

TamselUSBHIDContext* TamselUSBHID_Create(UsbHidEventCallback, void*, UsbNetStatusCallback, CloudInstance* instance) {
  auto* context = static_cast<TamselUSBHIDContext*>(std::calloc(1, sizeof(TamselUSBHIDContext)));
  if (context) context->instance = instance;
  return context;
}
void TamselUSBHID_Stop(TamselUSBHIDContext*) {}
void TamselUSBHID_Destroy(TamselUSBHIDContext* context) { std::free(context); }
void TamselUSBHID_DeviceConnect(TamselUSBHIDContext*, uint32_t, CustomHidDevice*) {}
void TamselUSBHID_DeviceDisconnect(TamselUSBHIDContext*, uint32_t, CustomHidDevice*) {}
void TamselUSBHID_MarkDisconnected(TamselUSBHIDContext*) {}
