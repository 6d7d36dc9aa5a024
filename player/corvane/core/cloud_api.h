// The single-instance API the player's session calls: one process-wide instance, made
// by Cloud_Init and released by Cloud_Final, to which every call is forwarded.
#pragma once

#include <cstdint>

#include "corvane/core/cloud_callbacks.h"

struct CloudInstance;
struct CustomHidDevice;

int Cloud_Init(void);
int Cloud_Final(void);
// 0, 1 (no instance, URL missing or too long), 0x701003 (not idle), 0x701004.
uint32_t Cloud_Start(const char* startUrl);
int Cloud_Stop(void);
int Cloud_Pause(void);
int Cloud_Resume(void);
int Cloud_DebugSet(const char* settings);
int Cloud_ChangEncoderParameter(uint32_t a, uint32_t b, uint32_t frameRate, uint32_t bitRate);
// An InputRecord (uType, uLen, puKeyData).
int Cloud_OnKey(uint32_t uType, uint32_t uLen, const uint8_t* puKeyData);
void Cloud_DeviceConnect(uint32_t type, CustomHidDevice* device);
void Cloud_DeviceDisconnect(uint32_t type, CustomHidDevice* device);
void Cloud_RegisterExitCallback(CloudExitCallback fn);
void Cloud_RegisterStatisticalDataCallback(CloudStatisticalDataCallback fn);

// The trampolines the process-wide instance calls: they reach the stored front
// callback only for that instance.
int vesp_multi_cloud_exit_notify(CloudInstance* instance, int code, uintptr_t argument);
int vesp_multi_get_Statisticaldata_func(CloudInstance* instance, unsigned encode, unsigned send, unsigned net,
                                        unsigned band, unsigned frames, char* text);

// The process-wide instance, or null.
CloudInstance* Cloud_GlobalInstance(void);
