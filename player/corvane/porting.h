// The porting-layer calls this library makes for memory, time, printing, threads
// and semaphores. The player front implements them; the library never reaches the
// operating system any other way.
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" {

// Thread, semaphore and other system objects travel as opaque handles.
typedef void* VespHandle;

// The thread routine the library hands to Vesp_CreateThread.
typedef uint32_t (*VespThreadEntry)(void* argument);

// Result of Vesp_WaitSemaphore when the wait ran out or failed.
enum { VESP_WAIT_TIMEOUT = 0x8001 };
// Time-out value that waits until the semaphore is released.
constexpr uint32_t VESP_WAIT_FOREVER = 0xFFFFFFFFu;

void* Vesp_Malloc(size_t size);
void Vesp_Free(void* block);

// Milliseconds of the player's media clock; the first call ever returns 0.
int64_t Vesp_GetTime(void);
// Sleeps microseconds / 1000 milliseconds.
void Vesp_Sleep(uint32_t microseconds);

// Starts entry(argument) on a new thread; name, priority and stack size are hints.
int Vesp_CreateThread(VespHandle* thread, const char* name, int32_t priority,
                      VespThreadEntry entry, void* argument, uint32_t stackSize);
int Vesp_CloseHandle(VespHandle handle);

// Binary semaphores: maximum count 1. Wait returns 0 when acquired,
// VESP_WAIT_TIMEOUT when the time ran out, 1 for a null handle.
int Vesp_CreateSemaphore(VespHandle* semaphore, uint32_t initialCount);
int Vesp_ReleaseSemaphore(VespHandle semaphore);
int Vesp_WaitSemaphore(VespHandle semaphore, uint32_t timeoutMs);

// Sockets: the record the layer keeps behind every socket, and an IPv4 endpoint with
// address and port in network byte order.
struct VespSocket {
  uint32_t kind;    // 0 a system socket, 1 an SRT socket
  uint32_t handle;
};

struct VespAddress {
  uint32_t address;
  uint16_t port;
};

enum VespSocketType : uint32_t { VESP_SOCKET_TCP = 1, VESP_SOCKET_UDP = 2, VESP_SOCKET_SRT = 3 };

int Vesp_SocketOpen(VespSocket** socket, uint32_t type, uint32_t blocking);
int Vesp_SocketConnect(VespSocket* socket, const VespAddress* address);
// Arrays are rewritten to hold the ready sockets (others become null). 0 something is
// ready, VESP_WAIT_TIMEOUT, or 1 on error.
int Vesp_SocketSelect(VespSocket** readSockets, uint32_t readCount, VespSocket** writeSockets, uint32_t writeCount,
                      VespSocket** exceptSockets, uint32_t exceptCount, uint32_t timeoutMs);
int Vesp_SocketSetOpt(VespSocket* socket, int32_t level, int32_t option, const void* value, uint32_t length);
int Vesp_SocketClose(VespSocket* socket);
// 1 while the socket is usable (no failed connect pending), else 0.
int Vesp_isSckReachable(VespSocket* socket);

// Hands a notify JSON text (see notify_json.h) to the player front.
int Vesp_Notify(const char* json);

// printf-style text for the player's log.
void Vesp_Print(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // extern "C"
