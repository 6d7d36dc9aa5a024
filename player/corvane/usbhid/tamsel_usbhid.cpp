// The link's context: creation, start and stop, and the calls of the host threads.
#include "usbhid/tamsel_usbhid.h"

#include <cstdio>
#include <cstring>
#include <new>

#include "corvane/core/cloud_log.h"
#include "usbhid/usbhid_context.h"
#include "usbhid/usbhid_descriptors.h"
#include "usbhid/usbhid_device.h"
#include "usbhid/usbhid_net.h"

namespace {

// These no-op handlers stand in for null callbacks, so the context can call onEvent, onStatus and
// onFeature without checking them.
void noEvent(void*, uint32_t, uint32_t, const uint8_t*, CloudInstance*) {}
void noStatus(void*, uint32_t, uint32_t, CloudInstance*) {}
void noFeature(void*, uint32_t, uint32_t, uint8_t, const uint8_t*, CloudInstance*) {}

// memcpy reads the value in native byte order from any alignment, since record fields sit at odd
// offsets.
uint32_t readU32(const uint8_t* p) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}
uint16_t readU16(const uint8_t* p) {
    uint16_t v;
    std::memcpy(&v, p, 2);
    return v;
}
// Reads a pointer value that is stored inside the record's bytes.
const uint8_t* readPtr(const uint8_t* p) {
    const uint8_t* v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// Binds a work slot to its function, with the context as its argument, and clears its queue,
// cleanup and flags.
void setupWork(TamselUSBHIDContext* c, UsbHidWorkIndex i, UsbHidWorkFn fn) {
    UsbHidWork& w = c->works[i];
    w.callback = fn;
    w.argument = c;
    w.queue = nullptr;
    w.cleanup = nullptr;
    w.queued = 0;
    w.running = 0;
}

// Kinds 1 to 7: a CustomHidDevice's (device id, handle, descriptor), or the handle of a
// built-in kind.
struct DeviceArgs {
    // A commit of 1 makes the connect or disconnect call follow the plug change with
    // Device_Commit.
    uint32_t deviceId, handle, commit;
    const uint8_t* descriptor;
    uint16_t length;
};
bool readDevice(uint32_t kind, const uint8_t* device, uint32_t length, DeviceArgs* out) {
    if (!device)
        return false;
    // Kind 1 lays out commit, device id and handle at 4 bytes each, then a 2-byte descriptor
    // length, then the descriptor.
    if (kind == 1) {
        if (length < 14)
            return false;
        out->commit = readU32(device);
        out->deviceId = readU32(device + 4);
        out->handle = readU32(device + 8);
        out->length = readU16(device + 12);
        // The descriptor must fit in the record: a length field of 50 needs at least 64 bytes. A
        // 16-bit length plus 14 cannot overflow.
        if (14u + out->length > length)
            return false;
        out->descriptor = device + 14;
        return true;
    }
    // Built-in kinds 2 to 7 carry only a 4-byte handle. Their descriptor comes from
    // Device_BuiltinDescriptor and their commit is always 1.
    if (kind < 2 || kind > 7 || length < 4)
        return false;
    out->commit = 1;
    out->deviceId = 0;
    out->handle = readU32(device);
    out->descriptor = Device_BuiltinDescriptor(kind, &out->length);
    return true;
}

} // namespace

void UM_AddrToString(uint32_t address, uint16_t port, char text[32]) {
    const auto* a = reinterpret_cast<const uint8_t*>(&address);
    const auto* p = reinterpret_cast<const uint8_t*>(&port);
    // Address bytes print in memory order, which for a network-order address is dotted order. The
    // port is rebuilt high byte first, so network bytes 0x1F 0x90 print as 8080.
    std::snprintf(text, 32, "%u.%u.%u.%u:%u", a[0], a[1], a[2], a[3], static_cast<unsigned>(p[0] << 8 | p[1]));
}

extern "C" {

TamselUSBHIDContext* TamselUSBHID_Create(uint32_t options, TamselUsbHidEventFn onEvent, TamselUsbHidFeatureFn onFeature,
                                         TamselUsbHidStatusFn onStatus, CloudInstance* instance) {
    Cloud_Log(instance, CLOUD_LOG_INFO, "Create TamselUSBHID context instance ...\n");
    // With nothrow, a failed allocation returns null here instead of throwing out of an extern "C"
    // function.
    auto* c = new (std::nothrow) TamselUSBHIDContext();
    if (!c) {
        Cloud_Log(instance, CLOUD_LOG_ERROR, "Create TamselUSBHID context instance failed.\n");
        return nullptr;
    }
    // Each list head points to itself, which makes the three lists start empty.
    c->plugged.next = c->plugged.prev = &c->plugged;
    c->plugout.next = c->plugout.prev = &c->plugout;
    c->inputQueue.next = c->inputQueue.prev = &c->inputQueue;
    // Work functions are bound once here. Start sets only the delays, so the bindings survive a
    // stop and restart.
    setupWork(c, WORK_APPLY, Device_ApplyMappingFunc);
    setupWork(c, WORK_DEV_CONNECT, Device_ConnectFunc);
    setupWork(c, WORK_NET_CONNECT, Net_ConnectWorkFunc);
    setupWork(c, WORK_RECEIVE, Net_ReceiveWorkFunc);
    setupWork(c, WORK_HEARTBEAT, Net_HeartbeatWorkFunc);
    setupWork(c, WORK_NAPT, Net_NaptWorkFunc);
    setupWork(c, WORK_DRAIN, Device_DrainFunc);
    c->options = options;
    c->instance = instance;
    c->onEvent = onEvent ? onEvent : noEvent;
    c->onStatus = onStatus ? onStatus : noStatus;
    c->onFeature = onFeature ? onFeature : noFeature;
    c->cache = UM_CreateCache(instance);
    // When the cache cannot be made, the context is deleted and no partial instance is returned.
    if (!c->cache) {
        delete c;
        Cloud_Log(instance, CLOUD_LOG_ERROR, "Not enough memory, create TamselUSBHID context instance failed.\n");
        return nullptr;
    }
    Cloud_Log(instance, CLOUD_LOG_INFO, "Create TamselUSBHID context instance (%p) success.\n", static_cast<void*>(c));
    return c;
}

int TamselUSBHID_Destroy(TamselUSBHIDContext* c) {
    if (!c)
        return 1;
    Cloud_Log(c->instance, CLOUD_LOG_INFO, "Destroy TamselUSBHID context instance (%p) ...\n", static_cast<void*>(c));
    // A started context is refused, so Stop must come first. The refusal happens after the destroy
    // line has already been logged.
    if (c->started)
        return 1;
    Device_ClearAll(c);
    Cloud_Log(c->instance, CLOUD_LOG_INFO, "Free memory cache.\n");
    UM_DestroyCache(c->cache);
    Cloud_Log(c->instance, CLOUD_LOG_INFO, "Finalize TamselUSBHID success.\n");
    Cloud_Log(c->instance, CLOUD_LOG_INFO, "Destroy TamselUSBHID context instance (%p) success.\n",
              static_cast<void*>(c));
    delete c;
    return 0;
}

int TamselUSBHID_Start(TamselUSBHIDContext* c, uint32_t netExceptTimeoutS, uint32_t reconnectIntervalS, uint32_t mode,
                       uint16_t agreementId, const uint8_t sessionId[8], uint32_t serverAddress, uint16_t serverPort,
                       uint32_t /*nameLength*/, const char* /*name*/) {
    if (!c || !sessionId)
        return 1;
    Cloud_Log(
        c->instance, CLOUD_LOG_INFO,
        "Start TamselUSBHID (%p) protocol=%d net_except_timeout=%d(s) reconnect_interval=%d(s) agreement_id=%d...\n",
        static_cast<void*>(c), mode, netExceptTimeoutS, reconnectIntervalS, agreementId);
    if (c->started) {
        Cloud_Log(c->instance, CLOUD_LOG_ERROR, "Start TamselUSBHID (%p) failed.\n", static_cast<void*>(c));
        return 1;
    }
    // Seconds become milliseconds in 32 bits, which wraps for values above 4294967 seconds.
    c->netExceptTimeoutMs = netExceptTimeoutS * 1000u;
    c->reconnectIntervalMs = reconnectIntervalS * 1000u;
    c->stopping = 0;
    c->linkStatus = 0;
    c->waitedMs = 0;
    c->lastWaitReport = 0;
    // Link flags are cleared on each start, so a restart after Stop begins as not connected and
    // not translated.
    c->connected = c->translated = c->translatedConnected = c->applied = 0;
    c->waitStart = -1;
    c->mode = mode;
    c->agreementId = agreementId;
    c->serverAddress = serverAddress;
    c->serverPort = serverPort;
    UM_AddrToString(serverAddress, serverPort, c->serverText);
    std::memcpy(c->sessionId, sessionId, 8);
    c->works[WORK_APPLY].delayMs = 0;
    c->works[WORK_NET_CONNECT].delayMs = 0;
    c->works[WORK_RECEIVE].delayMs = 20;
    c->works[WORK_HEARTBEAT].delayMs = 1000;
    c->works[WORK_NAPT].delayMs = 0;
    Cloud_Log(c->instance, CLOUD_LOG_INFO, "Create core WorkQueue.\n");
    UM_WorkQueue* q = UM_CreateWorkQueue("tamselusbhid_core", c->cache);
    if (!q) {
        Cloud_Log(c->instance, CLOUD_LOG_ERROR, "Create core WorkQueue failed, return FAILURE.\n");
        Cloud_Log(c->instance, CLOUD_LOG_ERROR, "Start TamselUSBHID (%p) failed.\n", static_cast<void*>(c));
        return 1;
    }
    c->queue = q;
    // Only the network connect work is queued here. started is set only after the queue exists, so
    // a failed start leaves started at 0 and the start can be retried.
    UM_QueueDelayedWork(q, &c->works[WORK_NET_CONNECT], 1);
    c->started = 1;
    Cloud_Log(c->instance, CLOUD_LOG_INFO, "Start TamselUSBHID (%p) success.\n", static_cast<void*>(c));
    return 0;
}

int TamselUSBHID_Stop(TamselUSBHIDContext* c) {
    if (!c || !c->started)
        return 1;
    Cloud_Log(c->instance, CLOUD_LOG_INFO, "Stop TamselUSBHID (%p) ...\n", static_cast<void*>(c));
    // stopping is raised before the queue stops, so work still running can see that a stop is
    // under way.
    c->stopping = 1;
    UM_WorkQueue* q = c->queue;
    UM_StopWorkQueue(q);
    {
        std::lock_guard<std::mutex> work(c->workLock);
        c->started = 0;
        // Five of the slots are taken off the queue. The network is disconnected and the queue
        // destroyed while workLock is still held.
        for (UsbHidWorkIndex i : {WORK_NAPT, WORK_APPLY, WORK_HEARTBEAT, WORK_NET_CONNECT, WORK_RECEIVE})
            UM_DequeueDelayedWork(q, &c->works[i]);
        Cloud_Log(c->instance, CLOUD_LOG_INFO, "Close network connection.\n");
        usbnet_tcp_disconnect(c);
        c->queue = nullptr;
        UM_DestroyWorkQueue(q);
        // The flags of every slot are cleared, since the destroyed queue will run none of them.
        for (auto& w : c->works) {
            w.queued = 0;
            w.running = 0;
        }
        // A mark the queue dropped unrun is counted as run, so that the next stop's
        // mark is not taken for an older one.
        std::lock_guard<std::mutex> hold(c->drainLock);
        c->drainsRun = c->drainsQueued;
    }
    Cloud_Log(c->instance, CLOUD_LOG_INFO, "Stop TamselUSBHID (%p) success.\n", static_cast<void*>(c));
    return 0;
}

int TamselUSBHID_DeviceConnect(TamselUSBHIDContext* c, uint32_t kind, const uint8_t* device, uint32_t length) {
    DeviceArgs a{};
    if (!c || !readDevice(kind, device, length, &a))
        return 1;
    Device_Plugin(c, kind, a.deviceId, a.handle, a.descriptor, a.length);
    if (a.commit == 1)
        Device_Commit(c);
    return 0;
}

int TamselUSBHID_DeviceDisconnect(TamselUSBHIDContext* c, uint32_t kind, const uint8_t* device, uint32_t length) {
    DeviceArgs a{};
    if (!c || !readDevice(kind, device, length, &a))
        return 1;
    Device_Plugout(c, a.deviceId, a.handle);
    if (a.commit == 1)
        Device_Commit(c);
    return 0;
}

// The record layout depends on type. Unknown types, a null context or a null record give 1.
int TamselUSBHID_Input(TamselUSBHIDContext* c, uint32_t type, const uint8_t* record, uint32_t length) {
    if (!c || !record)
        return 1;
    // Indexed by the record type: each fixed-size kind reads a 4-byte handle followed by
    // fixed[type] report bytes.
    static const uint16_t fixed[] = {0, 0, 8, 4, 6, 11};
    switch (type) {
    case USBHID_RECORD_BATCH: {
        if (length < sizeof(TamselUsbHidBatchRecord))
            return 1;
        TamselUsbHidBatchRecord batch;
        std::memcpy(&batch, record, sizeof batch);
        if (!batch.batch || batch.length < 4)
            return 1;
        // A batch is a 4-byte count followed by one entry per report: a 4-byte handle, a 2-byte
        // length, then the report bytes.
        const uint32_t count = readU32(batch.batch);
        uint32_t pos = 4, total = 0;
        // Only reports that lie within the batch's length are read.
        for (uint32_t i = 0; i < count && pos + 6 <= batch.length; ++i) {
            const uint32_t handle = readU32(batch.batch + pos);
            const uint16_t len = readU16(batch.batch + pos + 4);
            total += len;
            if (pos + 6u + len > batch.length)
                break;
            Device_HidInputReport(c, handle, batch.batch + pos + 6, len);
            pos += 6u + len;
        }
        // The declared shape is checked after delivery and only triggers a warning. Two reports of
        // 8 and 4 bytes need 12 + 12 + 4 = 28 bytes.
        if (static_cast<uint64_t>(total) + 6ull * count + 4 != batch.length)
            Cloud_Log(c->instance, CLOUD_LOG_WARNING,
                      "Input buffer format is invalid, count=%d, total_rpt_len+6*count+4=%d, input_len=%d.\n", count,
                      static_cast<int>(total + 6 * count + 4), batch.length);
        // Input is marked finished only when the batch declared at least one report.
        if (count)
            Device_HidInputFinished(c);
        return 0;
    }
    case USBHID_RECORD_KEYBOARD:
    case USBHID_RECORD_MOUSE:
    case USBHID_RECORD_MOUSE_WHEEL:
    case USBHID_RECORD_GAMEPAD:
        if (length < 4u + fixed[type])
            return 1;
        Device_HidInputReport(c, readU32(record), record + 4, fixed[type]);
        Device_HidInputFinished(c);
        return 0;
    case USBHID_RECORD_VENDOR: {
        // A vendor record is a handle, a 2-byte count and a pointer to count reports of 16 bytes
        // each.
        if (length < 6 + sizeof(void*))
            return 1;
        const uint32_t handle = readU32(record);
        const uint16_t count = readU16(record + 4);
        const uint8_t* reports = readPtr(record + 6);
        if (!reports && count)
            return 1;
        for (uint16_t i = 0; i < count; ++i)
            Device_HidInputReport(c, handle, reports + 16u * i, 16);
        Device_HidInputFinished(c);
        return 0;
    }
    case USBHID_RECORD_RAW_VENDOR: {
        if (length < 8 + sizeof(void*))
            return 1;
        const uint32_t handle = readU32(record);
        const uint16_t a = readU16(record + 4), b = readU16(record + 6);
        const uint8_t* data = readPtr(record + 8);
        // a*b fits in 32 bits even at 65535 each, and the 0xFFFF limit below makes the cast to
        // uint16_t lossless.
        const uint32_t size = 4u + static_cast<uint32_t>(a) * b;
        if ((!data && size > 4) || size > 0xFFFF)
            return 1;
        auto* report = static_cast<uint8_t*>(UM_Malloc(c->cache, size, "TamselUSBHID_Input"));
        // When allocation fails, the input is dropped and 0 is still returned.
        if (!report)
            return 0;
        // The header puts b and then a, each high byte first, ahead of the copied data.
        report[0] = static_cast<uint8_t>(b >> 8);
        report[1] = static_cast<uint8_t>(b);
        report[2] = static_cast<uint8_t>(a >> 8);
        report[3] = static_cast<uint8_t>(a);
        if (size > 4)
            std::memcpy(report + 4, data, size - 4);
        Device_HidInputReport(c, handle, report, static_cast<uint16_t>(size));
        Device_HidInputFinished(c);
        // The report buffer is freed as soon as it has been handed over and marked finished.
        UM_Free(c->cache, report, "TamselUSBHID_Input");
        return 0;
    }
    default: return 1;
    }
}

int TamselUSBHID_RemoteControlInput(TamselUSBHIDContext* c, const uint8_t key[8]) {
    if (!c || !key)
        return 1;
    Device_RemoteControlInput(c, key);
    return 0;
}

void TamselUSBHID_MarkDisconnected(TamselUSBHIDContext* c) {
    if (!c)
        return;
    // The stop begins here: a connect attempt under way gives up at its next look (it
    // holds the network lock taken below), and no new one starts.
    c->stopping = 1;
    // A session unplugs its devices just before it stops the instance: the withdrawal
    // leaves while the connection stands, so the server does not keep the session's
    // devices, and after the messages already built, so that it sees no counter missing.
    Device_SendLastChanges(c, c->lastChangesBoundMs);
    // The network lock is taken only after the last changes have been sent, and connected is
    // cleared under it.
    std::lock_guard<std::mutex> net(c->networkLock);
    c->connected = 0;
}

} // extern "C"
