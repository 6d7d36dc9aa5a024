// The link's connection: connect, receive and dispatch, heartbeat, the answer watch,
// address translation (mode 2) and reconnects.
#pragma once

#include <cstdint>

#include "usbhid/usbhid_context.h"

void Net_ConnectWorkFunc(UsbHidWork* work);
void Net_ReceiveWorkFunc(UsbHidWork* work);
void Net_HeartbeatWorkFunc(UsbHidWork* work);
void Net_NaptWorkFunc(UsbHidWork* work);
void usbnet_tcp_disconnect(TamselUSBHIDContext* c);
int Net_Send(TamselUSBHIDContext* c, const uint8_t* data, uint32_t length, int isNapt);
void Net_ReportStatus(TamselUSBHIDContext* c, uint32_t status, uint32_t value);
// Processes received bytes: >= 0 fine, < 0 invalid (buffer dropped).
int Net_ProcessBytes(TamselUSBHIDContext* c, const uint8_t* data, uint32_t length);
void Net_QueueReconnect(TamselUSBHIDContext* c, bool atOnce);
