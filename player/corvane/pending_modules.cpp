// Placeholders for the session modules that are not built yet. Each keeps the
// instance's life cycle whole without doing the module's work: nothing is started,
// so stopping and finalising have nothing to undo, and input has nowhere to go.
// A module's real definitions replace its group here.
#include <cstdlib>

#include "corvane/cloud_instance.h"
#include "corvane/session_modules.h"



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
int TamselUSBHID_Input(TamselUSBHIDContext*, uint32_t type, const uint8_t*) { return type >= 1 && type <= 7 ? 0 : 1; }
int TamselUSBHID_RemoteControlInput(TamselUSBHIDContext*, const uint8_t*) { return 0; }
