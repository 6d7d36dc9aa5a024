// Receive thread: one per instance.
#include "corvane/core/receive_thread.h"

#include <atomic>
#include <cstring>

#include "corvane/core/cloud_instance.h"
#include "corvane/core/cloud_log.h"
#include "corvane/core/frame_codec.h"

namespace {

// The stop flag is read between selects, so this slice is what a stop waits for the
// thread at most; a session's stop must stay quick, and an idle round costs little.
constexpr uint32_t kSelectTimeoutMs = 20;
// This pause is taken while no socket is registered, so an idle thread does not keep taking the
// lock.
constexpr uint32_t kIdleSleepUs = 2000;
// RT_Init returns these codes when the record or one of its semaphores cannot be made.
constexpr uint32_t kErrMalloc = 0x700001;
constexpr uint32_t kErrSemaphore = 0x700011;

// The flags are plain fields read by the thread and written by callers, so every access goes
// through atomic_ref.
uint32_t load(const uint32_t& flag) { return std::atomic_ref<const uint32_t>(flag).load(); }
void store(uint32_t& flag, uint32_t value) { std::atomic_ref<uint32_t>(flag).store(value); }

// A null instance or an instance without a thread yields null, and each public entry then returns
// early.
CloudReceiveThread* rtOf(CloudInstance* instance) { return instance ? instance->stConfigInfo.receiveThread : nullptr; }

// listLock is created with count 1. It guards the node list, the retired array and each node's
// buffer.
void lock(CloudReceiveThread* rt) { Vesp_WaitSemaphore(rt->listLock, VESP_WAIT_FOREVER); }
void unlock(CloudReceiveThread* rt) { Vesp_ReleaseSemaphore(rt->listLock); }

// closeNode closes the socket at once. It is used only by RT_Stop, after the thread has ended.
void closeNode(CloudReceiveThread* rt, CloudSocketNode* node) {
    if (node->socket)
        Vesp_SocketClose(node->socket);
    node->socket = nullptr;
    MemPool_Free(rt->pool, node, "socket");
}

void unlink(CloudReceiveThread* rt, CloudSocketNode* node) {
    if (node->prev)
        node->prev->next = node->next;
    else
        rt->head = node->next;
    if (node->next)
        node->next->prev = node->prev;
    node->prev = node->next = nullptr;
}

// Under the lock. While the thread may be selecting over a socket, the socket must
// stay open until the round is over.
void retireSocket(CloudReceiveThread* rt, VespSocket* socket) {
    if (!socket)
        return;
    // A set selecting flag means the thread may be inside select or a receive with this socket, so
    // the socket is closed after the round in freeRetired.
    if (load(rt->selecting) && rt->retiredCount < RT_RETIRED_MAX) {
        rt->retired[rt->retiredCount++] = socket;
        return;
    }
    // Not selecting, or (never seen in practice) more removals in one round than there
    // is room for: the thread's select then fails once and starts a new round.
    Vesp_SocketClose(socket);
}

// The caller must hold the lock. The node goes back to the pool at once, but its socket may live
// on in retired.
void dispose(CloudReceiveThread* rt, CloudSocketNode* node) {
    unlink(rt, node);
    retireSocket(rt, node->socket);
    node->socket = nullptr;
    MemPool_Free(rt->pool, node, "socket");
}

void freeRetired(CloudReceiveThread* rt) {
    for (uint32_t i = 0; i < rt->retiredCount; ++i)
        Vesp_SocketClose(rt->retired[i]);
    rt->retiredCount = 0;
}

CloudSocketNode* findBySocket(CloudReceiveThread* rt, VespSocket* socket) {
    for (CloudSocketNode* n = rt->head; n; n = n->next)
        if (n->socket == socket)
            return n;
    return nullptr;
}

unsigned recv_thread_func(void* argument) {
    auto* instance = static_cast<CloudInstance*>(argument);
    CloudReceiveThread* rt = rtOf(instance);
    Cloud_Log(instance, CLOUD_LOG_DEBUG, "%s()-->Debug! Recv thread start...\n", "recv_thread_func");
    // Each round snapshots up to RT_MAX_SOCKETS sockets under the lock; nodes beyond that count
    // are not watched.
    while (!load(rt->stop)) {
        lock(rt);
        if (!rt->head) {
            unlock(rt);
            Vesp_Sleep(kIdleSleepUs);
            continue;
        }
        VespSocket* ready[RT_MAX_SOCKETS] = {};
        int count = 0;
        for (CloudSocketNode* n = rt->head; n && count < static_cast<int>(RT_MAX_SOCKETS); n = n->next)
            ready[count++] = n->socket;
        // selecting is set before unlocking, so removals made by other callers or by
        // RT_RemoveSocket below retire sockets instead of closing them.
        store(rt->selecting, 1);
        unlock(rt);
        // Entries are read only when the call returns 0, and null entries are skipped. Any other
        // result skips the reads and starts a new round.
        const int rc = Vesp_SocketSelect(ready, count, nullptr, 0, nullptr, 0, kSelectTimeoutMs);
        if (rc == 0) {
            for (int i = count - 1; i >= 0; --i) {
                if (!ready[i])
                    continue;
                // RT_Receive returns 1 for a stream read error or a socket no longer in the list.
                // The second case makes the removal a no-op.
                if (RT_Receive(instance, rt, ready[i]) == 1) {
                    Cloud_Log(instance, CLOUD_LOG_INFO, "%s()-->Info! Del Socket = %#x\n", "recv_thread_func",
                              static_cast<unsigned>(reinterpret_cast<uintptr_t>(ready[i])));
                    RT_RemoveSocket(instance, rt, ready[i]);
                }
            }
        }
        // Clearing selecting and closing the retired sockets under one lock means that any later
        // removal closes its socket directly.
        lock(rt);
        store(rt->selecting, 0);
        freeRetired(rt);
        unlock(rt);
    }
    Cloud_Log(instance, CLOUD_LOG_DEBUG, "%s()-->Debug! Recv thread end\n", "recv_thread_func");
    // This release is the only one of endSemaphore, which starts at 0, and it is what lets RT_Stop
    // return.
    Vesp_ReleaseSemaphore(rt->endSemaphore);
    return 0;
}

} // namespace

// The pool copy shares the caller's blocks, and nodes are taken from it. On failure the instance's
// pointer is left as it was.
int RT_Init(CloudInstance* instance, MemPool pool) {
    auto* rt = static_cast<CloudReceiveThread*>(Vesp_Malloc(sizeof(CloudReceiveThread)));
    if (!rt) {
        Cloud_Log(instance, CLOUD_LOG_DEBUG, "%s()-->Debug! Failed!\n", "RT_Init");
        return static_cast<int>(kErrMalloc);
    }
    std::memset(rt, 0, sizeof(*rt));
    rt->pool = pool;
    // Because the record was zeroed, the handle check shows whether the first semaphore was made
    // before the second failed.
    if (Vesp_CreateSemaphore(&rt->endSemaphore, 0) != 0 || Vesp_CreateSemaphore(&rt->listLock, 1) != 0) {
        if (rt->endSemaphore)
            Vesp_CloseHandle(rt->endSemaphore);
        Vesp_Free(rt);
        Cloud_Log(instance, CLOUD_LOG_DEBUG, "%s()-->Debug! Failed!\n", "RT_Init");
        return static_cast<int>(kErrSemaphore);
    }
    instance->stConfigInfo.receiveThread = rt;
    return 0;
}

int RT_Run(CloudInstance* instance) {
    CloudReceiveThread* rt = rtOf(instance);
    if (!rt)
        return 1;
    if (load(rt->running))
        return 0;
    // stop is cleared before the thread starts, so a flag left by an earlier RT_Stop does not end
    // the new thread at once.
    store(rt->stop, 0);
    if (Vesp_CreateThread(&rt->thread, "receive thread", 2, recv_thread_func, instance, 65536) != 0) {
        Cloud_Log(instance, CLOUD_LOG_ERROR, "%s()-->Error! Create recv thread err\n", "RT_Run");
        rt->thread = nullptr;
        return 1;
    }
    // running is set only after creation succeeds, so a failed RT_Run can be retried.
    store(rt->running, 1);
    return 0;
}

// The thread is ended first, so every socket can then be closed directly. The list ends empty, and
// RT_Run may start again.
void RT_Stop(CloudInstance* instance) {
    CloudReceiveThread* rt = rtOf(instance);
    if (!rt)
        return;
    if (load(rt->running)) {
        store(rt->stop, 1);
        // The nodes and their sockets stay until the thread has said it is leaving.
        Vesp_WaitSemaphore(rt->endSemaphore, VESP_WAIT_FOREVER);
        Vesp_CloseHandle(rt->thread);
        rt->thread = nullptr;
        store(rt->running, 0);
    }
    lock(rt);
    while (rt->head) {
        CloudSocketNode* node = rt->head;
        unlink(rt, node);
        closeNode(rt, node);
    }
    freeRetired(rt);
    unlock(rt);
}

// After the record is freed, the cleared pointer makes later calls through rtOf return early.
void RT_Final(CloudInstance* instance) {
    CloudReceiveThread* rt = rtOf(instance);
    if (!rt)
        return;
    RT_Stop(instance);
    Vesp_CloseHandle(rt->endSemaphore);
    Vesp_CloseHandle(rt->listLock);
    Cloud_Log(instance, CLOUD_LOG_DEBUG, "%s()-->Leave!\n", "RT_Final");
    Vesp_Free(rt);
    instance->stConfigInfo.receiveThread = nullptr;
}

int RT_IsRunning(CloudInstance* instance) {
    CloudReceiveThread* rt = rtOf(instance);
    return rt && load(rt->running) ? 1 : 0;
}

// Ids are kept unique. Registering an id again reuses its node, retires the old socket and drops
// any buffered bytes; for example, id 3 with socket A and then B leaves one node on B, and A is
// closed after the round.
int RT_AddReceiveWork(CloudInstance* instance, CloudReceiveThread* rt, VespSocket* socket, uint8_t id, uint8_t kind,
                      RT_ReceiveCallback callback) {
    if (!rt || !socket)
        return 1;
    lock(rt);
    for (CloudSocketNode* n = rt->head; n; n = n->next) {
        if (n->id != id)
            continue;
        if (n->socket != socket)
            retireSocket(rt, n->socket);
        n->socket = socket;
        n->kind = kind;
        n->callback = callback;
        n->held = 0;
        n->failures = 0;
        unlock(rt);
        return 0;
    }
    auto* node = static_cast<CloudSocketNode*>(MemPool_Malloc(rt->pool, sizeof(CloudSocketNode), "socket"));
    if (!node) {
        unlock(rt);
        Cloud_Log(instance, CLOUD_LOG_ERROR, "%s()-->Error! Create socket node err", "RT_AddReceiveWork");
        return 1;
    }
    // Only the fields before buffer are zeroed; held = 0 makes the old buffer contents irrelevant.
    std::memset(node, 0, offsetof(CloudSocketNode, buffer));
    node->socket = socket;
    node->id = id;
    node->kind = kind;
    node->callback = callback;
    node->next = rt->head;
    if (rt->head)
        rt->head->prev = node;
    rt->head = node;
    unlock(rt);
    return 0;
}

// Because ids are unique, at most one node matches.
VespSocket* RT_GetSocket(CloudReceiveThread* rt, uint8_t id) {
    if (!rt)
        return nullptr;
    lock(rt);
    VespSocket* found = nullptr;
    for (CloudSocketNode* n = rt->head; n; n = n->next)
        if (n->id == id)
            found = n->socket;
    unlock(rt);
    return found;
}

// Sending under the lock keeps the socket from being closed mid-send. The result is 1 when no node
// has the id or fewer than length bytes went out.
int RT_SendById(CloudReceiveThread* rt, uint8_t id, const uint8_t* data, uint32_t length) {
    if (!rt)
        return 1;
    lock(rt);
    int rc = 1;
    for (CloudSocketNode* n = rt->head; n; n = n->next) {
        if (n->id != id)
            continue;
        uint32_t sent = 0;
        rc = Vesp_SocketSend(n->socket, data, length, &sent) == 0 && sent == length ? 0 : 1;
        break;
    }
    unlock(rt);
    return rc;
}

void RT_RemoveById(CloudInstance*, CloudReceiveThread* rt, uint8_t id) {
    if (!rt)
        return;
    lock(rt);
    for (CloudSocketNode* n = rt->head; n; n = n->next) {
        if (n->id == id) {
            dispose(rt, n);
            break;
        }
    }
    unlock(rt);
}

void RT_RemoveSocket(CloudInstance*, CloudReceiveThread* rt, VespSocket* socket) {
    if (!rt || !socket)
        return;
    lock(rt);
    if (CloudSocketNode* n = findBySocket(rt, socket))
        dispose(rt, n);
    unlock(rt);
}

// The callback runs while listLock is held, so it must not call the functions here that take that
// lock.
int RT_Receive(CloudInstance* instance, CloudReceiveThread* rt, VespSocket* socket) {
    lock(rt);
    CloudSocketNode* node = findBySocket(rt, socket);
    if (!node) {
        unlock(rt);
        return 1;
    }
    // A full buffer is emptied, so the read always has room.
    if (node->held >= RT_BUFFER_SIZE)
        node->held = 0; // a callback that never drains
    uint32_t received = 0;
    VespAddress from{};
    int failed;
    // Only datagram reads fill from; for streams the callback gets a zeroed address.
    if (node->kind == RT_KIND_DATAGRAM)
        failed =
            Vesp_SocketReceiveFrom(socket, &from, node->buffer + node->held, RT_BUFFER_SIZE - node->held, &received);
    else
        failed = Vesp_SocketRecv(socket, node->buffer + node->held, RT_BUFFER_SIZE - node->held, &received);
    // A failed datagram read keeps the socket. A failed stream read returns 1, and the thread then
    // removes the socket.
    if (failed) {
        unlock(rt);
        return node->kind == RT_KIND_DATAGRAM ? 0 : 1;
    }
    node->held += received;
    if (node->callback)
        node->callback(instance, node, &from);
    unlock(rt);
    return 0;
}

// The output holds up to RT_MAX_FRAME bytes. With 100 bytes held and a 40-byte frame, 40 bytes are
// copied out, the remaining 60 move to the front and held becomes 60. A result of 0 means either
// an incomplete or an invalid frame.
int RT_GetFrame(CloudSocketNode* node, uint8_t* out, uint32_t* length) {
    if (!node || !out || node->held <= 7 || node->held > RT_BUFFER_SIZE)
        return 0;
    const uint64_t frame = Common_FrameLength(node->buffer, node->held);
    if (frame < CORVANE_FRAME_HEADER_SIZE || frame > RT_MAX_FRAME || frame > node->held)
        return 0;
    const auto size = static_cast<uint32_t>(frame);
    std::memcpy(out, node->buffer, size);
    std::memmove(node->buffer, node->buffer + size, node->held - size);
    node->held -= size;
    if (length)
        *length = size;
    return 1;
}

// This tells the two zero results of RT_GetFrame apart. Too few bytes, or a valid length longer
// than held, means waiting for more. A length outside the header-size to RT_MAX_FRAME range means
// the bytes can never form a frame.
bool RT_HeldIsUnusable(const CloudSocketNode* node) {
    if (node->held < CORVANE_FRAME_HEADER_SIZE)
        return false;
    const uint64_t frame = Common_FrameLength(node->buffer, node->held);
    return frame < CORVANE_FRAME_HEADER_SIZE || frame > RT_MAX_FRAME;
}
