// The receive thread: reads the library's registered stream sockets and hands what
// arrives to each socket's callback, which cuts whole frames and queues them as work.
#pragma once

#include <cstdint>

#include "corvane/core/mem_pool.h"
#include "vesp.h"

struct CloudInstance;
struct CloudSocketNode;

// Runs on the receive thread with the list lock held: it must only frame and queue.
typedef void (*RT_ReceiveCallback)(CloudInstance* instance, CloudSocketNode* node, VespAddress* from);

constexpr uint32_t RT_BUFFER_SIZE = 0x8400;
// Largest frame the thread cuts out of a socket's buffer.
constexpr uint32_t RT_MAX_FRAME = 3584;
constexpr uint32_t RT_MAX_SOCKETS = 5;
constexpr uint32_t RT_RETIRED_MAX = 16;
constexpr uint8_t RT_KIND_STREAM = 1;
constexpr uint8_t RT_KIND_DATAGRAM = 2;

struct CloudSocketNode {
    VespSocket* socket;
    uint8_t id;
    uint8_t kind;
    RT_ReceiveCallback callback;
    uint32_t held;     // bytes in buffer
    uint32_t failures; // callback rounds that found no whole frame
    CloudSocketNode* prev;
    CloudSocketNode* next;
    uint8_t buffer[RT_BUFFER_SIZE];
};

struct CloudReceiveThread {
    VespHandle thread;
    uint32_t stop; // read and written atomically
    uint32_t running;
    VespHandle endSemaphore;
    VespHandle listLock;
    CloudSocketNode* head;
    // Sockets removed while the thread may still hold them in a select: closed by the
    // thread after its round, or by RT_Stop once it has ended.
    VespSocket* retired[RT_RETIRED_MAX];
    uint32_t retiredCount;
    uint32_t selecting;
    MemPool pool;
};

// The thread's life cycle, as the instance drives it: 0 success.
int RT_Init(CloudInstance* instance, MemPool pool);
int RT_Run(CloudInstance* instance);
void RT_Stop(CloudInstance* instance);
void RT_Final(CloudInstance* instance);
int RT_IsRunning(CloudInstance* instance);

// 0, or 1 on a failed stream read / unknown socket (the caller then drops the socket).
int RT_Receive(CloudInstance* instance, CloudReceiveThread* rt, VespSocket* socket);
// Registers socket under id (a node with that id is reused and its old socket closed).
// 0, or 1 when no node could be had.
int RT_AddReceiveWork(CloudInstance* instance, CloudReceiveThread* rt, VespSocket* socket, uint8_t id, uint8_t kind,
                      RT_ReceiveCallback callback);
VespSocket* RT_GetSocket(CloudReceiveThread* rt, uint8_t id);
void RT_RemoveById(CloudInstance* instance, CloudReceiveThread* rt, uint8_t id);
void RT_RemoveSocket(CloudInstance* instance, CloudReceiveThread* rt, VespSocket* socket);
// Copies the next whole frame (at most RT_MAX_FRAME bytes) to out and moves the rest
// to the buffer's start. 1 copied, 0 none whole yet.
int RT_GetFrame(CloudSocketNode* node, uint8_t* out, uint32_t* length);
// True when the bytes held can never start a frame the thread would take.
bool RT_HeldIsUnusable(const CloudSocketNode* node);
// Sends on the socket registered under id, under the list lock, so that it cannot be
// closed meanwhile. 0 sent, 1 no such socket or the send failed.
int RT_SendById(CloudReceiveThread* rt, uint8_t id, const uint8_t* data, uint32_t length);
