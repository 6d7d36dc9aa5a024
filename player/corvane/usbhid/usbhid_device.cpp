// The device core: the table of plugged virtual devices, its agreement with the
// server, the input queue and the server's output.
#include "usbhid/usbhid_device.h"

#include <chrono>
#include <cstring>

#include "corvane/core/cloud_log.h"
#include "corvane/core/crc32.h"
#include "usbhid/usbhid_context.h"
#include "usbhid/usbhid_net.h"

namespace {

// The lists are circular with a sentinel head, so every linked node has both neighbours and
// removal needs no null checks; the removed node's own pointers are left stale.
template <class Node>
void unlink(Node* n) {
    n->prev->next = n->next;
    n->next->prev = n->prev;
}
// Inserts before the head, at the tail, so each list keeps insertion order. On an empty list
// head->prev is the head itself, so the node ends up linked both ways to the head.
template <class Node>
void append(Node* head, Node* n) {
    n->prev = head->prev;
    n->next = head;
    head->prev->next = n;
    head->prev = n;
}

// Linear scan from the first entry back round to the sentinel; returns the first entry with that
// handle, or nullptr on an empty list or no match.
UsbHidDevice* findByHandle(UsbHidDevice* head, uint32_t handle) {
    for (UsbHidDevice* d = head->next; d != head; d = d->next)
        if (d->handle == handle)
            return d;
    return nullptr;
}

// The descriptor bytes sit in the same block right after the entry, so this one free releases
// both.
void freeDevice(TamselUSBHIDContext* c, UsbHidDevice* d) { UM_Free(c->cache, d, "Device_Free"); }

// Each report's bytes follow its node in one block, so a single free per node empties the queue.
// The callers hold the device lock.
void dropQueuedReports(TamselUSBHIDContext* c) {
    while (c->inputQueue.next != &c->inputQueue) {
        UsbHidReportNode* n = c->inputQueue.next;
        unlink(n);
        UM_Free(c->cache, n, "Device_HidInputFinished");
    }
}

// Serves both as the last step of Device_SendFunc and as the cleanup handed to the queue. The
// context is read before the block goes. The destructor call pairs with the placement new in
// Device_QueueSend.
void clearSendWork(UsbHidWork* w) {
    auto* s = reinterpret_cast<UsbHidSendWork*>(w);
    TamselUSBHIDContext* c = s->context;
    USBHID_FreePacket(c->cache, &s->packet);
    s->work.~UsbHidWork();
    UM_Free(c->cache, s, "Device_ClearSendWork");
}

// Times how long the link has waited for an answer; waitStart <= 0 means no timing is running.
// Called under the device lock.
void answerWatch(TamselUSBHIDContext* c, uint32_t kind) {
    const int64_t now = UM_NowMs();
    // Repeated requests start the clock once, then add the elapsed time only after 1000 ms or
    // more. Example: waitStart 10000, now 11200 adds 1200 to waitedMs, restarts at 11200 and
    // reports status 5 with the total.
    if (kind == USBHID_SEND_NAPT || kind == USBHID_SEND_APPLY) {
        if (c->waitStart <= 0) {
            c->waitStart = now;
        } else if (now - c->waitStart >= 1000) {
            c->waitedMs += static_cast<uint32_t>(now - c->waitStart);
            c->waitStart = now;
            Net_ReportStatus(c, 5, c->waitedMs);
        }
    } else if (kind == USBHID_SEND_HEARTBEAT) {
        // Every heartbeat sent without an answer in between adds the gap since the last one, so
        // waitedMs grows until answered() resets it.
        if (c->waitStart > 0) {
            c->waitedMs += static_cast<uint32_t>(now - c->waitStart);
            Net_ReportStatus(c, 5, c->waitedMs);
        }
        c->waitStart = now;
    } else if (kind == USBHID_SEND_CONNECT) {
        // The devices carried by an outgoing connect message become ANNOUNCED as it leaves. The
        // server's list later confirms them.
        for (UsbHidDevice* d = c->plugged.next; d != &c->plugged; d = d->next)
            if (d->state == USBHID_DEV_IN_MESSAGE)
                d->state = USBHID_DEV_ANNOUNCED;
    }
}

// Runs on the worker and holds the work lock for the whole send. clearSendWork frees the packet
// and the work in every case, sent or not.
void Device_SendFunc(UsbHidWork* w) {
    auto* s = reinterpret_cast<UsbHidSendWork*>(w);
    TamselUSBHIDContext* c = s->context;
    {
        std::lock_guard<std::mutex> work(c->workLock);
        if (c->connected) {
            {
                std::lock_guard<std::mutex> device(c->deviceLock);
                answerWatch(c, s->kind);
            }
            // connected is checked again because answerWatch can report status 5. Over TCP past
            // the time-out, that report drops the link.
            if (c->connected && !Net_Send(c, s->packet.buffer, s->packet.length, s->kind == USBHID_SEND_NAPT)) {
                // Mode 2 only logs a failed send; every other mode drops the link and schedules a
                // reconnect after the reconnect interval.
                if (c->mode == 2) {
                    Cloud_Log(c->instance, CLOUD_LOG_WARNING, "Send package failed, Please check network status\n");
                } else {
                    Cloud_Log(c->instance, CLOUD_LOG_WARNING,
                              "Send package failed, Add Network reconnect work to core WorkQueue.\n");
                    usbnet_tcp_disconnect(c);
                    Net_QueueReconnect(c, false);
                }
            }
        }
    }
    clearSendWork(w);
}

} // namespace

// Takes ownership of the packet. If there is no queue, the allocation fails or the queueing fails,
// the packet is freed here.
void Device_QueueSend(TamselUSBHIDContext* c, UsbHidPacket* packet, uint32_t kind) {
    UM_WorkQueue* q = c->queue;
    void* block = UM_Malloc(c->cache, sizeof(UsbHidSendWork), "Device_QueueSend");
    if (!block || !q) {
        if (block)
            UM_Free(c->cache, block, "Device_QueueSend");
        USBHID_FreePacket(c->cache, packet);
        return;
    }
    auto* s = new (block) UsbHidSendWork();
    s->work.callback = Device_SendFunc;
    s->work.cleanup = clearSendWork;
    s->work.argument = c;
    s->context = c;
    s->packet = *packet;
    s->kind = kind;
    // The packet now lives in the work; nulling the caller's buffer keeps the caller from freeing
    // it a second time.
    packet->buffer = nullptr;
    if (!UM_QueueWork(q, &s->work, 0))
        clearSendWork(&s->work);
}

// Both device lists and the input queue are emptied; their heads stay behind as empty sentinels.
void Device_ClearAll(TamselUSBHIDContext* c) {
    std::lock_guard<std::mutex> device(c->deviceLock);
    for (UsbHidDevice* head : {&c->plugged, &c->plugout}) {
        while (head->next != head) {
            UsbHidDevice* d = head->next;
            unlink(d);
            freeDevice(c, d);
        }
    }
    dropQueuedReports(c);
}

// Allocates the entry and its descriptor in one block before touching the table, so a memory
// failure returns 1 and changes nothing.
int Device_Plugin(TamselUSBHIDContext* c, uint32_t kind, uint32_t deviceId, uint32_t handle, const uint8_t* descriptor,
                  uint16_t length) {
    std::lock_guard<std::mutex> device(c->deviceLock);
    auto* d = static_cast<UsbHidDevice*>(UM_Malloc(c->cache, sizeof(UsbHidDevice) + length, "_Device_Plugin"));
    if (!d) {
        Cloud_Log(c->instance, CLOUD_LOG_ERROR, "Memory is not enough.\n");
        return 1;
    }
    bool replaced = false;
    for (UsbHidDevice* e = c->plugged.next; e != &c->plugged;) {
        UsbHidDevice* next = e->next;
        if (e->handle == handle) {
            // The same handle, id and descriptor bytes mean the device is already present: the new
            // block is dropped and 0 returned.
            if (e->deviceId == deviceId && e->length == length && std::memcmp(e->descriptor, descriptor, length) == 0) {
                Cloud_Log(c->instance, CLOUD_LOG_INFO,
                          "Plugin device is already plugin: device_id=%08X handle=%08X, ignore.\n", deviceId, handle);
                freeDevice(c, d);
                return 0;
            }
            Cloud_Log(
                c->instance, CLOUD_LOG_INFO,
                "Plugin device handle is dup to another device: device_id=%08X handle=%08X, plugout the other, and "
                "plugin this.\n",
                deviceId, handle);
            // Every other plugged entry with this handle is removed, not only the first one. The
            // loop saves next before freeing.
            unlink(e);
            freeDevice(c, e);
            replaced = true;
        }
        e = next;
    }
    // A pending withdrawal for the same handle is dropped too; the replacement is announced
    // instead.
    for (UsbHidDevice* e = c->plugout.next; e != &c->plugout;) {
        UsbHidDevice* next = e->next;
        if (e->handle == handle) {
            Cloud_Log(c->instance, CLOUD_LOG_INFO,
                      "Plugin device handle is already plugout: device_id=%08X handle=%08X, plugin again.\n", deviceId,
                      handle);
            unlink(e);
            freeDevice(c, e);
            replaced = true;
        }
        e = next;
    }
    Cloud_Log(c->instance, CLOUD_LOG_INFO, "Plugin a new device: device_id=%08X handle=%08X desc_len=%d.\n", deviceId,
              handle, length);
    d->kind = kind;
    d->deviceId = deviceId;
    d->handle = handle;
    d->infoPresent = 0;
    d->descriptor = reinterpret_cast<uint8_t*>(d + 1);
    d->length = length;
    if (length)
        std::memcpy(d->descriptor, descriptor, length);
    // The server's device list carries this CRC back. ProcessHidDevListDesc compares it to confirm
    // the entry.
    d->check = Crypt_Crc32(d->descriptor, length);
    // A replacement starts as ANNOUNCE_AGAIN, a first plug-in as NEW. buildDeviceConnect handles
    // both alike.
    d->state = replaced ? USBHID_DEV_ANNOUNCE_AGAIN : USBHID_DEV_NEW;
    append(&c->plugged, d);
    return 0;
}

// The lookup uses the handle only; the deviceId is just logged. An unknown handle is ignored.
void Device_Plugout(TamselUSBHIDContext* c, uint32_t deviceId, uint32_t handle) {
    std::lock_guard<std::mutex> device(c->deviceLock);
    Cloud_Log(c->instance, CLOUD_LOG_INFO, "Plugout a hid_device: device_id=%08X handle=%08X.\n", deviceId, handle);
    UsbHidDevice* d = findByHandle(&c->plugged, handle);
    if (!d)
        return;
    unlink(d);
    // Only an entry the server already knows (ANNOUNCED or CONFIRMED) needs a withdrawal message.
    // Any other state is freed at once.
    if (d->state == USBHID_DEV_ANNOUNCED || d->state == USBHID_DEV_CONFIRMED) {
        d->state = USBHID_DEV_TO_WITHDRAW;
        append(&c->plugout, d);
    } else {
        freeDevice(c, d);
    }
}

// Does nothing before the apply answer. ProcessHidDevListDesc then finds the unannounced devices
// and commits them itself.
void Device_Commit(TamselUSBHIDContext* c) {
    if (!c->applied)
        return;
    // Under the work lock: stop cannot free the queue between the look and the queueing.
    std::lock_guard<std::mutex> work(c->workLock);
    UM_WorkQueue* q = c->queue;
    if (q)
        UM_QueueWork(q, &c->works[WORK_DEV_CONNECT], 1);
}

namespace {

// The device-connect message of every change not yet told to the server (under the
// work lock and the device lock, while applied); false when there is none.
bool buildDeviceConnect(TamselUSBHIDContext* c, UsbHidPacket* p) {
    // NEW and ANNOUNCE_AGAIN entries move into IN_MESSAGE. Entries already IN_MESSAGE from an
    // earlier message are counted again, so they are repeated until a send marks them ANNOUNCED.
    uint32_t outs = 0, ins = 0;
    for (UsbHidDevice* d = c->plugged.next; d != &c->plugged; d = d->next) {
        if (d->state == USBHID_DEV_NEW || d->state == USBHID_DEV_ANNOUNCE_AGAIN)
            d->state = USBHID_DEV_IN_MESSAGE;
        if (d->state == USBHID_DEV_IN_MESSAGE)
            ++ins;
    }
    // WITHDRAWN entries stay on the plug-out list until the server's list no longer holds them.
    // Until then each connect message repeats them.
    for (UsbHidDevice* d = c->plugout.next; d != &c->plugout; d = d->next) {
        if (d->state == USBHID_DEV_TO_WITHDRAW)
            d->state = USBHID_DEV_WITHDRAWN;
        if (d->state == USBHID_DEV_WITHDRAWN)
            ++outs;
    }
    if (outs + ins == 0)
        return false;
    auto* list = static_cast<UsbHidAnnounce*>(
        UM_Malloc(c->cache, static_cast<uint32_t>(sizeof(UsbHidAnnounce)) * (outs + ins), "Device_ConnectFunc"));
    if (!list)
        return false;
    // Withdrawals fill the front of the list and announcements follow, so the two slices split at
    // outs.
    uint32_t n = 0;
    for (UsbHidDevice* d = c->plugout.next; d != &c->plugout; d = d->next)
        if (d->state == USBHID_DEV_WITHDRAWN)
            list[n++] = {d->deviceId, d->handle, nullptr, 0};
    for (UsbHidDevice* d = c->plugged.next; d != &c->plugged; d = d->next)
        if (d->state == USBHID_DEV_IN_MESSAGE)
            list[n++] = {d->deviceId, d->handle, d->descriptor, d->length};
    // The counter is advanced on a copy and stored only when the message is built, so a failed
    // build uses up no counter values.
    uint32_t counter = c->counter;
    const bool built = Proto13_Gen_DevConnect(c->cache, c->sessionId, &counter, list, outs, list + outs, ins, p);
    if (built)
        c->counter = counter;
    UM_Free(c->cache, list, "Device_ConnectFunc");
    return built;
}

} // namespace

// Takes the work lock before the device lock, the order every path here uses when it holds both.
void Device_ConnectFunc(UsbHidWork* w) {
    auto* c = static_cast<TamselUSBHIDContext*>(w->argument);
    std::lock_guard<std::mutex> work(c->workLock);
    std::lock_guard<std::mutex> device(c->deviceLock);
    // Once a stop has begun, its own last message carries the changes.
    if (!c->applied || c->stopping)
        return;
    UsbHidPacket p;
    if (buildDeviceConnect(c, &p))
        Device_QueueSend(c, &p, USBHID_SEND_CONNECT);
}

// The count goes up under drainLock, so the waiter's predicate sees it. The notify follows the
// release.
void Device_DrainFunc(UsbHidWork* w) {
    auto* c = static_cast<TamselUSBHIDContext*>(w->argument);
    {
        std::lock_guard<std::mutex> hold(c->drainLock);
        ++c->drainsRun;
    }
    c->drainCv.notify_all();
}

// Each mark's number is the queued count after it. Example: with drainsQueued at 2 the mark is 3,
// and the wait ends once drainsRun reaches 3 or boundMs elapses.
void Device_SendLastChanges(TamselUSBHIDContext* c, uint32_t boundMs) {
    uint64_t mark;
    {
        std::lock_guard<std::mutex> work(c->workLock);
        UM_WorkQueue* q = c->queue;
        if (!q || !c->applied || !c->connected)
            return;
        // Messages are queued in the order their counters were taken, under this lock:
        // the withdrawal goes behind every message already built, and the mark behind it.
        {
            std::lock_guard<std::mutex> device(c->deviceLock);
            UsbHidPacket p;
            if (buildDeviceConnect(c, &p))
                Device_QueueSend(c, &p, USBHID_SEND_CONNECT);
        }
        // drainLock is taken while the work lock is still held, so mark numbers follow queue
        // order. If the mark cannot be queued, the stop does not wait.
        std::lock_guard<std::mutex> hold(c->drainLock);
        if (!UM_QueueWork(q, &c->works[WORK_DRAIN], 0))
            return;
        mark = ++c->drainsQueued;
    }
    std::unique_lock<std::mutex> hold(c->drainLock);
    // The predicate covers spurious wakeups and a mark that has already run before the wait
    // begins.
    c->drainCv.wait_for(hold, std::chrono::milliseconds(boundMs), [&] { return c->drainsRun >= mark; });
}

// Stops for good once applied. netConnect resets waitStart to 0, so the first run always builds
// and sends the request.
void Device_ApplyMappingFunc(UsbHidWork* w) {
    auto* c = static_cast<TamselUSBHIDContext*>(w->argument);
    if (c->applied)
        return;
    const bool tcp = c->mode == 3;
    if (c->connected) {
        std::lock_guard<std::mutex> work(c->workLock);
        // A positive waitStart means the TCP request already went out. Each later run only
        // advances the answer watch, which can drop the link through status 5.
        if (tcp && c->waitStart > 0) {
            // Over TCP the request goes once; a server that took the connection but never
            // answers would leave the link waiting for ever, since nothing else is sent
            // before the answer. The watch drops the link at the net exception time-out.
            std::lock_guard<std::mutex> device(c->deviceLock);
            answerWatch(c, USBHID_SEND_APPLY);
        } else {
            uint32_t counter = c->counter;
            UsbHidPacket p;
            if (USBHID_GenApplyMapping(c->cache, c->sessionId, &counter, &p)) {
                c->counter = counter;
                Device_QueueSend(c, &p, USBHID_SEND_APPLY);
            }
        }
    }
    // UDP may lose the request: it repeats until the server answers. TCP watches it.
    if (c->connected && !c->applied && c->queue) {
        // The work reschedules itself: every 1000 ms over TCP, every 100 ms otherwise, while
        // connected and not applied.
        w->delayMs = tcp ? 1000 : 100;
        UM_QueueDelayedWork(c->queue, w, 0);
    }
}

// Reports are dropped silently until applied, and for devices the server has not confirmed. Kept
// reports are copied into one node block each and wait for Device_HidInputFinished.
void Device_HidInputReport(TamselUSBHIDContext* c, uint32_t handle, const uint8_t* report, uint16_t length) {
    std::lock_guard<std::mutex> work(c->workLock);
    std::lock_guard<std::mutex> device(c->deviceLock);
    UsbHidDevice* d = findByHandle(&c->plugged, handle);
    if (!d || d->state != USBHID_DEV_CONFIRMED || !c->applied)
        return;
    auto* n =
        static_cast<UsbHidReportNode*>(UM_Malloc(c->cache, sizeof(UsbHidReportNode) + length, "Device_HidInputReport"));
    if (!n) {
        Cloud_Log(c->instance, CLOUD_LOG_ERROR, "Memory is not enough.\n");
        return;
    }
    n->handle = handle;
    n->length = length;
    n->bytes = reinterpret_cast<uint8_t*>(n + 1);
    if (length)
        std::memcpy(n->bytes, report, length);
    append(&c->inputQueue, n);
}

// Sends every queued report as one data message. The refs point into the nodes and are used before
// the nodes are freed.
void Device_HidInputFinished(TamselUSBHIDContext* c) {
    std::lock_guard<std::mutex> work(c->workLock);
    std::lock_guard<std::mutex> device(c->deviceLock);
    uint32_t count = 0;
    for (UsbHidReportNode* n = c->inputQueue.next; n != &c->inputQueue; n = n->next)
        ++count;
    if (c->applied && count) {
        auto* refs = static_cast<UsbHidReportRef*>(
            UM_Malloc(c->cache, static_cast<uint32_t>(sizeof(UsbHidReportRef)) * count, "Device_HidInputFinished"));
        if (refs) {
            uint32_t i = 0;
            for (UsbHidReportNode* n = c->inputQueue.next; n != &c->inputQueue; n = n->next)
                refs[i++] = {n->handle, n->bytes, n->length};
            uint32_t counter = c->counter;
            UsbHidPacket p;
            if (USBHID_GenInputReports(c->cache, c->sessionId, &counter, refs, count, &p)) {
                c->counter = counter;
                Device_QueueSend(c, &p, USBHID_SEND_DATA);
            }
            UM_Free(c->cache, refs, "Device_HidInputFinished");
        }
    }
    // The queue is emptied in every case, even when unapplied or out of memory, so reports never
    // carry into the next batch.
    dropQueuedReports(c);
}

// The key goes out without any device lookup, only once applied.
void Device_RemoteControlInput(TamselUSBHIDContext* c, const uint8_t key[8]) {
    std::lock_guard<std::mutex> work(c->workLock);
    std::lock_guard<std::mutex> device(c->deviceLock);
    if (!c->applied)
        return;
    uint32_t counter = c->counter;
    UsbHidPacket p;
    if (USBHID_GenRemoteKey(c->cache, c->sessionId, &counter, key, &p)) {
        c->counter = counter;
        Device_QueueSend(c, &p, USBHID_SEND_DATA);
    }
}

// Reconciles the server's list with the table. A negative count means an unreadable list, which is
// ignored.
void ProcessHidDevListDesc(TamselUSBHIDContext* c, const UsbHidDescriptor* list) {
    const int32_t count = USBHID_DevListCount(list);
    if (count < 0)
        return;
    bool commit = false;
    {
        std::lock_guard<std::mutex> device(c->deviceLock);
        for (int32_t i = 0; i < count; ++i) {
            const UsbHidListEntry e = USBHID_DevListEntry(list, static_cast<uint32_t>(i));
            UsbHidDevice* d = findByHandle(&c->plugged, e.handle);
            // A match on handle, id and CRC confirms the device. A leftover plug-out entry for
            // that handle has nothing left to withdraw.
            if (d && d->deviceId == e.deviceId && d->check == e.check) {
                d->state = USBHID_DEV_CONFIRMED;
                if (UsbHidDevice* out = findByHandle(&c->plugout, e.handle)) {
                    Cloud_Log(c->instance, CLOUD_LOG_INFO,
                              "exit in plugout_device_list_head_,delete it from plugout list\n");
                    unlink(out);
                    freeDevice(c, out);
                }
                continue;
            }
            // The server holds something the client does not. The existing plug-out entry is
            // marked again, or a bare entry without a descriptor is made for the withdrawal.
            commit = true;
            if (UsbHidDevice* out = findByHandle(&c->plugout, e.handle)) {
                out->state = USBHID_DEV_TO_WITHDRAW;
                continue;
            }
            auto* n = static_cast<UsbHidDevice*>(UM_Malloc(c->cache, sizeof(UsbHidDevice), "ProcessHidDevListDesc"));
            if (!n) {
                Cloud_Log(c->instance, CLOUD_LOG_ERROR, "Memory is not enough.\n");
                continue;
            }
            std::memset(n, 0, sizeof *n);
            n->deviceId = e.deviceId;
            n->handle = e.handle;
            n->state = USBHID_DEV_TO_WITHDRAW;
            Cloud_Log(c->instance, CLOUD_LOG_INFO, "Plugout a unknown_in_srv hid_device: device_id=%08X handle=%08X.\n",
                      e.deviceId, e.handle);
            append(&c->plugout, n);
        }
        // A linear scan of the list per device: the cost is devices times entries.
        const auto listed = [&](uint32_t handle) {
            for (int32_t i = 0; i < count; ++i)
                if (USBHID_DevListEntry(list, static_cast<uint32_t>(i)).handle == handle)
                    return true;
            return false;
        };
        for (UsbHidDevice* d = c->plugged.next; d != &c->plugged; d = d->next) {
            if (listed(d->handle) || d->state == USBHID_DEV_UNSUPPORTED)
                continue;
            // A device plugged before the link was applied is still new: it is announced now.
            if (d->state != USBHID_DEV_NEW)
                d->state = USBHID_DEV_ANNOUNCE_AGAIN;
            commit = true;
        }
        // A plug-out entry the server no longer lists is gone on both sides and is freed.
        for (UsbHidDevice* d = c->plugout.next; d != &c->plugout;) {
            UsbHidDevice* next = d->next;
            if (!listed(d->handle)) {
                Cloud_Log(c->instance, CLOUD_LOG_INFO, "server has not it,delete it from plugout list\n");
                unlink(d);
                freeDevice(c, d);
            }
            d = next;
        }
    }
    // Device_Commit takes the work lock, so it runs only after the device lock is released,
    // keeping the work-then-device order.
    if (commit)
        Device_Commit(c);
}

// UNSUPPORTED keeps ProcessHidDevListDesc from announcing the device again. The deviceId is only
// logged.
void Device_Unsupported(TamselUSBHIDContext* c, uint32_t deviceId, uint32_t handle) {
    std::lock_guard<std::mutex> device(c->deviceLock);
    if (UsbHidDevice* d = findByHandle(&c->plugged, handle)) {
        d->state = USBHID_DEV_UNSUPPORTED;
        Cloud_Log(c->instance, CLOUD_LOG_INFO, "Plugin a unsupported_in_srv hid_device: device_id=%08X handle=%08X.\n",
                  deviceId, handle);
    }
}

// Output that cannot be read, or for an unknown handle, is dropped. The callbacks run under the
// device lock, so they must not call back into functions here that take it.
void Device_HidSetOutput(TamselUSBHIDContext* c, const UsbHidDescriptor* desc) {
    UsbHidOutput o;
    if (!USBHID_ReadOutput(desc, &o))
        return;
    std::lock_guard<std::mutex> device(c->deviceLock);
    UsbHidDevice* d = findByHandle(&c->plugged, o.handle);
    if (!d)
        return;
    // Feature reports reach onFeature only for kind 1; for other kinds they are dropped.
    if (desc->tag == USBHID_TAG_FEATURE) {
        if (d->kind == 1)
            c->onFeature(c, o.handle, d->kind, o.reportId, o.data, c->instance);
        return;
    }
    switch (d->kind) {
    case 1:
    case 5: {
        // The report id is put before the data. Example: 3 data bytes give a 4-byte block with the
        // id at [0]. The block is freed after the callback, so the callback must copy what it
        // keeps.
        const uint32_t size = 1u + o.length;
        auto* block = static_cast<uint8_t*>(UM_Malloc(c->cache, size, "Device_HidSetOutput"));
        if (!block)
            return;
        block[0] = o.reportId;
        if (o.length)
            std::memcpy(block + 1, o.data, o.length);
        const TamselUsbHidOutputBlock record{block, static_cast<uint16_t>(size)};
        c->onEvent(c, o.handle, d->kind, reinterpret_cast<const uint8_t*>(&record), c->instance);
        UM_Free(c->cache, block, "Device_HidSetOutput");
        return;
    }
    case 2:
        // The LED byte comes first; nothing to hand over without it.
        if (o.length >= 1)
            c->onEvent(c, o.handle, d->kind, o.data, c->instance);
        return;
    // The first four bytes are two big-endian 16-bit values. Example: 01 02 00 10 gives 0x0102 and
    // 0x0010. The rest is passed by pointer into the frame.
    case 7: {
        if (o.length < 4)
            return;
        const TamselUsbHidRawOutput record{static_cast<uint16_t>(o.data[0] << 8 | o.data[1]),
                                           static_cast<uint16_t>(o.data[2] << 8 | o.data[3]), o.data + 4};
        c->onEvent(c, o.handle, d->kind, reinterpret_cast<const uint8_t*>(&record), c->instance);
        return;
    }
    // Kinds 3, 4, 6 and any others get no output.
    default: return;
    }
}

void Device_RemoteEvent(TamselUSBHIDContext* c, const uint8_t key[8]) {
    std::lock_guard<std::mutex> device(c->deviceLock);
    c->onEvent(c, 0, 1001, key, c->instance);
}

// The result is the raw UsbHidDeviceState value.
int Device_StateOf(TamselUSBHIDContext* c, uint32_t handle, bool plugoutList) {
    std::lock_guard<std::mutex> device(c->deviceLock);
    UsbHidDevice* d = findByHandle(plugoutList ? &c->plugout : &c->plugged, handle);
    return d ? static_cast<int>(d->state) : -1;
}
