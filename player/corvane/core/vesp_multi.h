// The library's adaptor onto the porting layer: the instance first, then the porting
// call. What this platform lacks (tuning, flash storage, demultiplexer sections,
// decode statistics, on-screen drawing) is answered here with 0.
#pragma once

#include <cstdint>

#include "vesp.h"

struct CloudInstance;

// The A/V channel's sink for runs of whole transport-stream packets.
typedef int (*VespMultiPushData)(CloudInstance* instance, const unsigned char* data, unsigned length);

// 0 with *push set, or 1 when play did not start or gave no sink.
int Vesp_MultiAvPlayStart(CloudInstance* instance, AvPlayIpParam* param, VespMultiPushData* push);
// Hands the run to the sink the last start gave; 1 when there is none.
int Vesp_MultiAvPlayPushData(CloudInstance* instance, const unsigned char* data, unsigned length);
int Vesp_MultiAvPlayStartCable(CloudInstance* instance, const VespCableParam* param, uint32_t programNumber);
int Vesp_MultiAvPlayStop(CloudInstance* instance, uintptr_t argument);
int Vesp_MultiNotify(CloudInstance* instance, const char* json);
// Output from the cloud towards a local device. Type 1 from a vendor channel (code
// 0xB000xxxx) goes to the player as a notification with the data in hex instead.
int Vesp_MultiOnKeyOutput(CloudInstance* instance, uint32_t code, int type, uint32_t length,
                          const VespKeyOutputData* data);
int Vesp_MultiGetDecoderStatus(CloudInstance* instance, int selector);
int Vesp_MultiGetVolume(void);
int Vesp_MultiGetMuteState(void);
int Vesp_MultiSetVolume(CloudInstance* instance, uint8_t level);
int Vesp_MultiSetMuteState(CloudInstance* instance, int state);

// No cable tuner: 0.
int Vesp_MultiTuneCable(CloudInstance* instance, const VespCableParam* param);
// No demultiplexer sections: 0, nothing read (*received 0).
int Vesp_MultiDemuxReceive(CloudInstance* instance, uint16_t pid, uint8_t* buffer, uint32_t size, uint32_t* received,
                           uint32_t timeoutMs);
// No flash storage: the number of bytes read, always 0; writes are accepted and dropped.
int Vesp_MultiFlashRead(CloudInstance* instance, uint8_t* buffer, uint32_t size);
int Vesp_MultiFlashWrite(CloudInstance* instance, const uint8_t* data, uint32_t size);
// No on-screen drawing: nothing is refreshed or flushed.
int Vesp_MultiOsdRefreshRect(CloudInstance* instance, int x, int y, int width, int height);
void Vesp_MultiOsdFlush(CloudInstance* instance);
// No decode statistics: 0.
int Vesp_MultiGetDecodeInfo(CloudInstance* instance, void* info);
