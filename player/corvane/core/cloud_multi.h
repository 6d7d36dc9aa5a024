// The instance API: every call names the instance it works on.
#pragma once

#include <cstdint>

#include "corvane/core/channel_errors.h"
#include "corvane/core/cloud_instance.h"
#include "corvane/usbhid/tamsel_usbhid.h"

struct CustomHidDevice;
struct TamselUSBHIDContext;

// The HID link's event and status callbacks.
typedef TamselUsbHidEventFn UsbHidEventCallback;
typedef TamselUsbHidStatusFn UsbNetStatusCallback;

// Longest start URL, in characters, is one less than this.
constexpr uint32_t CLOUD_START_URL_LIMIT = 0x3800;

constexpr uint32_t CLOUD_ERR_MALLOC = 0x700001;
constexpr uint32_t CLOUD_ERR_BIG_ENDIAN = 0x700002;
constexpr uint32_t CLOUD_ERR_RECEIVE_THREAD = 0x700010;
constexpr uint32_t CLOUD_ERR_SEMAPHORE = 0x700011;
constexpr uint32_t CLOUD_ERR_WORK_QUEUE = 0x700013;
constexpr uint32_t CLOUD_ERR_NOT_IDLE = 0x701003;
constexpr uint32_t CLOUD_ERR_RECEIVE_RUN = 0x701004;

constexpr const char* CLOUD_VERSION_TEXT = "Corvane-1.4.4.9300";

// 0 with *out set, or the creation error (nothing is left behind).
uint32_t Cloud_MultiInit(CloudInstance** out);
int Cloud_MultiFinal(CloudInstance* instance);
// 0, 1 (URL missing or too long), 0x701003 (not idle), 0x701004 (receive thread).
uint32_t Cloud_MultiStart(CloudInstance* instance, const char* url);
int Cloud_MultiStop(CloudInstance* instance);
int Cloud_MultiPause(CloudInstance* instance);
int Cloud_MultiResume(CloudInstance* instance);
int Cloud_MultiChangEncoderParameter(CloudInstance* instance, uint32_t a, uint32_t b, uint32_t frameRate,
                                     uint32_t bitRate);
int Cloud_MultiOnKey(CloudInstance* instance, uint32_t type, uint32_t length, const uint8_t* data);
void Cloud_MultiDeviceConnect(CloudInstance* instance, uint32_t type, CustomHidDevice* device);
void Cloud_MultiDeviceDisconnect(CloudInstance* instance, uint32_t type, CustomHidDevice* device);
int Cloud_MultiRegisterExitCallback(CloudInstance* instance, CloudExitNotify fn);
int Cloud_MultiRegisterStatisticalDataCallback(CloudInstance* instance, CloudStatisticsNotify fn);
int Cloud_MultiBackHome(CloudInstance* instance);
TamselUSBHIDContext* Cloud_CreateUsbHidContext(UsbHidEventCallback onEvent, void* unused, UsbNetStatusCallback onStatus,
                                               CloudInstance* instance);
void print_corvane_info(CloudInstance* instance);

// Tick of the last Cloud_MultiInit; the session logs elapsed times against it.
int64_t Cloud_StartTick();

// The close callback the instance hands the on-screen display.
void dlg_close_callback(CloudInstance* instance, uint32_t reason);
