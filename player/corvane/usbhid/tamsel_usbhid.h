// The HID link: the player's input devices appear on the game machine as USB HID
// devices, over the link's own connection to the session's HID server.
#pragma once

#include <cstdint>

struct CloudInstance;
struct TamselUSBHIDContext;

// Output reports and remote events: (context, device handle, device kind or 1001, data, instance).
typedef void (*TamselUsbHidEventFn)(void* context, uint32_t handle, uint32_t kindOrEvent, const uint8_t* data,
                                    CloudInstance* instance);
// Link status: 1 connected, 2 connect failed, 3 disconnected, 4 answered, 5 waiting (value ms).
typedef void (*TamselUsbHidStatusFn)(void* context, uint32_t status, uint32_t value, CloudInstance* instance);
// Feature reports: (context, handle, kind, report id, data, instance); none in this system.
typedef void (*TamselUsbHidFeatureFn)(void* context, uint32_t handle, uint32_t kind, uint8_t reportId,
                                      const uint8_t* data, CloudInstance* instance);

// Record of output for kinds 1 and 5: the report id byte and the data, in a block the
// link gives back after the callback.
struct TamselUsbHidOutputBlock {
    const uint8_t* bytes;
    uint16_t length;
};
// Record of output for kind 7: two big-endian 16-bit values and the rest of the data.
struct TamselUsbHidRawOutput {
    uint16_t first;
    uint16_t second;
    const uint8_t* rest;
};

// Input record types.
enum TamselUsbHidRecord : uint32_t {
    USBHID_RECORD_BATCH = 1,       // TamselUsbHidBatchRecord
    USBHID_RECORD_KEYBOARD = 2,    // u32 handle, 8 report bytes
    USBHID_RECORD_MOUSE = 3,       // u32 handle, 4 report bytes
    USBHID_RECORD_MOUSE_WHEEL = 4, // u32 handle, 6 report bytes
    USBHID_RECORD_GAMEPAD = 5,     // u32 handle, 11 report bytes
    USBHID_RECORD_VENDOR = 6,      // u32 handle, u16 count, pointer to count x 16 bytes (no gap)
    USBHID_RECORD_RAW_VENDOR = 7,  // u32 handle, u16 a, u16 b, pointer to a x b bytes
};
// A HidReportBatch (u32 count; per report u32 handle, u16 length, bytes; native order)
// and its length.
struct TamselUsbHidBatchRecord {
    const uint8_t* batch;
    uint16_t length;
};

extern "C" {
TamselUSBHIDContext* TamselUSBHID_Create(uint32_t options, TamselUsbHidEventFn onEvent, TamselUsbHidFeatureFn onFeature,
                                         TamselUsbHidStatusFn onStatus, CloudInstance* instance);
// 0, or 1 (nothing done) while started.
int TamselUSBHID_Destroy(TamselUSBHIDContext* context);
// Server address and port in network byte order. 0 success, 1 failure.
int TamselUSBHID_Start(TamselUSBHIDContext* context, uint32_t netExceptTimeoutS, uint32_t reconnectIntervalS,
                       uint32_t mode, uint16_t agreementId, const uint8_t sessionId[8], uint32_t serverAddress,
                       uint16_t serverPort, uint32_t nameLength, const char* name);
int TamselUSBHID_Stop(TamselUSBHIDContext* context);
// Kind 1: the CustomHidDevice bytes (u32 commit, u32 device id, u32 handle, u16
// descriptor length, descriptor) and their total length; kinds 2 to 7: {u32 handle,
// u32 0}. 0, or 1 for an unknown kind or a short record.
int TamselUSBHID_DeviceConnect(TamselUSBHIDContext* context, uint32_t kind, const uint8_t* device, uint32_t length);
int TamselUSBHID_DeviceDisconnect(TamselUSBHIDContext* context, uint32_t kind, const uint8_t* device, uint32_t length);
// 0, or 1 for an unknown type or a short record.
int TamselUSBHID_Input(TamselUSBHIDContext* context, uint32_t type, const uint8_t* record, uint32_t length);
int TamselUSBHID_RemoteControlInput(TamselUSBHIDContext* context, const uint8_t key[8]);
// The instance's stop: ends a connect attempt under way, lets the messages already
// queued leave and then the device changes not yet told to the server (within a short
// bound), then clears the connected flag.
void TamselUSBHID_MarkDisconnected(TamselUSBHIDContext* context);
}

// "a.b.c.d:port" of an address and port in network byte order.
void UM_AddrToString(uint32_t address, uint16_t port, char text[32]);
