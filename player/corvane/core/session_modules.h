// The session modules the instance drives: receive thread, A/V stream and feedback
// channels, cursor channel, on-screen display, HID link, edge session and the access
// exchange. The instance's life cycle calls them in a fixed order; each module
// supplies its own definitions.
#pragma once

#include <cstdint>

#include "corvane/core/mem_pool.h"
#include "corvane/usbhid/tamsel_usbhid.h"

struct CloudInstance;
struct CustomHidDevice;
struct TamselUSBHIDContext;

// Channel error callbacks: flag non-zero when the channel works again.
typedef void (*CloudChannelErrorCallback)(CloudInstance* instance, uint32_t unused, uint8_t flag);
// Close reasons of the edge session's release and resource-change indications.
typedef void (*CloudDialogCloseCallback)(CloudInstance* instance, uint32_t reason);
// The HID link's event and status callbacks.
typedef TamselUsbHidEventFn UsbHidEventCallback;
typedef TamselUsbHidStatusFn UsbNetStatusCallback;

// Receive thread: 0 success.
int RT_Init(CloudInstance* instance, MemPool pool);
int RT_Run(CloudInstance* instance);
void RT_Stop(CloudInstance* instance);
void RT_Final(CloudInstance* instance);
int RT_IsRunning(CloudInstance* instance);

// A/V stream channel.
int AvPlay_Init(CloudInstance* instance, CloudChannelErrorCallback onError);
void AvPlay_Stop(CloudInstance* instance, int reason);
void AvPlay_Final(CloudInstance* instance);

// Feedback and encoder-control channel.
int ARS_Init(CloudInstance* instance, CloudChannelErrorCallback onError);
void ARS_Stop(CloudInstance* instance);
void ars_final(CloudInstance* instance);

// Remote cursor channel. Init after the edge login: 0, or an error code. Start with
// the cursor resource's flags (bit 0 address, bit 1 control): 0, or an error code.
int LocalMouse_Init(CloudInstance* instance, CloudChannelErrorCallback onError);
int LocalMouse_Start(CloudInstance* instance, uint32_t flags);
void LocalMouse_Stop(CloudInstance* instance);
void LocalMouse_Final(CloudInstance* instance);

// On-screen display (never initialised on this platform).
void UI_SetParamters(CloudInstance* instance, uint32_t unused, CloudDialogCloseCallback onClose);
void UI_Final(CloudInstance* instance);
int ui_onkey(CloudInstance* instance, uint32_t type, uint32_t length, const uint8_t* data);
int usb_onkey(CloudInstance* instance, uint32_t type, uint32_t length, const uint8_t* data);
// A remote-control key from the HID link.
int usb_callback_key(CloudInstance* instance, uint32_t type, uint32_t length, const uint8_t* data);

// HID link: corvane/usbhid/tamsel_usbhid.h.
// The on-screen display's key handler: kind 2 keyboard, 4 pointer, 8 other keys;
// `key` is the 8-byte dialog key.
int UI_OnKey(CloudInstance* instance, uint32_t kind, uint32_t length, const uint8_t* key);

// Edge session.
void Edge_Logout(CloudInstance* instance);
int Edge_StartApp(CloudInstance* instance, uint32_t portalId);
// Set once the edge session has ended.
int Edge_HasExited(CloudInstance* instance);

// Access exchange: parses the start URL and queues the exchange on the work queue.
void Center_Start(CloudInstance* instance, const char* url);
// Ends the exchange's waits (and a running network test) quietly.
void Center_StopNetTest(CloudInstance* instance);
// Shows the update picture a response names; 0 while the on-screen menu is closed.
int Center_ShowUpdataPic(CloudInstance* instance, const char* url);

// What follows the access response, on the same work item. The response holds the
// session id (already kept in instance->access with the certificate), the access
// server's network-test servers and the edge list.
struct CenterResponse;
// Tests the listed network-test servers (response->netTestServers) and leaves their
// figures in instance->access.netTestResults (Vesp_Malloc), netTestCount and
// hasNetTestResults; the access request then goes again with them. 0, or an error
// code, with *promptStyle replaced where the failure asks for another dialog.
uint32_t Center_RunNetTest(CloudInstance* instance, const CenterResponse* response, uint32_t* promptStyle);
// Chooses the edge gateway from response's edge list (present), keeps its address
// and test figures in instance->access and starts the edge session. 0, or an error
// code as above.
uint32_t Center_SelectEdge(CloudInstance* instance, const CenterResponse* response, uint32_t* promptStyle);
