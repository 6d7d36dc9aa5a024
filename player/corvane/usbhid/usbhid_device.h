// The device core: the table of plugged virtual devices, its agreement with the
// server, the input queue and the server's output.
#pragma once

#include <cstdint>

#include "usbhid/usbhid_context.h"

void Device_ClearAll(TamselUSBHIDContext* c);
int Device_Plugin(TamselUSBHIDContext* c, uint32_t kind, uint32_t deviceId, uint32_t handle, const uint8_t* descriptor,
                  uint16_t length);
void Device_Plugout(TamselUSBHIDContext* c, uint32_t deviceId, uint32_t handle);
void Device_Commit(TamselUSBHIDContext* c);
void Device_HidInputReport(TamselUSBHIDContext* c, uint32_t handle, const uint8_t* report, uint16_t length);
void Device_HidInputFinished(TamselUSBHIDContext* c);
void Device_RemoteControlInput(TamselUSBHIDContext* c, const uint8_t key[8]);
void Device_ConnectFunc(UsbHidWork* work);
// The stop's last message: the changes not yet told to the server, queued behind every
// message already built; waits until the worker has sent them all, at most boundMs.
// Only while applied and connected; the stopping flag is already set.
void Device_SendLastChanges(TamselUSBHIDContext* c, uint32_t boundMs);
void Device_DrainFunc(UsbHidWork* work);
void Device_ApplyMappingFunc(UsbHidWork* work);
// Queues a message as a send work; the packet is given back in any case.
void Device_QueueSend(TamselUSBHIDContext* c, UsbHidPacket* packet, uint32_t kind);
// Answer handlers; called on the worker.
void ProcessHidDevListDesc(TamselUSBHIDContext* c, const UsbHidDescriptor* list);
void Device_Unsupported(TamselUSBHIDContext* c, uint32_t deviceId, uint32_t handle);
void Device_HidSetOutput(TamselUSBHIDContext* c, const UsbHidDescriptor* d);
void Device_RemoteEvent(TamselUSBHIDContext* c, const uint8_t key[8]);
// State of the plugged (or else plug-out) entry with this handle; -1 when none. Tests.
int Device_StateOf(TamselUSBHIDContext* c, uint32_t handle, bool plugoutList);
