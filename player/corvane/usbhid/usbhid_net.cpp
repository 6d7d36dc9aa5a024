// The link's connection: connect, receive and dispatch, heartbeat, the answer watch,
// address translation (mode 2) and reconnects. Everything runs on the core queue's
// worker; the network lock guards the socket and the link flags against stop.
#include "usbhid/usbhid_net.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <thread>

#include "corvane/core/cloud_log.h"
#include "usbhid/usbhid_context.h"
#include "usbhid/usbhid_device.h"

namespace {

// Mode 3 is TCP; netConnect opens UDP for modes 1 and 2.
bool isTcp(const TamselUSBHIDContext* c) { return c->mode == 3; }

// The connect's looks at its socket, and so at the stop.
constexpr uint32_t kConnectPollMs = 10;

// Without a queue, as after a stop, the work just ends. The work's own delayMs is used.
void requeue(TamselUSBHIDContext* c, UsbHidWork* w) {
    if (UM_WorkQueue* q = c->queue)
        UM_QueueDelayedWork(q, w, 0);
}

// Nulling the pointer lets Net_Send and the receive work see the loss, and makes repeated calls
// harmless.
void closeSocket(TamselUSBHIDContext* c) {
    if (c->socket) {
        Vesp_SocketClose(c->socket);
        c->socket = nullptr;
    }
}

// True only when the select succeeds and leaves the socket in its write set.
bool waitWritable(VespSocket* s, uint32_t ms) {
    VespSocket* write[1] = {s};
    return Vesp_SocketSelect(nullptr, 0, write, 1, nullptr, 0, ms) == 0 && write[0];
}

// Returns 1 on success, 0 on failure, with the socket then closed and nulled. Example: with a 5000
// ms time-out, a silent server costs about 500 looks before giving up.
int usbnet_tcp_connect(TamselUSBHIDContext* c) {
    if (Vesp_SocketOpen(&c->socket, VESP_TCP, 0) != 0)
        return 0;
    const VespAddress peer{c->serverAddress, c->serverPort};
    if (Vesp_SocketConnect(c->socket, &peer) != 0) {
        closeSocket(c);
        return 0;
    }
    const int64_t start = UM_NowMs();
    for (;;) {
        const int64_t before = UM_NowMs();
        if (waitWritable(c->socket, kConnectPollMs))
            break;
        // A refused connect never becomes writable, and the wait for it then returns at
        // once: it ends the attempt here, or the loop would spin until the time-out.
        if (c->stopping || Vesp_isSckReachable(c->socket) != 1 || UM_NowMs() - start > c->netExceptTimeoutMs) {
            closeSocket(c);
            return 0;
        }
        // Whatever else makes the wait come back early, the looks stay kConnectPollMs apart.
        const int64_t waited = UM_NowMs() - before;
        // A negative gap, from a clock step, gets no sleep.
        if (waited >= 0 && waited < kConnectPollMs)
            std::this_thread::sleep_for(std::chrono::milliseconds(kConnectPollMs - waited));
    }
    // Writable also ends a refused connect: only a clean socket counts.
    if (Vesp_isSckReachable(c->socket) != 1) {
        closeSocket(c);
        return 0;
    }
    const int32_t blocking = 0, on = 1;
    Vesp_SocketSetOpt(c->socket, 2, 5, &blocking, sizeof blocking);
    Vesp_SocketSetOpt(c->socket, 1, 4, &on, sizeof on);
    Cloud_Log(c->instance, CLOUD_LOG_INFO, "usbnet_tcp_connect %s ....\n", c->serverText);
    return 1;
}

// Connecting a datagram socket exchanges nothing, so success says nothing about the server. The
// repeated apply and NAPT requests and the answer watch cover that.
int udpConnect(TamselUSBHIDContext* c) {
    if (Vesp_SocketOpen(&c->socket, VESP_UDP, 0) != 0)
        return 0;
    // A connected datagram socket takes datagrams from its peer only.
    const VespAddress peer{c->serverAddress, c->serverPort};
    if (Vesp_SocketConnect(c->socket, &peer) != 0) {
        closeSocket(c);
        return 0;
    }
    return 1;
}

// An existing connection returns 1 at once. openedBefore switches the connect work's log to the
// reconnect wording.
int netConnect(TamselUSBHIDContext* c) {
    if (c->connected)
        return 1;
    UM_MemoryReport(c->cache);
    {
        std::lock_guard<std::mutex> net(c->networkLock);
        c->openedBefore = 1;
        int ok = 0;
        if (c->mode == 1 || c->mode == 2)
            ok = udpConnect(c);
        else if (c->mode == 3)
            ok = usbnet_tcp_connect(c);
        if (!ok) {
            Net_ReportStatus(c, 2, 0);
            return 0;
        }
        // A new link starts with an empty receive buffer and a stopped answer clock.
        c->connected = 1;
        c->receiveLength = 0;
        std::memset(c->receiveBuffer, 0, sizeof c->receiveBuffer);
        c->waitedMs = 0;
        c->waitStart = 0;
        Net_ReportStatus(c, 1, 0);
    }
    UM_WorkQueue* q = c->queue;
    if (!q)
        return 1;
    // Mode 2 first asks for address translation, and afterTranslation then starts the apply. Other
    // modes apply at once. The receive work starts 20 ms later.
    if (c->mode == 2) {
        c->works[WORK_NAPT].delayMs = 0;
        UM_QueueDelayedWork(q, &c->works[WORK_NAPT], 1);
    } else {
        c->works[WORK_APPLY].delayMs = 0;
        UM_QueueDelayedWork(q, &c->works[WORK_APPLY], 1);
    }
    c->works[WORK_RECEIVE].delayMs = 20;
    UM_QueueDelayedWork(q, &c->works[WORK_RECEIVE], 1);
    return 1;
}

// Status 4 goes out, and waitStart 0 lets answerWatch start a fresh clock on the next request.
void answered(TamselUSBHIDContext* c) {
    Net_ReportStatus(c, 4, 0);
    c->waitedMs = 0;
    c->waitStart = 0;
}

// One frame off the front of the buffer: > 0 its length, 0 incomplete, < 0 invalid.
int64_t dispatchFrame(TamselUSBHIDContext* c, const uint8_t* data, uint32_t available) {
    auto frame = std::make_unique<UsbHidFrame>();
    const int64_t r = USBHID_ReadFrame(data, available, frame.get());
    if (r <= 0)
        return r;
    // A frame failing the check counts as invalid, and Net_ProcessBytes then drops the whole
    // buffer.
    if (USBHID_CheckMessage(frame.get(), c->mode, c->agreementId) != 0)
        return -1;
    const UsbHidFrame& f = *frame;
    switch (f.msgId) {
    case USBHID_MSG_APPLY_MAPPING_ANSWER:
        // Only the first apply answer sets applied and starts the heartbeat. Its device list is
        // processed on every answer.
        if (!c->applied) {
            c->applied = 1;
            answered(c);
            if (UM_WorkQueue* q = c->queue)
                UM_QueueDelayedWork(q, &c->works[WORK_HEARTBEAT], 1);
        }
        for (uint32_t i = 0; i < f.bodyCount; ++i)
            if (f.body[i].tag == USBHID_TAG_DEV_LIST)
                ProcessHidDevListDesc(c, &f.body[i]);
        break;
    case USBHID_MSG_DEV_CONNECT_ANSWER:
        // This return code drops the link and reconnects without delay. r is still returned, and
        // the cleared connected flag ends Net_ProcessBytes' loop.
        if (f.returnCode == 0x31500001) {
            Cloud_Log(
                c->instance, CLOUD_LOG_WARNING,
                "Server response client is not apply mapping, disconnect, Add reconnect work to core WorkQueue.\n");
            usbnet_tcp_disconnect(c);
            Net_QueueReconnect(c, true);
            return r;
        }
        answered(c);
        for (uint32_t i = 0; i < f.bodyCount; ++i) {
            uint32_t id, handle;
            if (f.body[i].tag == USBHID_TAG_DEV_LIST)
                ProcessHidDevListDesc(c, &f.body[i]);
            if (f.body[i].tag == USBHID_TAG_UNSUPPORTED && USBHID_ReadUnsupported(&f.body[i], &id, &handle))
                Device_Unsupported(c, id, handle);
        }
        break;
    case USBHID_MSG_SERVER_OUTPUT:
        for (uint32_t i = 0; i < f.bodyCount; ++i) {
            const UsbHidDescriptor& d = f.body[i];
            const uint8_t* key;
            if (d.tag == USBHID_TAG_OUTPUT || d.tag == USBHID_TAG_OUTPUT_ID || d.tag == USBHID_TAG_FEATURE)
                Device_HidSetOutput(c, &d);
            else if (d.tag == USBHID_TAG_REMOTE_KEY && USBHID_ReadRemoteEvent(&d, &key))
                Device_RemoteEvent(c, key);
        }
        break;
    case USBHID_MSG_NAPT_ANSWER:
        for (uint32_t i = 0; i < f.bodyCount; ++i) {
            uint32_t address;
            uint16_t port;
            // Only the first address is taken. Net_ProcessBytes calls afterTranslation once its
            // loop ends, not this handler.
            if (f.body[i].tag == USBHID_TAG_NAPT_ADDRESS && !c->translated &&
                USBHID_ReadNaptAddress(&f.body[i], &address, &port)) {
                c->translated = 1;
                c->serverAddress = address;
                c->serverPort = port;
                UM_AddrToString(address, port, c->serverText);
            }
        }
        answered(c);
        break;
    default: // keep-alive answer
        break;
    }
    return r;
}

// Repeats the last status, stops the NAPT repeats and points the socket at the translated address.
// translatedConnected stays 0 if that connect fails.
void afterTranslation(TamselUSBHIDContext* c) {
    Cloud_Log(c->instance, CLOUD_LOG_INFO, "NaptAgreement success,server address is %s.\n", c->serverText);
    Net_ReportStatus(c, c->linkStatus, 0);
    UM_WorkQueue* q = c->queue;
    UM_DequeueDelayedWork(q, &c->works[WORK_NAPT]);
    {
        std::lock_guard<std::mutex> net(c->networkLock);
        const VespAddress peer{c->serverAddress, c->serverPort};
        if (c->socket && Vesp_SocketConnect(c->socket, &peer) == 0)
            c->translatedConnected = 1;
    }
    c->works[WORK_APPLY].delayMs = 0;
    if (q)
        UM_QueueDelayedWork(q, &c->works[WORK_APPLY], 1);
}

} // namespace

// Status 5 over TCP drops the link once waitedMs reaches the net exception time-out. Example:
// time-out 65000 and waitedMs 66000 disconnect and schedule a reconnect after the interval.
void Net_ReportStatus(TamselUSBHIDContext* c, uint32_t status, uint32_t value) {
    c->linkStatus = status;
    c->onStatus(c, status, value, c->instance);
    if (status == 5 && isTcp(c) && c->connected && c->waitedMs >= c->netExceptTimeoutMs) {
        Cloud_Log(c->instance, CLOUD_LOG_WARNING,
                  "Heartbeat failed, disconnect and add reconnect work to core WorkQueue.\n");
        usbnet_tcp_disconnect(c);
        Net_QueueReconnect(c, false);
    }
}

// Any pending connect work is removed first, so only one is ever scheduled. The reconnect does
// nothing during a stop.
void Net_QueueReconnect(TamselUSBHIDContext* c, bool atOnce) {
    UM_WorkQueue* q = c->queue;
    if (!q || c->stopping)
        return;
    UsbHidWork& w = c->works[WORK_NET_CONNECT];
    UM_DequeueDelayedWork(q, &w);
    w.delayMs = atOnce ? 0 : c->reconnectIntervalMs;
    UM_QueueDelayedWork(q, &w, 0);
}

// The receive work is dequeued before the network lock is taken. Clearing applied stops the
// Device_* senders until the next apply answer.
void usbnet_tcp_disconnect(TamselUSBHIDContext* c) {
    UM_WorkQueue* q = c->queue;
    UM_DequeueDelayedWork(q, &c->works[WORK_RECEIVE]);
    std::lock_guard<std::mutex> net(c->networkLock);
    if (isTcp(c))
        Cloud_Log(c->instance, CLOUD_LOG_INFO, "usbnet_tcp_disconnect %s ....\n", c->serverText);
    closeSocket(c);
    const bool was = c->connected;
    c->connected = c->translated = c->translatedConnected = c->applied = 0;
    // Status 3 is reported only on a change, so repeated failed connects report it once.
    if (was || c->linkStatus != 3) {
        c->linkStatus = 3;
        c->onStatus(c, 3, 0, c->instance);
    }
    UM_DequeueDelayedWork(q, &c->works[WORK_HEARTBEAT]);
}

// The delay is set before the attempt, so a failed attempt is retried after the reconnect
// interval. A success queues nothing further here.
void Net_ConnectWorkFunc(UsbHidWork* w) {
    auto* c = static_cast<TamselUSBHIDContext*>(w->argument);
    if (c->stopping)
        return;
    w->delayMs = c->reconnectIntervalMs;
    Cloud_Log(c->instance, CLOUD_LOG_INFO,
              c->openedBefore ? "Reconnect to server %s ....\n" : "Connect to server %s ....\n", c->serverText);
    if (netConnect(c)) {
        Cloud_Log(c->instance, CLOUD_LOG_INFO, "Connect to server success.\n");
        return;
    }
    Cloud_Log(c->instance, CLOUD_LOG_WARNING,
              "Connect to server failed, Add network reconnect work to core WorkQueue.\n");
    usbnet_tcp_disconnect(c);
    requeue(c, w);
}

// Example: with 3800 bytes held and 200 arriving, only 96 fit, so the buffer is dropped and -1
// returned.
int Net_ProcessBytes(TamselUSBHIDContext* c, const uint8_t* data, uint32_t length) {
    if (length > USBHID_RECEIVE_BUFFER - c->receiveLength) {
        c->receiveLength = 0;
        return -1;
    }
    std::memcpy(c->receiveBuffer + c->receiveLength, data, length);
    c->receiveLength += length;
    const bool wasTranslated = c->translated;
    int result = 0;
    // Whole frames are dispatched and removed from the front. The loop stops once a frame drops
    // the link.
    while (c->receiveLength > 0 && c->connected) {
        const uint8_t first = c->receiveBuffer[0];
        // 0x3B envelopes are taken only under a configured name, which this system never gives.
        if (first != USBHID_PROTOCOL && first != USBHID_PROTOCOL_NAPT) {
            result = -1;
            break;
        }
        const int64_t r = dispatchFrame(c, c->receiveBuffer, c->receiveLength);
        if (r == 0) {
            // A frame that cannot fit the receive area never completes.
            if (c->receiveLength >= USBHID_HEADER) {
                const uint64_t need = (static_cast<uint64_t>(c->receiveBuffer[3]) << 24 | c->receiveBuffer[4] << 16 |
                                       c->receiveBuffer[5] << 8 | c->receiveBuffer[6]) +
                                      7;
                if (need > USBHID_RECEIVE_BUFFER)
                    result = -1;
            }
            break;
        }
        if (r < 0) {
            result = -1;
            break;
        }
        // The unread remainder moves to the front for the next frame.
        std::memmove(c->receiveBuffer, c->receiveBuffer + r, c->receiveLength - static_cast<uint32_t>(r));
        c->receiveLength -= static_cast<uint32_t>(r);
    }
    if (result < 0)
        c->receiveLength = 0;
    // Translation is acted on once, after the buffer is handled, and only if the link survived.
    if (!wasTranslated && c->translated && c->connected)
        afterTranslation(c);
    return result;
}

// Keeps reading while data is ready. A 5 ms select with nothing ready requeues the work with its
// delay and frees the worker.
void Net_ReceiveWorkFunc(UsbHidWork* w) {
    auto* c = static_cast<TamselUSBHIDContext*>(w->argument);
    uint8_t chunk[USBHID_RECEIVE_BUFFER];
    while (!c->stopping) {
        if (!c->connected || !c->socket)
            return;
        VespSocket* read[1] = {c->socket};
        if (Vesp_SocketSelect(read, 1, nullptr, 0, nullptr, 0, 5) != 0 || !read[0]) {
            requeue(c, w);
            return;
        }
        uint32_t got = 0;
        // Over TCP only the free room is read, so a stream in order never overflows the buffer.
        const uint32_t room = USBHID_RECEIVE_BUFFER - c->receiveLength;
        // A datagram longer than the free room is cut by the kernel: read the whole and let
        // the length check refuse it.
        if (Vesp_SocketRecv(c->socket, chunk, isTcp(c) ? room : sizeof chunk, &got) != 0) {
            // A failed TCP read means the connection is gone. Over UDP the error is ignored and
            // the work requeued.
            if (isTcp(c)) {
                Cloud_Log(c->instance, CLOUD_LOG_WARNING,
                          "Connection is disconnected, Add reconnect work to core WorkQueue.\n");
                usbnet_tcp_disconnect(c);
                Net_QueueReconnect(c, false);
                return;
            }
            requeue(c, w);
            return;
        }
        Cloud_Log(c->instance, CLOUD_LOG_DEBUG, "received data %d bytes\n", got);
        if (Net_ProcessBytes(c, chunk, got) < 0) {
            Cloud_Log(c->instance, CLOUD_LOG_WARNING, "Invalid packet.\n");
            if (isTcp(c)) {
                Cloud_Log(c->instance, CLOUD_LOG_WARNING, "Disconnect and add reconnect work to core WorkQueue.\n");
                usbnet_tcp_disconnect(c);
                Net_QueueReconnect(c, false);
                return;
            }
            requeue(c, w);
            return;
        }
        if (!c->connected)
            return; // the frame asked for a reconnect
    }
}

// Runs every 1000 ms while connected; every fifth run also reports memory. The counter is copied
// and stored only on success.
void Net_HeartbeatWorkFunc(UsbHidWork* w) {
    auto* c = static_cast<TamselUSBHIDContext*>(w->argument);
    if (!c->connected)
        return;
    Cloud_Log(c->instance, CLOUD_LOG_DEBUG, "Heartbeat!\n");
    {
        std::lock_guard<std::mutex> work(c->workLock);
        uint32_t counter = c->counter;
        UsbHidPacket p;
        if (USBHID_GenHeartbeat(c->cache, c->sessionId, &counter, &p)) {
            c->counter = counter;
            Device_QueueSend(c, &p, USBHID_SEND_HEARTBEAT);
        }
    }
    if (++c->heartbeats % 5 == 0)
        UM_MemoryReport(c->cache);
    w->delayMs = 1000;
    requeue(c, w);
}

// Repeats every 100 ms until translated or disconnected. This request takes no counter.
void Net_NaptWorkFunc(UsbHidWork* w) {
    auto* c = static_cast<TamselUSBHIDContext*>(w->argument);
    if (c->translated || !c->connected)
        return;
    Cloud_Log(c->instance, CLOUD_LOG_DEBUG, "NaptAgreement!\n");
    {
        std::lock_guard<std::mutex> work(c->workLock);
        UsbHidPacket p;
        if (USBHID_GenNaptRequest(c->cache, c->sessionId, c->agreementId, &p))
            Device_QueueSend(c, &p, USBHID_SEND_NAPT);
    }
    w->delayMs = 100;
    requeue(c, w);
}

// Returns 1 once every byte is sent, else 0. Messages whose first byte is USBHID_PROTOCOL are
// never dumped.
int Net_Send(TamselUSBHIDContext* c, const uint8_t* data, uint32_t length, int isNapt) {
    if (!c->connected)
        return 0;
    // The bytes are logged as hex only at the dump level: input reports are the user's keys.
    if (Cloud_LogEnabled(c->instance, CLOUD_LOG_DUMP) && data[0] != USBHID_PROTOCOL) {
        char line[32 * 3 + 8];
        for (uint32_t i = 0; i < length; i += 32) {
            int n = std::snprintf(line, sizeof line, i == 0 ? "Send: " : "      ");
            for (uint32_t k = i; k < length && k < i + 32; ++k)
                n += std::snprintf(line + n, sizeof line - n, "%02X ", data[k]);
            Cloud_Log(c->instance, CLOUD_LOG_DUMP, "%s\n", line);
        }
    }
    std::lock_guard<std::mutex> net(c->networkLock);
    if (!c->socket)
        return 0;
    // Once the socket points at the translated address, NAPT requests are dropped and reported as
    // sent.
    if (isNapt && c->translatedConnected)
        return 1;
    // TCP may take part of the data per call: each chunk waits up to 1 s for writability, and a
    // zero-byte send fails the whole.
    if (isTcp(c)) {
        uint32_t done = 0;
        while (done < length) {
            if (!waitWritable(c->socket, 1000))
                return 0;
            uint32_t sent = 0;
            if (Vesp_SocketSend(c->socket, data + done, length - done, &sent) != 0 || sent == 0)
                return 0;
            done += sent;
            Cloud_Log(c->instance, CLOUD_LOG_DUMP, "Vesp_SocketSendsuccess\n");
        }
        return 1;
    }
    uint32_t sent = 0;
    // A datagram must go out in one send of the full length.
    return Vesp_SocketSend(c->socket, data, length, &sent) == 0 && sent == length;
}
