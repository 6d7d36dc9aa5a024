// The A/V stream channel's thread and the calls that steer it.
//
// One round of the thread takes the channel lock and runs up to three steps: connect,
// apply, play. A step either lets the round go on to the next step, asks to idle for a
// while, or ends the channel for good. Starts, stops and finals from other threads take
// the same lock, so their changes land between two steps; the waits inside a step are
// cut into short slices and end early when one of them is waiting for the lock.
#include <arpa/inet.h>

#include <atomic>
#include <cstdio>
#include <cstring>

#include "corvane/avplay/avplay_codec.h"
#include "corvane/avplay/avplay_thread.h"
#include "corvane/core/channel_steps.h"
#include "corvane/core/cloud_instance.h"
#include "corvane/core/cloud_log.h"
#include "corvane/core/vesp_multi.h"
#include "corvane/edge/edge_session.h"
#include "corvane/nat/translation.h"

namespace {

// Stack size in bytes and priority handed to Vesp_CreateThread for the channel's thread in
// AvPlay_Init.
constexpr uint32_t kThreadStack = 65536;
constexpr int kThreadPriority = 2;
// Defaults for the AvplayTimers fields; timer() picks one whenever its field is 0.
constexpr uint32_t kDefaultSilenceMs = 10000;
constexpr uint32_t kDefaultApplyWindowMs = 10000;
constexpr uint32_t kDefaultApplyRetryMs = 2000;
constexpr uint32_t kDefaultConnectTimeoutMs = 5000;
constexpr uint32_t kDefaultNaptTimeoutMs = 10000;
// Single-wait lengths: a connect awaits up to 1000 ms per round, an apply 500 ms, the play step 20
// ms; the translation's value goes into its TransferPlan.
constexpr uint32_t kConnectWaitMs = 1000;
constexpr uint32_t kApplyWaitMs = 500;
constexpr uint32_t kPlayWaitMs = 20;
constexpr uint32_t kNaptWaitMs = 200;
// Passed to StreamConnectPlan with the connect wait and timeout; awaitConnect decides when the
// retries are spent.
constexpr uint32_t kConnectRetries = 2;
// Millisecond clock for start times, where 0 means "not started".
uint32_t stamp() {
    const uint32_t t = static_cast<uint32_t>(Vesp_GetTime());
    // A 32-bit reading of exactly 0, as at the wrap of the cast, becomes 1, so a start time stored
    // from it still reads as started.
    return t ? t : 1;
}

// A zero field picks the default: timer(0, 10000) is 10000, timer(300, 10000) is 300, which is how
// tests shorten the waits.
uint32_t timer(uint32_t value, uint32_t fallback) { return value ? value : fallback; }

CloudAvplayInfo& avOf(CloudInstance* instance) { return instance->stAvplayInfo; }
// The channel's own copy, written by AvPlay_Start under the lock, not the edge's live one.
const EdgeResources& resourcesOf(CloudInstance* instance) { return instance->stAvplayInfo.resources; }
const EdgeAddressRecord& addressOf(CloudInstance* instance) { return resourcesOf(instance).address[EDGE_SERVICE_AV]; }
// Action 1 is the one that opens a socket in AvPlay_Start; with any other action the apply step
// finds no address and ends the channel.
bool hasAddress(CloudInstance* instance) { return addressOf(instance).present && addressOf(instance).action == 1; }
uint8_t protocolOf(CloudInstance* instance) { return addressOf(instance).protocol; }
// Protocols 1 and 2 send the apply with SendTo to the translation peer and resend it every round;
// 3 and 7 send it over a connection and resend it on the retry timer.
bool isUdpProtocol(uint8_t p) { return p == 1 || p == 2; }
bool isStreamProtocol(uint8_t p) { return p == 3 || p == 7; }

// One round's context: an event to raise once the lock is released.
struct Round {
    // Rebuilt at the start of every round by AvplaySteps::lockChannel, so one round's event is
    // raised at most once.
    CloudInstance* instance;
    uint32_t eventKind = 0;
    uint32_t eventOk = 0;
    bool event = false;
};

// A second call in the same round replaces the first: only the last kind and result reach onEvent.
void raiseLater(Round& round, uint32_t kind, uint32_t ok) {
    round.event = true;
    round.eventKind = kind;
    round.eventOk = ok;
}

// The thread's waits end early when it is to stop or a start, stop or final waits for
// the lock.
ChannelYield yieldOf(CloudInstance* instance) {
    // Pointers, not copies: the wait helpers read stopFlag and waiters live while they wait.
    const CloudAvplayInfo& av = avOf(instance);
    return {&av.stopFlag, &av.waiters};
}

int waitReady(CloudInstance* instance, VespSocket* socket, bool write, uint32_t timeoutMs) {
    return Channel_WaitReady(yieldOf(instance), socket, write, timeoutMs);
}

void lockChannel(CloudAvplayInfo& av) { Vesp_WaitSemaphore(av.lock, VESP_WAIT_FOREVER); }
void unlockChannel(CloudAvplayInfo& av) { Vesp_ReleaseSemaphore(av.lock); }

void lockFromOutside(CloudAvplayInfo& av) {
    // Channel_LockFromOutside gets the waiters counter and a lambda that takes the semaphore, so
    // the thread's sliced waits see a caller waiting and end early.
    Channel_LockFromOutside(av.waiters, [&av] { lockChannel(av); });
}

void emptyBuffer(CloudAvplayInfo& av) {
    // Null after AvPlay_Final has freed the area.
    if (av.buffer)
        av.buffer->filled = 0;
}

// Closes the socket and opens a new one of the same kind. The receive-buffer size is
// set only when the socket is opened for an assignment.
void reopenSocket(CloudInstance* instance) {
    CloudAvplayInfo& av = avOf(instance);
    // A failure is logged only when the link has a socket kind.
    if (av.link.reopenSocket() != 0 && av.link.socketKind)
        Cloud_Log(instance, CLOUD_LOG_ERROR, "%s()-->Error! Reopen socket failed\n", "AvPlay_ReOpen_Socket");
}

// The connection is to be made again; the player keeps running.
void reconnect(CloudInstance* instance) {
    CloudAvplayInfo& av = avOf(instance);
    if (av.link.restart() != 0 && av.link.socketKind)
        Cloud_Log(instance, CLOUD_LOG_ERROR, "%s()-->Error! Reopen socket failed\n", "AvPlay_ReOpen_Socket");
    // Held bytes came from the old connection; kept, they would be read as the start of a frame on
    // the new one.
    emptyBuffer(av);
}

// Everything again from the connect: socket, translation, apply, and the player.
void fullReset(CloudInstance* instance) {
    CloudAvplayInfo& av = avOf(instance);
    // reconnect also empties the area; the two stores after it make the connect step translate
    // again and the play step start the player again.
    reconnect(instance);
    av.link.nat.state = TRANSFER_TO_TRANSLATE;
    Cloud_StoreShared(av.eAvplayStatus, AV_PLAY_TO_START);
}

const char* addressText(const VespAddress& a, char* out, size_t size) {
    char ip[INET_ADDRSTRLEN] = "";
    in_addr in{};
    in.s_addr = a.address;
    inet_ntop(AF_INET, &in, ip, sizeof ip);
    std::snprintf(out, size, "%s:%u", ip, static_cast<unsigned>(ntohs(a.port)));
    return out;
}

// ---- receive and parse ---------------------------------------------------------------

void onStreamData(void* context, uint32_t seqNo, const uint8_t* payload, uint32_t length, uint32_t frameLength) {
    // Called by AV_ReadFrames from readHeld, on this channel's thread, once for each stream-data
    // descriptor.
    auto* instance = static_cast<CloudInstance*>(context);
    CloudAvplayInfo& av = avOf(instance);
    const uint32_t now = stamp();
    // The ledger is shared with takeWindow, which the feedback channel calls from its own thread
    // under the same semaphore.
    Vesp_WaitSemaphore(instance->reportSemaphore, VESP_WAIT_FOREVER);
    av.streamLoss.arrive(seqNo, frameLength, now);
    Vesp_ReleaseSemaphore(instance->reportSemaphore);
    // Arrival is counted before the sink check, so while no player runs, payloads are dropped but
    // still show in the loss windows.
    const VespMultiPushData sink = av.buffer->sink;
    if (!sink) {
        Cloud_Log(instance, CLOUD_LOG_DEBUG, "%s()-->Debug! TS Project = NULL\n", "AV_ParseAvStreamData");
        return;
    }
    sink(instance, payload, length);
}

void onTiming(void* context, const AvTimingRecord* t) {
    auto* instance = static_cast<CloudInstance*>(context);
    CloudAvplayInfo& av = avOf(instance);
    // A record whose ID is not above the highest seen is dropped, and the highest is never
    // lowered: after ID 40, a record with ID 12 is not reported.
    if (t->id <= av.highestTimingId)
        return;
    av.highestTimingId = t->id;
    // highestTimingId advances even when no statistics callback is set.
    if (!instance->statisticsNotify)
        return;
    // One byte more than AV_TIMING_TEXT_SIZE, so the terminator fits after a text of full size;
    // thread_local keeps the 4097 bytes off the thread's stack.
    thread_local char text[AV_TIMING_TEXT_SIZE + 1];
    std::memcpy(text, t->text ? t->text : reinterpret_cast<const uint8_t*>(""), t->textLength);
    text[t->textLength] = 0;
    // Unsigned subtraction survives the clock's wrap: with lr 4294967000 and a clock of 296, the
    // round trip is 592 ms.
    const uint32_t roundTrip = static_cast<uint32_t>(Vesp_GetTime()) - t->lr;
    instance->statisticsNotify(instance, t->encodingTime, t->waitSendingTime, roundTrip, av.receivedRateKbps,
                               t->renderingFps, text);
}

void onAnswer(void* context, uint16_t msgId, uint32_t returnCode) {
    // Accepted answers stay silent; refusals also reach the apply step through
    // AvReadResult::refusals.
    if (!returnCode)
        return;
    Cloud_Log(static_cast<CloudInstance*>(context), CLOUD_LOG_ERROR,
              "%s()-->Error! Av answer refused, MsgID = %#x ReturnCode = %#x\n", "AvPlay_Request_Apply", msgId,
              returnCode);
}

// Ignored: a datagram that is not the server's stream (a stranger's, or an empty one).
enum class Received { Failed, Ignored, Nothing, Bytes };
// read is filled only for Bytes; the other kinds leave it zeroed, so its counters report nothing
// found.
struct ReceiveOutcome {
    Received kind;
    uint32_t bytes;
    AvReadResult read;
};

// Every whole frame held in the area, then the rest moved to the front. While the
// apply is answered (holdStream) stream frames wait: the player is not started yet.
AvReadResult readHeld(CloudInstance* instance, bool holdStream) {
    CloudAvplayInfo& av = avOf(instance);
    AvplayReceiveBuffer& b = *av.buffer;
    const AvStreamEvents events{instance, onStreamData, onTiming, onAnswer};
    // Passing the full area size lets the reader mark a frame that can never fit as unusable
    // rather than wait for it forever.
    const AvReadResult read = AV_ReadFrames(instance, b.area, b.filled, AV_RECEIVE_AREA_SIZE, &events, holdStream);
    if (read.consumed) {
        // With 1000 bytes filled and 700 consumed, the last 300 bytes move to the front and filled
        // becomes 300, so the next receive appends to the incomplete frame.
        std::memmove(b.area, b.area + read.consumed, b.filled - read.consumed);
        b.filled -= read.consumed;
    }
    // Bytes that can never form a frame: a datagram's are dropped; on a connection the
    // stream is out of step, which the caller mends by connecting again.
    if (read.unusable && av.link.socketKind == CHANNEL_SOCKET_UDP)
        b.filled = 0;
    return read;
}

// One receive into the free part of the area, then every whole frame it completes.
ReceiveOutcome TsReceive(CloudInstance* instance, bool holdStream = false) {
    CloudAvplayInfo& av = avOf(instance);
    AvplayReceiveBuffer& b = *av.buffer;
    ReceiveOutcome out{Received::Nothing, 0, {}};
    // Receives go only into the free tail, after bytes of a frame still incomplete.
    const uint32_t room = AV_RECEIVE_AREA_SIZE - b.filled;
    uint32_t n = 0;
    if (av.link.socketKind == CHANNEL_SOCKET_UDP) {
        VespAddress from{};
        if (Vesp_SocketReceiveFrom(av.link.socket, &from, b.area + b.filled, room, &n) != 0) {
            // A datagram socket has no connection to lose: what fails here is an empty
            // datagram (the porting layer reports one so), which anybody may send. It
            // is dropped like a stranger's; the silence guard still sees a dead server.
            Cloud_Log(instance, CLOUD_LOG_DEBUG, "%s()-->Debug! Receivefrom error time = %d bufsize =%d\n", "TsReceive",
                      static_cast<int>(Vesp_GetTime()), static_cast<int>(room));
            out.kind = Received::Ignored;
            return out;
        }
        // Only the A/V server the channel applied to sends stream data.
        if (from.address != av.link.nat.peer.address || from.port != av.link.nat.peer.port) {
            char text[32];
            Cloud_Log(instance, CLOUD_LOG_DEBUG, "%s()-->Debug! Datagram from %s ignored\n", "TsReceive",
                      addressText(from, text, sizeof text));
            out.kind = Received::Ignored;
            return out;
        }
    } else {
        // A full area reads as a zero-length receive.
        if (room == 0)
            return out;
        // A failed receive on a connection returns Failed, which both callers answer with
        // fullReset.
        if (Vesp_SocketRecv(av.link.socket, b.area + b.filled, room, &n) != 0) {
            Cloud_Log(instance, CLOUD_LOG_ERROR, "%s()-->Error! Ts Receive Failure\n", "TsReceive");
            out.kind = Received::Failed;
            return out;
        }
    }
    // Zero bytes, from a full area or an empty read, return Nothing; on a connection both callers
    // then reconnect, which empties the area.
    if (n == 0)
        return out;
    out.kind = Received::Bytes;
    out.bytes = n;
    b.filled += n;
    // rateBytes sums every receive since the last rate update.
    av.rateBytes += n;
    const uint32_t elapsed = Channel_Since(av.rateStartMs);
    // Bytes times 8 per millisecond is kbit/s: 250,000 bytes in 1000 ms give 2000. The 64-bit
    // product keeps counts above 536,870,911 bytes from overflowing.
    if (elapsed > 999) {
        av.receivedRateKbps = static_cast<uint32_t>(uint64_t{av.rateBytes} * 8 / elapsed);
        av.rateStartMs = stamp();
        av.rateBytes = 0;
    }
    // Frames are read after every receive, so an answer or stream frame is handed out as soon as
    // its last byte arrives.
    out.read = readHeld(instance, holdStream);
    return out;
}

// ---- connect step ----------------------------------------------------------------------

ChannelStep napt(CloudInstance* instance) {
    static const char* const fn = "AvPlay_Napt_Once";
    CloudAvplayInfo& av = avOf(instance);
    const TransferPlan plan{TRANSFER_SERVICE_AV,
                            1,
                            addressOf(instance).agreementId,
                            kNaptWaitMs,
                            timer(av.timers.naptTimeoutMs, kDefaultNaptTimeoutMs),
                            "Av UDP Napt Start",
                            "AV UDP Napt Success"};
    // One pass of the translation per round; its result alone picks the step.
    const TransferStep step = Transfer_NaptOnce(instance, av.link.socket, &av.link.nat, &plan, yieldOf(instance));
    switch (step) {
    // A translation that times out ends the channel's thread, not just this round.
    case TRANSFER_STEP_TIMED_OUT:
        av.link.setConnect(CHANNEL_CONNECT_FAILED);
        Cloud_Log(instance, CLOUD_LOG_ERROR, "%s()-->Error! UDP Napt Timeout %d\n", fn,
                  static_cast<int>(Channel_Since(av.link.nat.startTime)));
        return ChannelStep::end();
    case TRANSFER_STEP_TRANSLATED:
        // The translation sent the first keep-alive; the play step's schedule counts from it.
        av.keepAliveTime = Channel_Stamp();
        av.link.setConnect(CHANNEL_CONNECTED);
        return ChannelStep::go();
    // Still translating: the round ends and the next one goes on after 20 ms.
    default: return ChannelStep::idle(20);
    }
}

ChannelStep connectStream(CloudInstance* instance) {
    static const char* const fn = "Connect_Tcp";
    CloudAvplayInfo& av = avOf(instance);
    // Only chooses the log text; the socket kind was set when the link was assigned.
    const bool srt = protocolOf(instance) == 7;
    // With no socket, one is opened first; if that fails too, the round idles 200 ms.
    if (!av.link.socket) {
        reopenSocket(instance);
        if (!av.link.socket)
            return ChannelStep::idle(200);
    }
    const uint32_t timeoutMs = timer(av.timers.connectTimeoutMs, kDefaultConnectTimeoutMs);
    const StreamConnectPlan plan{kConnectWaitMs, timeoutMs, kConnectRetries};
    // A connect is started only from CHANNEL_TO_CONNECT; later rounds only await the one in
    // progress. A failed start is logged but still awaited, so awaitConnect judges it.
    if (av.link.connectState() == CHANNEL_TO_CONNECT) {
        char text[32];
        Cloud_Log(instance, CLOUD_LOG_INFO, "%s()-->Info! AV Connect server address is %s.\n", fn,
                  addressText(av.link.nat.peer, text, sizeof text));
        const int r = av.link.startConnect();
        if (r != 0)
            Cloud_Log(instance, CLOUD_LOG_ERROR, "%s()-->Error! AV Connect Error %d\n", fn, r);
    }
    uint32_t elapsed = 0;
    const StreamConnect connect = av.link.awaitConnect(yieldOf(instance), plan, &elapsed);
    switch (connect) {
    case StreamConnect::Connected:
        Cloud_Log(instance, CLOUD_LOG_INFO,
                  srt ? "%s()-->Info! AV RUDP Select Connect OK\n" : "%s()-->Info! AV Tcp Select Connect OK\n", fn);
        return ChannelStep::go();
    case StreamConnect::Waiting: return ChannelStep::idle(1);
    case StreamConnect::Retry:
        Cloud_Log(instance, CLOUD_LOG_INFO, "%s()-->Info! AV Connect Reconnect time = %d\n", fn, av.link.retry);
        return ChannelStep::idle(200);
    case StreamConnect::Reopen: break;
    }
    // Reopen: awaitConnect has given up on this socket, so a fresh one of the same kind replaces
    // it for the next round.
    reopenSocket(instance);
    Cloud_Log(instance, CLOUD_LOG_INFO, "%s()-->Info! AV Connect Reconnect Timeout %d\n", fn,
              static_cast<int>(timeoutMs));
    return ChannelStep::idle(200);
}

ChannelStep AvPlay_Connect_Deal_Function(CloudInstance* instance) {
    CloudAvplayInfo& av = avOf(instance);
    switch (protocolOf(instance)) {
    // Plain datagrams need no connect or translation: the link is marked connected at once.
    case 1:
        av.link.setConnect(CHANNEL_CONNECTED);
        Cloud_Log(instance, CLOUD_LOG_INFO, "%s()-->Info! UDP Connect OK\n", "AvPlay_Connect");
        return ChannelStep::go();
    case 2: return napt(instance);
    case 3:
    case 7: return connectStream(instance);
    // An unknown protocol idles without ending, so the thread survives until a later start brings
    // another assignment.
    default:
        Cloud_Log(instance, CLOUD_LOG_ERROR, "%s()-->Error! IP Error uProtocol\n", "AvPlay_Connect");
        return ChannelStep::idle(200);
    }
}

// ---- apply step --------------------------------------------------------------------------

// Sends the apply. Go when sent; otherwise the step to take.
ChannelStep AvPlay_SendRequestMsg(CloudInstance* instance) {
    static const char* const fn = "AvPlay_SendRequestMsg";
    CloudAvplayInfo& av = avOf(instance);
    // The frame has 16 bytes to spare beyond AV_APPLY_FRAME_SIZE; a length of 0 is still handled
    // below.
    uint8_t frame[AV_APPLY_FRAME_SIZE + 16];
    const uint32_t length = AV_MakeApplyRequestMsg(instance, instance->edge.sessionId, frame, sizeof frame);
    uint32_t sent = 0;
    // On datagrams a failed send only idles 200 ms: the apply state stays, and the next round
    // sends again within its window.
    if (isUdpProtocol(protocolOf(instance))) {
        if (!length || !av.link.socket ||
            Vesp_SocketSendTo(av.link.socket, &av.link.nat.peer, frame, length, &sent) != 0)
            return ChannelStep::idle(200);
        return ChannelStep::go();
    }
    // On a connection a short send counts as a failure: part of a frame left on the stream would
    // put the server's reading out of step, so the connection is made again.
    if (length && av.link.socket && Vesp_SocketSend(av.link.socket, frame, length, &sent) == 0 && sent == length)
        return ChannelStep::go();
    Cloud_Log(instance, CLOUD_LOG_ERROR, "%s()-->Error! AV TCP Send av Request Error\n", fn);
    reconnect(instance);
    return ChannelStep::idle(200);
}

ChannelStep AvPlay_Request_Apply(CloudInstance* instance) {
    static const char* const fn = "AvPlay_Request_Apply";
    CloudAvplayInfo& av = avOf(instance);
    const int ready = waitReady(instance, av.link.socket, false, kApplyWaitMs);
    // A timeout ends the round but keeps the apply waiting; AvPlay_Request_Once decides about
    // resending.
    if (ready == VESP_TIMEOUT) {
        Cloud_Log(instance, CLOUD_LOG_DEBUG, "%s()-->Debug! Av Request Apply Error\n", fn);
        return ChannelStep::idle(1);
    }
    // Stream frames that come with the answer wait in the area until the player runs.
    const ReceiveOutcome got = ready == 0 ? TsReceive(instance, true) : ReceiveOutcome{Received::Failed, 0, {}};
    if (got.kind == Received::Failed) {
        fullReset(instance);
        return ChannelStep::idle(10);
    }
    if (got.kind == Received::Ignored)
        return ChannelStep::idle(1);
    // Datagrams idle 200 ms and are sent again next round; a connection idles 5 ms and waits for
    // the retry timer.
    if (got.read.refusals) {
        // A refusal is no grant: the apply goes on as if it had not been answered.
        Cloud_Log(instance, CLOUD_LOG_ERROR, "%s()-->Error! AvPlay Apply refused\n", fn);
        return ChannelStep::idle(isUdpProtocol(protocolOf(instance)) ? 200 : 5);
    }
    // Any frame with a good header, or a stream frame held back, counts as the grant, even without
    // a zero-code answer; held stream frames stay in the area for AvPlay_IP.
    if (got.read.validFrames || got.read.heldStream) {
        Cloud_Log(instance, CLOUD_LOG_INFO, "%s()-->Info! AvPlay Apply OK\n", fn);
        av.link.setRequest(CHANNEL_GRANTED);
        return ChannelStep::go();
    }
    // Bytes but no whole frame yet: unusable bytes on a connection mean the stream is out of step;
    // otherwise the rest of the frame is awaited.
    if (got.kind == Received::Bytes) {
        if (got.read.unusable && !isUdpProtocol(protocolOf(instance))) {
            reconnect(instance);
            return ChannelStep::idle(10);
        }
        return ChannelStep::idle(5);
    }
    // Nothing on a connection, an empty read or a full area, is logged as a disconnect.
    if (isStreamProtocol(protocolOf(instance))) {
        Cloud_Log(
            instance, CLOUD_LOG_ERROR,
            protocolOf(instance) == 7 ? "%s()-->Error! AV RUDP DisConnect\n" : "%s()-->Error! AV TCP DisConnect\n", fn);
        reconnect(instance);
        return ChannelStep::idle(10);
    }
    // Only datagrams get here, after an empty datagram from the peer, measured from applyStart of
    // the current window.
    const uint32_t elapsed = Channel_Since(av.link.applyStart);
    // Once the window has passed, the apply fails and the step ends the channel's thread.
    if (elapsed >= timer(av.timers.applyWindowMs, kDefaultApplyWindowMs)) {
        av.link.setRequest(CHANNEL_REQUEST_FAILED);
        Cloud_Log(instance, CLOUD_LOG_ERROR, "%s()-->Error! rev_len=0 AV Receive Apply Timeout %d\n", fn,
                  static_cast<int>(elapsed));
        return ChannelStep::end();
    }
    return ChannelStep::idle(5);
}

ChannelStep AvPlay_Request_Once(CloudInstance* instance) {
    static const char* const fn = "AvPlay_Request_Once";
    CloudAvplayInfo& av = avOf(instance);
    const uint8_t protocol = protocolOf(instance);
    // For datagrams the window opens in the first round, and the apply is sent again in every
    // round of it.
    if (isUdpProtocol(protocol)) {
        if (av.link.requestState() == CHANNEL_TO_APPLY) {
            av.link.applyStart = stamp();
            av.link.setRequest(CHANNEL_APPLY_WAITING);
        }
        // When the window is over the state returns to CHANNEL_TO_APPLY, so the next round opens a
        // new one: with the default, every 10,000 ms.
        if (Channel_Since(av.link.applyStart) >= timer(av.timers.applyWindowMs, kDefaultApplyWindowMs)) {
            Cloud_Log(instance, CLOUD_LOG_INFO, "%s()-->Info! AvPlay Send Request Timeout\n", fn);
            av.link.setRequest(CHANNEL_TO_APPLY);
            return ChannelStep::idle(10);
        }
        const ChannelStep sent = AvPlay_SendRequestMsg(instance);
        if (sent.next != ChannelNext::Go)
            return sent;
        return AvPlay_Request_Apply(instance);
    }
    if (isStreamProtocol(protocol)) {
        // On a connection the apply is sent once per attempt; applyStart times that attempt.
        if (av.link.requestState() == CHANNEL_TO_APPLY) {
            Cloud_Log(instance, CLOUD_LOG_INFO,
                      protocol == 7 ? "%s()-->Info! RUDP AV Request Start,(%d)\n"
                                    : "%s()-->Info! Tcp AV Request Start,(%d)\n",
                      fn, protocol);
            av.link.applyStart = stamp();
            av.link.setRequest(CHANNEL_APPLY_WAITING);
            const ChannelStep sent = AvPlay_SendRequestMsg(instance);
            if (sent.next != ChannelNext::Go)
                return sent;
        } else if (Channel_Since(av.link.applyStart) >= timer(av.timers.applyRetryMs, kDefaultApplyRetryMs)) {
            emptyBuffer(av);
            ++av.link.retry;
            av.link.setRequest(CHANNEL_TO_APPLY);
            return ChannelStep::idle(10);
        }
        return AvPlay_Request_Apply(instance);
    }
    // An unknown protocol in the apply step ends the thread for good.
    Cloud_Log(instance, CLOUD_LOG_ERROR, "%s()-->Error! ERROR uProtocol %s, %d\n", fn, "av", protocol);
    return ChannelStep::end();
}

ChannelStep AvPlay_Request_Deal_Function(CloudInstance* instance) {
    CloudAvplayInfo& av = avOf(instance);
    // Without an AV address with action 1 the apply fails and the thread ends for good.
    if (!hasAddress(instance)) {
        Cloud_Log(instance, CLOUD_LOG_ERROR, "%s()-->Error! NO AV Address Desc\n", "AvPlay_Request_Deal_Function");
        av.link.setRequest(CHANNEL_REQUEST_FAILED);
        return ChannelStep::end();
    }
    return AvPlay_Request_Once(instance);
}

// ---- play step ---------------------------------------------------------------------------

void allStatesIdle(CloudAvplayInfo& av) {
    // link.clear resets the connection and apply states; the status goes to IDLE, where the play
    // step only idles.
    av.link.clear();
    Cloud_StoreShared(av.eAvplayStatus, AV_PLAY_IDLE);
}

void resetCounters(CloudInstance* instance) {
    CloudAvplayInfo& av = avOf(instance);
    // The ledger and lossFlag are read by the feedback channel under reportSemaphore; the rate
    // fields are touched only by this thread.
    Vesp_WaitSemaphore(instance->reportSemaphore, VESP_WAIT_FOREVER);
    av.streamLoss.reset();
    av.lossFlag = 0;
    Vesp_ReleaseSemaphore(instance->reportSemaphore);
    av.rateStartMs = stamp();
    av.rateBytes = 0;
}

AvPlayIpParam streamParam(CloudInstance* instance) {
    const EdgeResources& r = resourcesOf(instance);
    AvPlayIpParam p{};
    p.videoType = r.videoType;
    p.audioType = r.audioType;
    // The PIDs are filled only when progNum is 0; otherwise they stay 0 from the value
    // initialisation.
    if (r.progNum == 0) {
        p.videoPid = r.videoPid;
        p.audioPid = r.audioPid;
        p.pcrPid = r.pcrPid;
    }
    return p;
}

// Starts the platform player; false when it could not be started.
bool av_play_ip(Round& round) {
    static const char* const fn = "AV_Play_IP";
    CloudInstance* instance = round.instance;
    CloudAvplayInfo& av = avOf(instance);
    resetCounters(instance);
    // Cleared before the start, so a later final AV_Stop stops this player too.
    Cloud_StoreShared(av.playerStopped, 0);
    int64_t t = Vesp_GetTime();
    // Any player still running for this instance is stopped first; the instance's address is
    // passed as the handle.
    Vesp_MultiAvPlayStop(instance, reinterpret_cast<uintptr_t>(instance));
    Cloud_Log(instance, CLOUD_LOG_INFO, "%s()-->Info! AV_Play_IP: Stop  Success = %u\n", fn,
              static_cast<unsigned>(Vesp_GetTime() - t));
    t = Vesp_GetTime();
    AvPlayIpParam param = streamParam(instance);
    VespMultiPushData sink = nullptr;
    const int r = Vesp_MultiAvPlayStart(instance, &param, &sink);
    Cloud_Log(instance, CLOUD_LOG_INFO, "%s()-->Info! AV_Play_IP: Avplay Success time = %u\n", fn,
              static_cast<unsigned>(Vesp_GetTime() - t));
    // A zero result without a sink is a failure as well: stream data would have nowhere to go.
    if (r != 0 || !sink) {
        Cloud_Log(instance, CLOUD_LOG_ERROR, "%s()-->Error! Set IP Avplay Ts ERROR\n", fn);
        // With the status IDLE the play step idles until a start sets AV_PLAY_TO_START again.
        allStatesIdle(av);
        raiseLater(round, AV_EVENT_PLAYER, 0);
        return false;
    }
    // From here on onStreamData pushes payloads to the player instead of dropping them.
    av.buffer->sink = sink;
    Cloud_StoreShared(av.eAvplayStatus, AV_PLAY_PLAYING);
    // The silence guard counts from the player's start, not from the apply.
    av.lastReceiveMs = stamp();
    raiseLater(round, AV_EVENT_PLAYER, 1);
    return true;
}

ChannelStep AvPlay_IP(Round& round) {
    static const char* const fn = "AvPlay_IP";
    CloudInstance* instance = round.instance;
    CloudAvplayInfo& av = avOf(instance);
    // BROKEN is set only by the cable path.
    if (Cloud_LoadShared(av.eAvplayStatus) == AV_PLAY_BROKEN)
        return ChannelStep::idle(1);
    // The player is started in the first play round after a grant, and once per start; a failed
    // start leaves the status IDLE.
    if (Cloud_LoadShared(av.eAvplayStatus) == AV_PLAY_TO_START) {
        if (!av_play_ip(round))
            return ChannelStep::idle(1);
        // What came with the apply's answer goes to the player first.
        if (av.buffer->filled)
            readHeld(instance, false);
    }
    // A missing socket resets everything, player start included.
    if (!av.link.socket) {
        fullReset(instance);
        return ChannelStep::idle(10);
    }
    const bool srt = av.link.socketKind == CHANNEL_SOCKET_SRT;
    // SRT is judged by reachability alone; a broken connection resets everything.
    if (srt && !Vesp_isSckReachable(av.link.socket)) {
        Cloud_Log(instance, CLOUD_LOG_ERROR, "%s()-->Error! Vesp_isSckReachable srt connect is broken\n", fn);
        fullReset(instance);
        return ChannelStep::idle(10);
    }
    // On UDP and TCP a stream silent this long means the server is gone; on SRT the
    // reachability test above judges the connection, and silence alone says nothing.
    const auto resetWhenSilent = [&] {
        if (srt || Channel_Since(av.lastReceiveMs) < timer(av.timers.silenceMs, kDefaultSilenceMs))
            return false;
        Cloud_Log(instance, CLOUD_LOG_ERROR, "%s()-->Error! AV Select TimeOut, Need Reconnect\n", fn);
        fullReset(instance);
        return true;
    };
    const int ready = waitReady(instance, av.link.socket, false, kPlayWaitMs);
    if (ready == VESP_TIMEOUT) {
        // A quiet 20 ms slice only checks the silence guard; the round then idles 1 ms.
        resetWhenSilent();
        return ChannelStep::idle(1);
    }
    // A wait error other than a timeout resets everything.
    if (ready != 0) {
        Cloud_Log(instance, CLOUD_LOG_ERROR, "%s()-->Error! AV Select Failure\n", fn);
        fullReset(instance);
        return ChannelStep::idle(10);
    }
    const ReceiveOutcome got = TsReceive(instance);
    if (got.kind == Received::Failed) {
        fullReset(instance);
        return ChannelStep::idle(10);
    }
    // Not the stream: it neither counts as one nor keeps the silence guard away.
    if (got.kind == Received::Ignored)
        return resetWhenSilent() ? ChannelStep::idle(10) : ChannelStep::idle(0);
    // Nothing and Bytes both refresh the silence clock; on datagrams an empty datagram from the
    // peer counts as well.
    av.lastReceiveMs = stamp();
    // On a connection, no bytes or unusable bytes make the connection start again while the player
    // keeps running.
    if (av.link.socketKind != CHANNEL_SOCKET_UDP && (got.kind == Received::Nothing || got.read.unusable)) {
        Cloud_Log(instance, CLOUD_LOG_ERROR, "%s()-->Error! Ts_Receive Error From Play_Ip\n", fn);
        reconnect(instance);
        return ChannelStep::idle(10);
    }
    // No sleep after a round that received data.
    return ChannelStep::idle(0);
}

ChannelStep AvPlay_Cable(Round& round) {
    static const char* const fn = "AvPlay_Cable";
    CloudInstance* instance = round.instance;
    CloudAvplayInfo& av = avOf(instance);
    // The cable player is started once per start; once PLAYING, or BROKEN, each round only idles
    // 10 ms.
    if (Cloud_LoadShared(av.eAvplayStatus) != AV_PLAY_TO_START)
        return ChannelStep::idle(10);
    const EdgeResources& r = resourcesOf(instance);
    // Cleared so that a final AV_Stop stops this player too.
    Cloud_StoreShared(av.playerStopped, 0);
    Vesp_MultiAvPlayStop(instance, reinterpret_cast<uintptr_t>(instance));
    Cloud_Log(instance, CLOUD_LOG_INFO, "%s()-->Info! Start Cable Play\n", fn);
    const VespCableParam cable{r.frequency, r.symbolRate, r.modulation};
    // A non-zero progNum starts the cable player with that program; 0 only tunes.
    const int result =
        r.progNum ? Vesp_MultiAvPlayStartCable(instance, &cable, r.progNum) : Vesp_MultiTuneCable(instance, &cable);
    if (result == 0) {
        Cloud_StoreShared(av.eAvplayStatus, AV_PLAY_PLAYING);
        raiseLater(round, AV_EVENT_PLAYER, 1);
        return ChannelStep::idle(10);
    }
    Cloud_Log(instance, CLOUD_LOG_ERROR, "%s()-->Error! Cable Avplay ERROR\n", fn);
    // allStatesIdle clears the link, then BROKEN replaces its IDLE status until a start sets
    // AV_PLAY_TO_START.
    allStatesIdle(av);
    Cloud_StoreShared(av.eAvplayStatus, AV_PLAY_BROKEN);
    raiseLater(round, AV_EVENT_PLAYER, 0);
    return ChannelStep::idle(10);
}

ChannelStep AvPlay_Play_Deal_Function(Round& round) {
    CloudInstance* instance = round.instance;
    CloudAvplayInfo& av = avOf(instance);
    // IDLE comes after a failed player start, a given-up link or a cleared state: nothing runs
    // until a start.
    if (Cloud_LoadShared(av.eAvplayStatus) == AV_PLAY_IDLE)
        return ChannelStep::idle(1);
    // The gateway's interval, 0 and huge ones included, as its own heartbeat reads it.
    if (protocolOf(instance) == 2)
        Transfer_KeepAliveDue(instance, av.link.socket, &av.link.nat.peer, &av.keepAliveTime,
                              Edge_HeartbeatIntervalMs(instance));
    // The keep-alive above goes out even while stopped, so protocol 2's translation stays open for
    // a later start.
    if (Cloud_LoadShared(av.eAvplayStatus) == AV_PLAY_STOPPED)
        return ChannelStep::idle(1);
    const EdgeResources& r = resourcesOf(instance);
    // Cable parameters win over a stream type when the assignment carries both.
    if (r.hasCable)
        return AvPlay_Cable(round);
    if (r.hasStreamType)
        return AvPlay_IP(round);
    // An assignment with neither leaves the play step idling.
    return ChannelStep::idle(1);
}

// ---- the thread ----------------------------------------------------------------------------

// The thread's rounds: connect, apply, play. The end of the thread is final for the
// instance: the channel stays dead.
class AvplaySteps final : public ChannelSteps {
public:
    // Waiting for an assignment, a start or a control, the thread looks again every 10 ms.
    explicit AvplaySteps(CloudInstance* instance)
        : ChannelSteps(avOf(instance).link, {ChannelStep::idle(10), ChannelStep::idle(10)}), instance_(instance),
          av_(avOf(instance)), round_{instance} {}

private:
    // A new Round on every lock, so an event from the previous round is not raised again.
    void lockChannel() override {
        ::lockChannel(av_);
        round_ = Round{instance_};
    }
    void unlockChannel() override { ::unlockChannel(av_); }
    ChannelStep connectStep() override { return AvPlay_Connect_Deal_Function(instance_); }
    ChannelStep applyStep() override { return AvPlay_Request_Deal_Function(instance_); }
    ChannelStep workStep() override { return AvPlay_Play_Deal_Function(round_); }
    // Only the play status is reset here; the link's states belong to ChannelSteps.
    void clearStates() override { Cloud_StoreShared(av_.eAvplayStatus, AV_PLAY_IDLE); }
    // The give-up is reported to onEvent as AV_EVENT_GIVE_UP with result 0.
    void reportGiveUp(ChannelStage) override {
        Cloud_Log(instance_, CLOUD_LOG_ERROR, "%s()-->Error! Avplay thread gives up\n", "AvPlayThreadFunc");
        if (av_.onEvent)
            av_.onEvent(instance_, AV_EVENT_GIVE_UP, 0);
    }
    // Event callbacks run without the lock: they stop the channel, which takes it.
    void afterRound() override {
        // The result is cut to 8 bits before it reaches onEvent.
        if (round_.event && av_.onEvent)
            av_.onEvent(instance_, round_.eventKind, static_cast<uint8_t>(round_.eventOk));
    }

    CloudInstance* instance_;
    CloudAvplayInfo& av_;
    Round round_;
};

unsigned AvPlayThreadFunc(void* argument) {
    auto* instance = static_cast<CloudInstance*>(argument);
    AvplaySteps steps(instance);
    steps.runThread(yieldOf(instance));
    // Released only after runThread returns; AvPlay_Final waits on it before freeing the area.
    Vesp_ReleaseSemaphore(avOf(instance).exitSemaphore);
    return 0;
}

// Closes the old socket and opens one for the assignment.
int Avplay_Open_Socket(CloudInstance* instance) {
    static const char* const fn = "Avplay_Open_Socket";
    CloudAvplayInfo& av = avOf(instance);
    // A failed close is counted but the assignment and open still go on.
    int result = av.link.closeSocket() != 0 ? 1 : 0;
    const EdgeAddressRecord& a = addressOf(instance);
    av.link.assign(a.protocol, {a.ip, a.port});
    switch (a.protocol) {
    case 1: Cloud_Log(instance, CLOUD_LOG_INFO, "%s()-->Info! AV UDP Start Connect\n", fn); break;
    case 2: Cloud_Log(instance, CLOUD_LOG_INFO, "%s()-->Info! AV UDP Napt Start Connect\n", fn); break;
    case 3: Cloud_Log(instance, CLOUD_LOG_INFO, "%s()-->Info! AV TCP Start Connect\n", fn); break;
    case 7: Cloud_Log(instance, CLOUD_LOG_INFO, "%s()-->Info! AV RUDP Start Connect\n", fn); break;
    // An unknown protocol returns 1 before a socket is opened.
    default: Cloud_Log(instance, CLOUD_LOG_ERROR, "%s()-->Error! app_av_open error type\n", fn); return 1;
    }
    if (av.link.openSocket() != 0)
        return 1;
    const int32_t size = static_cast<int32_t>(instance->stConfigInfo.avSocketBufferSize);
    // A failed option marks the result but keeps the opened socket.
    if (Vesp_SocketSetOpt(av.link.socket, 0, 1, &size, sizeof size) != 0)
        result = 1;
    return result;
}

// The first stop marks the channel stopped; a final one also stops the platform player,
// once.
int AV_Stop(CloudInstance* instance, int final) {
    CloudAvplayInfo& av = avOf(instance);
    // stopped is set on every call and cleared only by AvPlay_Start.
    Cloud_StoreShared(av.stopped, 1);
    // playerStopped keeps the platform stop to once until av_play_ip or AvPlay_Cable clears it.
    if (final && !Cloud_LoadShared(av.playerStopped)) {
        Cloud_StoreShared(av.playerStopped, 1);
        return Vesp_MultiAvPlayStop(instance, reinterpret_cast<uintptr_t>(instance));
    }
    return 0;
}

AvplayWindowReading takeWindow(CloudInstance* instance, StreamWindowKind kind) {
    // Before the report semaphore exists the reading is empty.
    if (!instance->reportSemaphore)
        return {};
    Vesp_WaitSemaphore(instance->reportSemaphore, VESP_WAIT_FOREVER);
    const AvplayWindowReading out = avOf(instance).streamLoss.take(kind, stamp());
    Vesp_ReleaseSemaphore(instance->reportSemaphore);
    return out;
}

} // namespace

int AvPlay_Init(CloudInstance* instance, CloudChannelErrorCallback onEvent) {
    static const char* const fn = "AvPlay_Init";
    CloudAvplayInfo& av = avOf(instance);
    av.buffer = static_cast<AvplayReceiveBuffer*>(Vesp_Malloc(sizeof(AvplayReceiveBuffer)));
    if (!av.buffer) {
        Cloud_Log(instance, CLOUD_LOG_ERROR, "%s()-->Error! AV_Init ERROR\n", fn);
        return 1;
    }
    // Zeroing leaves filled at 0 and the sink empty, which onStreamData checks.
    std::memset(av.buffer, 0, sizeof(AvplayReceiveBuffer));
    av.onEvent = onEvent;
    // The lock starts free with a count of 1; the exit semaphore starts at 0, so AvPlay_Final's
    // wait blocks until the thread ends.
    if (Vesp_CreateSemaphore(&av.lock, 1) != 0) {
        av.lock = nullptr;
        Cloud_Log(instance, CLOUD_LOG_ERROR, "%s()-->Error! AvPlay_Init ERROR %d\n", fn, 1);
        return 1;
    }
    if (Vesp_CreateSemaphore(&av.exitSemaphore, 0) != 0) {
        av.exitSemaphore = nullptr;
        Vesp_CloseHandle(av.lock);
        av.lock = nullptr;
        Cloud_Log(instance, CLOUD_LOG_ERROR, "%s()-->Error! AvPlay_Init ERROR %d\n", fn, 1);
        return 1;
    }
    // The thread starts at once, with buffer, lock and exit semaphore in place; success is judged
    // by av.thread being set.
    Vesp_CreateThread(&av.thread, "avplay thread", kThreadPriority, AvPlayThreadFunc, instance, kThreadStack);
    if (!av.thread) {
        Cloud_Log(instance, CLOUD_LOG_ERROR, "%s()-->Error! AvPlay_Init ERROR %d\n", fn, 1);
        return 1;
    }
    return 0;
}

int AvPlay_Start(CloudInstance* instance, uint32_t flags) {
    CloudAvplayInfo& av = avOf(instance);
    // A failed or missing init returns 1 without touching the channel.
    if (!av.lock)
        return 1;
    lockFromOutside(av);
    // On the edge's worker, which alone writes the edge's copy.
    av.resources = instance->edge.resources;
    // Bytes still held belong to the earlier assignment, so the new one starts with an empty area.
    emptyBuffer(av);
    int result = 0;
    const EdgeAddressRecord& a = addressOf(instance);
    // A link flagged to reopen, with a usable address, opens a socket whatever the flags say.
    if (Cloud_LoadShared(av.link.reopen) && hasAddress(instance)) {
        result = Avplay_Open_Socket(instance);
    } else if (flags & AV_FLAG_ADDRESS) {
        if (a.action == 1) {
            result = Avplay_Open_Socket(instance);
        } else if (a.action == 2) {
            // Action 2 closes the link on the edge's order.
            av.link.closeByEdge();
        }
    }
    if (result != 0) {
        Cloud_Log(instance, CLOUD_LOG_ERROR, "%s()-->Error! Error, %s %d\n", "AvPlay_Start", "Avplay_Open_Socket",
                  result);
        // A failed open marks the start failed and leaves the status IDLE, so the thread waits for
        // the next start.
        av.link.startFailed();
        Cloud_StoreShared(av.eAvplayStatus, AV_PLAY_IDLE);
        unlockChannel(av);
        return result;
    }
    if (flags & AV_FLAG_CONTROL) {
        const uint8_t control = av.resources.control[EDGE_SERVICE_AV].action;
        // Control action 1 turns the apply on; action 2 turns it off, marks the status STOPPED and
        // stops without ending the player.
        if (control == 1) {
            av.link.applyOn();
        } else if (control == 2) {
            av.link.applyOff();
            Cloud_StoreShared(av.eAvplayStatus, AV_PLAY_STOPPED);
            AV_Stop(instance, 0);
        }
    }
    // This store comes after the control's: with control 2 and the stream flag together, the
    // status ends as AV_PLAY_TO_START.
    if (flags & AV_FLAG_STREAM)
        Cloud_StoreShared(av.eAvplayStatus, AV_PLAY_TO_START);
    // Cleared last, so the edge's resource sync sees the channel stopped until the start is
    // complete.
    Cloud_StoreShared(av.stopped, 0);
    unlockChannel(av);
    return 0;
}

void AvPlay_Stop(CloudInstance* instance, int final) {
    CloudAvplayInfo& av = avOf(instance);
    if (!av.lock)
        return;
    // Both set means a final stop has already run; a repeated non-final stop still takes the lock,
    // since playerStopped stays 0.
    if (Cloud_LoadShared(av.stopped) && Cloud_LoadShared(av.playerStopped))
        return;
    lockFromOutside(av);
    av.link.stop();
    Cloud_StoreShared(av.eAvplayStatus, AV_PLAY_STOPPED);
    // Returns keepAliveTime to its "none sent yet" value.
    av.keepAliveTime = 0;
    if (AV_Stop(instance, final) != 0)
        Cloud_Log(instance, CLOUD_LOG_ERROR, "%s()-->Error! AvPlay_Stop Error\n", "AvPlay_Stop");
    unlockChannel(av);
}

void AvPlay_Final(CloudInstance* instance) {
    static const char* const fn = "AvPlay_Final";
    CloudAvplayInfo& av = avOf(instance);
    // finalised makes a second call return at once.
    if (Cloud_LoadShared(av.finalised))
        return;
    Cloud_StoreShared(av.finalised, 1);
    // stopFlag is set before the lock is taken, so the thread's waits end and runThread returns.
    Cloud_StoreShared(av.stopFlag, 1);
    // No buffer: init failed before allocating it.
    if (!av.buffer) {
        Cloud_Log(instance, CLOUD_LOG_INFO, "%s()-->Info! AvPlay_Final Sem Alread Close\n", fn);
        return;
    }
    if (av.lock) {
        lockFromOutside(av);
        AV_Stop(instance, 1);
        unlockChannel(av);
    }
    if (av.thread) {
        // Waits for AvPlayThreadFunc's release; the socket and area below go only after the
        // thread, which uses both, has ended.
        Vesp_WaitSemaphore(av.exitSemaphore, VESP_WAIT_FOREVER);
        Vesp_CloseHandle(av.thread);
        av.thread = nullptr;
    }
    if (av.exitSemaphore)
        Vesp_CloseHandle(av.exitSemaphore);
    av.exitSemaphore = nullptr;
    av.link.closeSocket();
    Vesp_Free(av.buffer);
    av.buffer = nullptr;
    if (av.lock) {
        // Taken before closing, so a start or stop still holding the lock finishes first.
        lockChannel(av);
        Vesp_CloseHandle(av.lock);
        av.lock = nullptr;
    }
}

AvplayWindowReading AvPlay_TakeFeedbackWindow(CloudInstance* instance) {
    // The feedback channel's window of the loss ledger, taken and reset under reportSemaphore.
    return takeWindow(instance, STREAM_WINDOW_FEEDBACK);
}

AvplayWindowReading AvPlay_TakeNetStatusWindow(CloudInstance* instance) {
    // The net-status window, taken the same way as the feedback one.
    return takeWindow(instance, STREAM_WINDOW_NET_STATUS);
}
