#pragma once
// The porting layer: every operating-system and player service the streaming
// library reaches. Plain C functions, so the library sees one flat contract.
//
// Results are 0 for success unless a function says otherwise; readiness and
// semaphore waits use VESP_TIMEOUT for a time-out.
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define VESP_TIMEOUT 0x8001
// A semaphore wait with this time-out lasts until the semaphore is released.
#define VESP_WAIT_FOREVER 0xFFFFFFFFu

// ---- types ---------------------------------------------------------------

// Threads and semaphores share one handle kind, closed by Vesp_CloseHandle. Closing
// a thread's handle waits for the thread to end: callers close it once the thread has
// told them (by a semaphore) that it is leaving.
typedef void* VespHandle;

// Linux form of a thread routine.
typedef unsigned (*VespThreadEntry)(void* argument);

enum VespSocketKind { VESP_SOCKET_SYSTEM = 0, VESP_SOCKET_SRT = 1 };
enum VespSocketType { VESP_TCP = 1, VESP_UDP = 2, VESP_SRT = 3 };

// The record behind every socket; the library holds only a pointer to it.
typedef struct VespSocket {
    int32_t kind;   // VespSocketKind
    int32_t handle; // system descriptor or SRT socket id; -1 once closed
} VespSocket;

// An IPv4 endpoint; both fields in network byte order.
typedef struct VespAddress {
    uint32_t address;
    uint16_t port;
} VespAddress;

// The stream data sink: runs of whole 188-byte transport-stream packets.
typedef int (*TsDataCallback)(const unsigned char* data, unsigned length);

// Stream description handed to the A/V-play start.
typedef struct AvPlayIpParam {
    uint32_t videoType; // 1 MPEG-2, 2 H.264, 3 H.265
    uint16_t videoPid;
    uint32_t audioType; // 1 MPEG audio, 2 MP3, 3 AAC
    uint16_t audioPid;
    uint16_t pcrPid; // not read by the player
} AvPlayIpParam;

// Tuning of a cable terminal.
typedef struct VespCableParam {
    uint32_t frequency;
    uint32_t symbolRate;
    uint8_t modulation;
} VespCableParam;

// Output from the cloud towards a local device.
typedef struct VespKeyOutputData {
    const uint8_t* bytes;
    uint16_t length;
} VespKeyOutputData;

// A remote cursor picture.
typedef struct CursorFrame {
    int16_t id; // 0 hides; 1..15 system cursors; others a picture
    uint16_t width;
    uint16_t height;
    uint16_t hotSpotX;
    uint16_t hotSpotY;
    uint32_t pixelBytes;   // width * height * 4
    const uint8_t* pixels; // 32-bit pixels (blue, green, red, alpha), rows from the top
} CursorFrame;

// A cursor built or loaded by the player's window thread; 0 is none.
typedef uintptr_t VespCursorHandle;

// ---- memory, time, threads, semaphores, print ---------------------------

void* Vesp_Malloc(uint32_t size);
void Vesp_Free(void* block);
int64_t Vesp_GetTime(void);
void Vesp_Sleep(uint32_t microseconds);
int Vesp_CreateThread(VespHandle* thread, const char* name, int priority, VespThreadEntry entry, void* argument,
                      uint32_t stackSize);
int Vesp_CloseHandle(VespHandle handle);
int Vesp_CreateSemaphore(VespHandle* semaphore, uint32_t initialCount);
int Vesp_ReleaseSemaphore(VespHandle semaphore);
int Vesp_WaitSemaphore(VespHandle semaphore, uint32_t timeoutMs);
void Vesp_Print(const char* format, ...) __attribute__((format(printf, 1, 2)));

// ---- sockets --------------------------------------------------------------

int Vesp_SocketOpen(VespSocket** socket, int type, int blocking);
int Vesp_SocketConnect(VespSocket* socket, const VespAddress* address);
int Vesp_SocketSelect(VespSocket** readSockets, int readCount, VespSocket** writeSockets, int writeCount,
                      VespSocket** exceptSockets, int exceptCount, uint32_t timeoutMs);
int Vesp_SocketSetOpt(VespSocket* socket, int level, int option, const void* value, int length);
int Vesp_SocketSend(VespSocket* socket, const void* data, uint32_t length, uint32_t* sent);
int Vesp_SocketSendMsg(VespSocket* socket, const void* data, uint32_t length, uint32_t* sent);
int Vesp_SocketRecv(VespSocket* socket, void* buffer, uint32_t size, uint32_t* received);
int Vesp_SocketSendTo(VespSocket* socket, const VespAddress* address, const void* data, uint32_t length,
                      uint32_t* sent);
int Vesp_SocketReceiveFrom(VespSocket* socket, VespAddress* from, void* buffer, uint32_t size, uint32_t* received);
int Vesp_SocketClose(VespSocket* socket);
int Vesp_isSckReachable(VespSocket* socket);

// ---- A/V play, volume, decoder, statistics -------------------------------

int Vesp_AvPlayStart(AvPlayIpParam* param, TsDataCallback* sink);
int Vesp_AvPlayStartCable(const VespCableParam* param, uint32_t programNumber);
int Vesp_AvPlayPushData(const unsigned char* data, unsigned length);
int Vesp_AvPlayStop(uintptr_t instance);
int Vesp_SetVolume(uint8_t volume);
int Vesp_GetVolume(void);
int Vesp_SetMuteState(int state);
int Vesp_GetMuteState(void);
int Vesp_SetVideoWindow(int x, int y, int width, int height);
int Vesp_GetDecoderStatus(int selector);
int Vesp_ShowDelayStatistics(void* channel, unsigned encode, unsigned send, unsigned net, unsigned band,
                             unsigned frames, char* extension);

// ---- notifications and key output ----------------------------------------

int Vesp_Notify(const char* json);
int Vesp_OnKeyOutput(uint32_t code, int type, uint32_t unused, const VespKeyOutputData* data);

// ---- remote cursor ---------------------------------------------------------

int Vesp_ShowMouse(const CursorFrame* frame);
int Vesp_HideMouse(void);
int Vesp_ShowMousePosition(int x, int y);
void TDCursorDebugPrint(const char* format, ...) __attribute__((format(printf, 1, 2)));
VespCursorHandle TDCursorCreateIcon(const uint8_t* pixels, int width, int height, int hotSpotX, int hotSpotY);

#ifdef __cplusplus
}
#endif
