#include "corvane/feedback/ars_channel.h"

#include <arpa/inet.h>

#include <atomic>
#include <cstring>

#include "corvane/avplay/avplay_thread.h"
#include "corvane/core/channel_steps.h"
#include "corvane/core/cloud_instance.h"
#include "corvane/core/cloud_log.h"
#include "corvane/core/frame_codec.h"
#include "corvane/core/vesp_multi.h"
#include "corvane/core/work_queue.h"
#include "corvane/edge/edge_session.h"
#include "corvane/feedback/ars_codec.h"
#include "corvane/nat/translation.h"

namespace {

constexpr uint32_t kStepMs = 50;
constexpr uint32_t kBufferSize = 0x4200;
constexpr int64_t kApplyWindowMs = 9999;
// A datagram apply waits this long for its answer before it goes again. The wait is
// kept by time, not in the round: a round never blocks the work queue it shares.
constexpr int64_t kUdpApplyWaitMs = 500;
constexpr int64_t kTcpApplyRepeatMs = 2000;
constexpr uint32_t kConnectTimeoutMs = 5000;
constexpr uint8_t kConnectRetries = 2;
constexpr int64_t kTickMs = 1000;
constexpr int64_t kDefaultNetStatusMs = 2000;
constexpr uint32_t kTranslationWaitMs = 20;
constexpr uint32_t kTranslationWindowMs = 10000;

enum SocketKind : uint32_t {
    K_NONE = CHANNEL_SOCKET_NONE,
    K_TCP = CHANNEL_SOCKET_TCP,
    K_UDP = CHANNEL_SOCKET_UDP,
    K_SRT = CHANNEL_SOCKET_SRT,
};
// eEncoderStatus values this channel adds: the request has gone out.
constexpr int32_t kPauseSent = 4;
constexpr int32_t kResumeSent = 5;

} // namespace

struct ArsChannel {
    uint8_t retry;
    uint32_t connectState;
    TransferChannel nat; // translation state and the peer (translated once done)
    uint32_t reopen;
    CloudChannelErrorCallback onError;
    int64_t connectStart, applyStart;
    int64_t applySent; // the last datagram apply
    uint32_t delayCounter;
    VespHandle lock;
    CloudDelayedWork work;
    ArsAnswer values; // NtDuration, LoopTime, ParamStatus, EncodeStatus as last answered
    int64_t delayTime, netTime, tickTime, reportTime;
    VespSocket* socket;
    uint32_t socketKind;
    uint8_t protocol;
    uint16_t agreementId;
    uint8_t buffer[kBufferSize];
    uint32_t filled;
    uint32_t alive;
    uint32_t lossFlag;
};

namespace {

ArsChannel* channelOf(CloudInstance* instance) { return instance ? instance->stArsInfo.channel : nullptr; }

// The request state is read by other threads (the HID link's events).
int32_t requestOf(CloudInstance* instance) {
    return std::atomic_ref<int32_t>(instance->stArsInfo.eArsRequestStatus).load();
}
void setRequest(CloudInstance* instance, int32_t state) {
    std::atomic_ref<int32_t>(instance->stArsInfo.eArsRequestStatus).store(state);
}
int32_t encoderOf(CloudInstance* instance) {
    return std::atomic_ref<int32_t>(instance->stConfigInfo.eEncoderStatus).load();
}
void setEncoder(CloudInstance* instance, int32_t state) {
    std::atomic_ref<int32_t>(instance->stConfigInfo.eEncoderStatus).store(state);
}

void lock(ArsChannel* ch) { Vesp_WaitSemaphore(ch->lock, VESP_WAIT_FOREVER); }
void unlock(ArsChannel* ch) { Vesp_ReleaseSemaphore(ch->lock); }

void requeue(CloudInstance* instance, ArsChannel* ch) {
    if (!VC_QueueDelayedWork(instance->stConfigInfo.workQueue, &ch->work, 1))
        Cloud_Log(instance, CLOUD_LOG_ERROR, "ars start Create delay work error");
}

const EdgeAddressRecord& addressOf(CloudInstance* instance) {
    return instance->edge.resources.address[EDGE_SERVICE_ARS];
}

bool streamIsCable(CloudInstance* instance) { return instance->edge.resources.hasCable != 0; }

void closeSocket(ArsChannel* ch) {
    if (ch->socket)
        Vesp_SocketClose(ch->socket);
    ch->socket = nullptr;
    ch->filled = 0;
}

// A new socket of the same kind, to the same peer.
void reopenSocket(CloudInstance* instance, ArsChannel* ch) {
    ch->filled = 0;
    if (Channel_ReopenSocket(&ch->socket, ch->socketKind) != 0)
        Cloud_Log(instance, CLOUD_LOG_ERROR, "ARS_Open_Socket Error");
}

// Back to connecting and applying after a transport fault.
void restart(CloudInstance* instance, ArsChannel* ch) {
    reopenSocket(instance, ch);
    ch->connectState = CHANNEL_TO_CONNECT;
    setRequest(instance, CHANNEL_TO_APPLY);
    ch->retry = 0;
    ch->connectStart = ch->applyStart = 0;
}

int ARS_Open_Socket(CloudInstance* instance, ArsChannel* ch, const EdgeAddressRecord& a) {
    ch->connectState = CHANNEL_TO_CONNECT;
    ch->nat.state = TRANSFER_TO_TRANSLATE;
    ch->connectStart = ch->applyStart = 0;
    ch->reopen = 0;
    closeSocket(ch);
    ch->nat.peer = {a.ip, a.port};
    ch->protocol = a.protocol;
    ch->agreementId = a.agreementId;
    ch->socketKind = Channel_SocketKindOf(a.protocol);
    if (ch->socketKind == K_NONE) {
        Cloud_Log(instance, CLOUD_LOG_ERROR, "app_av_open error type");
        return 1;
    }
    if (ch->socketKind == K_TCP)
        Cloud_Log(instance, CLOUD_LOG_INFO, "ARS TCP Start Connect");
    if (ch->socketKind == K_SRT)
        Cloud_Log(instance, CLOUD_LOG_INFO, "ARS RUDP Start Connect");
    if (Channel_OpenSocket(&ch->socket, ch->socketKind) != 0) {
        Cloud_Log(instance, CLOUD_LOG_ERROR, "ARS_Open_Socket Error");
        return 1;
    }
    return 0;
}

bool sendFrame(ArsChannel* ch, const uint8_t* frame, uint32_t length) {
    if (!ch->socket || length == 0)
        return false;
    uint32_t sent = 0;
    if (ch->socketKind == K_UDP)
        return Vesp_SocketSendTo(ch->socket, &ch->nat.peer, frame, length, &sent) == 0 && sent == length;
    while (length) {
        if (Vesp_SocketSend(ch->socket, frame, length, &sent) != 0 || sent == 0 || sent > length)
            return false;
        frame += sent;
        length -= sent;
    }
    return true;
}

// Every readable answer replaces NtDuration, ParamStatus and EncodeStatus; LoopTime
// changes only when an answer carries it.
void takeAnswer(ArsChannel* ch, const ArsAnswer& a) {
    const uint32_t hadLoop = ch->values.hasLoopTime;
    const uint32_t loop = ch->values.loopTime;
    ch->values = a;
    if (!a.hasLoopTime) {
        ch->values.hasLoopTime = hadLoop;
        ch->values.loopTime = loop;
    }
}

enum Readout { READ_NOTHING, READ_FRAMES, READ_FAULT };

// Reads what the socket holds without waiting: a datagram from the peer (others are
// not answers) or the bytes of the stream, and takes every whole frame. *valid is set
// when a valid 0x35 frame came.
Readout readAnswers(CloudInstance* instance, ArsChannel* ch, bool* valid) {
    *valid = false;
    VespSocket* readable[1] = {ch->socket};
    if (!ch->socket)
        return READ_FAULT;
    if (Vesp_SocketSelect(readable, 1, nullptr, 0, nullptr, 0, 0) != 0 || readable[0] != ch->socket)
        return READ_NOTHING;
    ArsAnswer answer{};
    if (ch->socketKind == K_UDP) {
        VespAddress from{};
        uint32_t got = 0;
        // A failed receive is how an empty datagram shows; like a datagram from anyone but
        // the server, it is no answer.
        if (Vesp_SocketReceiveFrom(ch->socket, &from, ch->buffer, kBufferSize, &got) != 0 || got == 0)
            return READ_NOTHING;
        if (from.address != ch->nat.peer.address || from.port != ch->nat.peer.port) {
            Cloud_Log(instance, CLOUD_LOG_WARNING, "Ars datagram from %#x:%u is not the server's", ntohl(from.address),
                      ntohs(from.port));
            return READ_NOTHING;
        }
        const ArsParseResult r = ARS_ParseAnswer(instance, ch->buffer, got, &answer);
        if (r == ARS_BAD_FRAME) {
            Cloud_Log(instance, CLOUD_LOG_ERROR, "Parse feedback packet error");
            return READ_FRAMES;
        }
        *valid = true;
        if (r == ARS_ANSWER)
            takeAnswer(ch, answer);
        return READ_FRAMES;
    }
    uint32_t got = 0;
    if (ch->filled >= kBufferSize)
        ch->filled = 0;
    if (Vesp_SocketRecv(ch->socket, ch->buffer + ch->filled, kBufferSize - ch->filled, &got) != 0 || got == 0)
        return READ_FAULT;
    ch->filled += got;
    uint32_t at = 0;
    while (ch->filled - at >= CORVANE_FRAME_HEADER_SIZE) {
        const uint64_t length = Common_FrameLength(ch->buffer + at, ch->filled - at);
        if (length < CORVANE_FRAME_HEADER_SIZE || length > kBufferSize) {
            // A frame that can never fit the buffer: what is held is dropped.
            Cloud_Log(instance, CLOUD_LOG_ERROR, "Parse feedback packet header error");
            at = ch->filled;
            break;
        }
        if (length > ch->filled - at)
            break;
        const ArsParseResult r = ARS_ParseAnswer(instance, ch->buffer + at, static_cast<uint32_t>(length), &answer);
        at += static_cast<uint32_t>(length);
        if (r == ARS_BAD_FRAME) {
            Cloud_Log(instance, CLOUD_LOG_ERROR, "Parse feedback packet error");
            break;
        }
        *valid = true;
        if (r == ARS_ANSWER)
            takeAnswer(ch, answer);
    }
    std::memmove(ch->buffer, ch->buffer + at, ch->filled - at);
    ch->filled -= at;
    return READ_FRAMES;
}

// Not ready yet: the next round, which the work queue runs 50 ms on, tries again.
constexpr ChannelStep kNextRound = ChannelStep::idle(kStepMs);

ChannelStep connectTcp(CloudInstance* instance, ArsChannel* ch) {
    // No wait of its own: the round itself comes again in 50 ms.
    const StreamConnectPlan plan{0, kConnectTimeoutMs, kConnectRetries};
    if (ch->connectState == CHANNEL_TO_CONNECT) {
        char text[32];
        in_addr a{ch->nat.peer.address};
        inet_ntop(AF_INET, &a, text, sizeof text);
        Cloud_Log(instance, CLOUD_LOG_INFO, "ARS Connect server address is %s:%u.", text, ntohs(ch->nat.peer.port));
        if (Channel_StartConnect(ch->socket, ch->nat.peer, &ch->connectState, &ch->connectStart) != 0)
            Cloud_Log(instance, CLOUD_LOG_INFO, "ARS Connect ERROR");
    }
    uint32_t elapsed = 0;
    switch (Channel_AwaitConnect(ChannelYield{}, ch->socket, &ch->connectState, &ch->connectStart, &ch->retry, plan,
                                 &elapsed)) {
    case StreamConnect::Connected: Cloud_Log(instance, CLOUD_LOG_INFO, "ARS Connect Success"); return ChannelStep::go();
    case StreamConnect::Retry:
        Cloud_Log(instance, CLOUD_LOG_INFO, "ARS Connect Timeout Reconnect time = %d", static_cast<int>(ch->retry));
        break;
    case StreamConnect::Reopen:
        Cloud_Log(instance, CLOUD_LOG_INFO, "ARS Connect Timeout Reconnect Timeout time = %d",
                  static_cast<int>(elapsed));
        reopenSocket(instance, ch);
        break;
    case StreamConnect::Waiting: break;
    }
    return kNextRound;
}

ChannelStep ARS_Connect(CloudInstance* instance, ArsChannel* ch) {
    switch (ch->connectState) {
    case CHANNEL_CONNECTED: return ChannelStep::go();
    case CHANNEL_CONNECT_CLOSED: return ChannelStep::rest();
    case CHANNEL_CONNECT_FAILED: return ChannelStep::end();
    default: break;
    }
    switch (ch->protocol) {
    case 1:
        Cloud_Log(instance, CLOUD_LOG_INFO, "ARS UDP Connect OK");
        ch->connectState = CHANNEL_CONNECTED;
        return ChannelStep::go();
    case 2: {
        Cloud_Log(instance, CLOUD_LOG_DEBUG, "ARS Before Napt IP = %#x, port = %d", ch->nat.peer.address,
                  ntohs(ch->nat.peer.port));
        const TransferPlan plan{
            TRANSFER_SERVICE_FEEDBACK, 1,      ch->agreementId, kTranslationWaitMs, kTranslationWindowMs,
            "Ars Napt Start",          nullptr};
        switch (Transfer_NaptOnce(instance, ch->socket, &ch->nat, &plan, ChannelYield{})) {
        case TRANSFER_STEP_TRANSLATED:
            Cloud_Log(instance, CLOUD_LOG_INFO, "Ars Napt Success socket = %#x time = %d",
                      static_cast<unsigned>(ch->socket ? ch->socket->handle : 0),
                      static_cast<int>(Vesp_GetTime() - ch->nat.startTime));
            Cloud_Log(instance, CLOUD_LOG_INFO, "ARS Napt Success IP = %#x, port = %#x", ch->nat.peer.address,
                      ch->nat.peer.port);
            ch->connectState = CHANNEL_CONNECTED;
            return ChannelStep::go();
        case TRANSFER_STEP_TIMED_OUT:
            Cloud_Log(instance, CLOUD_LOG_ERROR, "ARS Napt Timeout %d",
                      static_cast<int>(Vesp_GetTime() - ch->nat.startTime));
            ch->connectState = CHANNEL_CONNECT_FAILED;
            return ChannelStep::end();
        default: Cloud_Log(instance, CLOUD_LOG_DEBUG, "ARS Napt Error"); return kNextRound;
        }
    }
    case 3:
    case 7: return connectTcp(instance, ch);
    default: Cloud_Log(instance, CLOUD_LOG_ERROR, "ARS Error uProtocol %d", ch->protocol); return ChannelStep::end();
    }
}

ChannelStep ARS_Request_Deal_Function(CloudInstance* instance, ArsChannel* ch) {
    const int32_t state = requestOf(instance);
    if (state == CHANNEL_GRANTED)
        return ChannelStep::go();
    if (state == CHANNEL_REQUEST_STOPPED || state == CHANNEL_REQUEST_FAILED)
        return ChannelStep::rest();
    if (!addressOf(instance).present || !ch->socket) {
        Cloud_Log(instance, CLOUD_LOG_ERROR, "NO Ars Address Desc");
        setRequest(instance, CHANNEL_REQUEST_FAILED);
        return ChannelStep::end();
    }
    const int64_t now = Vesp_GetTime();
    uint8_t frame[64];
    const uint32_t length = ARS_MakeApply(instance, instance->access.sessionId, frame, sizeof frame);
    if (ch->socketKind == K_UDP) {
        if (state == CHANNEL_TO_APPLY) {
            Cloud_Log(instance, CLOUD_LOG_INFO, "ARS UDP/Napt Request Start");
            ch->applyStart = now;
            setRequest(instance, CHANNEL_APPLY_WAITING);
        }
        if (now - ch->applyStart > kApplyWindowMs) {
            Cloud_Log(instance, CLOUD_LOG_ERROR, "ARS Request Timeout %d", static_cast<int>(now - ch->applyStart));
            setRequest(instance, CHANNEL_REQUEST_FAILED);
            return ChannelStep::end();
        }
        if (state == CHANNEL_TO_APPLY || now - ch->applySent >= kUdpApplyWaitMs) {
            if (!sendFrame(ch, frame, length)) {
                std::atomic_ref<uint32_t>(instance->edge.sessionActive).store(0);
                Cloud_Log(instance, CLOUD_LOG_ERROR, "(%s,%d)Send feedback apply error %d", "ARS_SendRequestMsg",
                          __LINE__, 1);
                return ChannelStep::end();
            }
            ch->applySent = now;
        }
    } else {
        if (state == CHANNEL_TO_APPLY) {
            Cloud_Log(instance, CLOUD_LOG_INFO,
                      ch->socketKind == K_TCP ? "ARS Tcp Request Start" : "ARS RUDP Request Start");
            ch->applyStart = now;
            setRequest(instance, CHANNEL_APPLY_WAITING);
            if (!sendFrame(ch, frame, length)) {
                Cloud_Log(instance, CLOUD_LOG_ERROR, "(%s,%d)Send feedback apply error %d", "ARS_SendRequestMsg",
                          __LINE__, 1);
                restart(instance, ch);
                return kNextRound;
            }
        } else if (now - ch->applyStart >= kTcpApplyRepeatMs) {
            // The apply goes again every 2 s until any frame comes back.
            ch->filled = 0;
            ++ch->retry;
            setRequest(instance, CHANNEL_TO_APPLY);
            return kNextRound;
        }
    }
    // ARS_Request_Apply: what has come is read without waiting; the next round looks again.
    bool valid = false;
    switch (readAnswers(instance, ch, &valid)) {
    case READ_NOTHING: return kNextRound;
    case READ_FAULT:
        Cloud_Log(instance, CLOUD_LOG_INFO,
                  ch->socketKind == K_TCP ? "Ars TCP Disable Next Reconnect" : "Ars RUDP Disable Next Reconnect");
        restart(instance, ch);
        ch->nat.state = TRANSFER_TO_TRANSLATE;
        return kNextRound;
    case READ_FRAMES: break;
    }
    if (!valid) {
        Cloud_Log(instance, CLOUD_LOG_DUMP, "Receive Other Packet");
        return kNextRound;
    }
    // A refusal is no grant: the apply goes on (and over UDP ends with its window).
    if (ch->values.msgId == ARS_MSG_APPLY_ANSWER && ch->values.returnCode != 0) {
        Cloud_Log(instance, CLOUD_LOG_ERROR, "Ars Apply refused, ReturnCode = 0x%08x", ch->values.returnCode);
        ch->values.msgId = 0;
        return kNextRound;
    }
    Cloud_Log(instance, CLOUD_LOG_INFO, "Ars Apply Success");
    ch->retry = 0;
    setRequest(instance, CHANNEL_GRANTED);
    return ChannelStep::go();
}

// A report goes out; a transport fault on a connection restarts the channel quietly.
bool sendReport(CloudInstance* instance, ArsChannel* ch, const uint8_t* frame, uint32_t length, const char* udpLine,
                const char* tcpLine, const char* faultLine) {
    if (!ch->socket) {
        Cloud_Log(instance, CLOUD_LOG_ERROR, "Error Ars SocketHandle Net");
        return false;
    }
    if (sendFrame(ch, frame, length)) {
        Cloud_Log(instance, CLOUD_LOG_DEBUG, "%s", ch->socketKind == K_UDP ? udpLine : tcpLine);
        return true;
    }
    if (ch->socketKind != K_UDP) {
        Cloud_Log(instance, CLOUD_LOG_ERROR, "%s", faultLine);
        restart(instance, ch);
    }
    return false;
}

// The reception descriptor of a window of the A/V channel. Its loss is the A/V side's
// reading, which never wraps: a duplicate or a datagram that comes late counts no loss.
void receptionOf(const AvplayWindowReading& w, ArsReport* r) {
    r->hasReception = 1;
    r->detectDuration = w.durationMs;
    r->receivedBytes = w.bytes;
    r->receivedPackets = w.frames;
    r->lostPackets = w.lostFrames;
}

// get_Feedback_status
void collect(CloudInstance* instance, ArsReport* r) {
    *r = ArsReport{};
    if (streamIsCable(instance)) {
        // The platform gives no cable signal data: the descriptor goes with zeros.
        r->hasSignal = 1;
    } else {
        // Taken (and reset) at every collection, sent or not; an empty window reports zeros.
        receptionOf(AvPlay_TakeFeedbackWindow(instance), r);
        Cloud_Log(instance, CLOUD_LOG_DEBUG, "[Loss Pkt Cnt:%u]", r->lostPackets);
    }
    const int first = Vesp_MultiGetDecoderStatus(instance, 1);
    const int second = Vesp_MultiGetDecoderStatus(instance, 2);
    Cloud_Log(instance, CLOUD_LOG_DUMP, "Vesp_MultiGetDecoderStatus = %d", first);
    r->hasDecoder1 = r->hasDecoder2 = 1;
    r->errCode1 = static_cast<uint8_t>(first ? first - 1 : 0);
    r->errCode2 = static_cast<uint8_t>(second ? second - 1 : 0);
    r->tuneMethod1 = r->tuneMethod2 = 1;
    const int32_t encoder = encoderOf(instance);
    if (encoder == CLOUD_ENCODER_STOP_REQUESTED) {
        r->hasEncodeStatus = 1;
        r->encodeStatus = 0;
        Cloud_Log(instance, CLOUD_LOG_DEBUG, "EncoderStatusstop");
    } else if (encoder == CLOUD_ENCODER_RESUME_REQUESTED) {
        r->hasEncodeStatus = 1;
        r->encodeStatus = 1;
        Cloud_Log(instance, CLOUD_LOG_DEBUG, "EncoderStatusresume");
    }
    if (std::atomic_ref<uint8_t>(instance->encoderRequest.pending).load()) {
        r->hasParameters = 1;
        for (int i = 0; i < 4; ++i)
            r->parameters[i] = instance->encoderRequest.values[i];
        Cloud_Log(instance, CLOUD_LOG_DEBUG, "changEncoderParameterValid");
    }
}

// After an encoder request went out: 2 becomes 4, 3 becomes 5, parameters are sent.
void encoderSent(CloudInstance* instance, const ArsReport& r) {
    int32_t expected = CLOUD_ENCODER_STOP_REQUESTED;
    if (r.hasEncodeStatus && r.encodeStatus == 0 &&
        std::atomic_ref<int32_t>(instance->stConfigInfo.eEncoderStatus).compare_exchange_strong(expected, kPauseSent))
        Cloud_Log(instance, CLOUD_LOG_INFO, "send pause success");
    expected = CLOUD_ENCODER_RESUME_REQUESTED;
    if (r.hasEncodeStatus && r.encodeStatus == 1 &&
        std::atomic_ref<int32_t>(instance->stConfigInfo.eEncoderStatus).compare_exchange_strong(expected, kResumeSent))
        Cloud_Log(instance, CLOUD_LOG_INFO, "send resume success");
    if (r.hasParameters) {
        std::atomic_ref<uint8_t>(instance->encoderRequest.pending).store(0);
        Cloud_Log(instance, CLOUD_LOG_INFO, "changEncoderParameterValid1");
    }
}

bool Send_Feedback_Status(CloudInstance* instance, ArsChannel* ch, const ArsReport& r) {
    if (!ch->alive)
        return false;
    uint8_t frame[256];
    const uint32_t length = ARS_MakeFeedback(instance, instance->access.sessionId, &r, frame, sizeof frame);
    return sendReport(instance, ch, frame, length, "ARS UDP Feedback Send ok", "ARS Feedback TCP Send OK",
                      "ARS Feedback Net Disconnect");
}

void Send_NetStatus(CloudInstance* instance, ArsChannel* ch) {
    if (!ch->alive)
        return;
    ArsReport r{};
    receptionOf(AvPlay_TakeNetStatusWindow(instance), &r);
    if (r.lostPackets == 0 && !ch->lossFlag)
        return;
    ch->lossFlag = r.lostPackets != 0;
    uint8_t frame[128];
    const uint32_t length = ARS_MakeFeedback(instance, instance->access.sessionId, &r, frame, sizeof frame);
    sendReport(instance, ch, frame, length, "ARS UDP NetStatus Send ok", "ARS NetStatus TCP Send OK",
               "ARS NetStatus Net Disconnect");
}

void Send_DelayRequest(CloudInstance* instance, ArsChannel* ch) {
    if (!ch->alive) {
        Cloud_Log(instance, CLOUD_LOG_INFO, "FeedBack Destroy!");
        return;
    }
    ++ch->delayCounter;
    uint8_t frame[64];
    const uint32_t length = ARS_MakeDelayRequest(instance, instance->access.sessionId, ch->delayCounter,
                                                 static_cast<uint32_t>(Vesp_GetTime()), frame, sizeof frame);
    sendReport(instance, ch, frame, length, "ARS Send_DelayRequest UDP Feedback Send ok",
               "ARS Send_DelayRequest Feedback TCP Send OK", "ARS Send_DelayRequest Feedback Net Disconnect");
}

// ARS_ControlEncode_Apply: the server's acknowledgement of a pause or resume, read
// without waiting; a request unanswered for a second goes out again.
void encoderAnswers(CloudInstance* instance, ArsChannel* ch, int64_t now) {
    const int32_t encoder = encoderOf(instance);
    if (encoder != kPauseSent && encoder != kResumeSent)
        return;
    bool valid = false;
    while (readAnswers(instance, ch, &valid) == READ_FRAMES) {
        if (!valid || !ch->values.hasEncodeStatus)
            continue;
        Cloud_Log(instance, CLOUD_LOG_INFO, "Ars ControlEncode apply Success");
        if (encoder == kPauseSent && ch->values.encodeStatus == 0) {
            Cloud_Log(instance, CLOUD_LOG_INFO, "encode response send pause ARS_ControlEncode_Apply success");
            setEncoder(instance, CLOUD_ENCODER_NONE);
            Cloud_SetStatus(instance, CLOUD_STATUS_PAUSED);
            return;
        }
        if (encoder == kResumeSent && ch->values.encodeStatus == 1) {
            Cloud_Log(instance, CLOUD_LOG_INFO, "encode response send resume ARS_ControlEncode_Apply success");
            setEncoder(instance, CLOUD_ENCODER_NONE);
            Cloud_SetStatus(instance, CLOUD_STATUS_RUNNING);
            return;
        }
    }
    if (now - ch->tickTime < kTickMs)
        return;
    if (encoder == kPauseSent) {
        Cloud_Log(instance, CLOUD_LOG_INFO, "encode response ARS_ControlEncode_Apply timeout send pause again");
        setEncoder(instance, CLOUD_ENCODER_STOP_REQUESTED);
    } else {
        Cloud_Log(instance, CLOUD_LOG_INFO, "encode response ARS_ControlEncode_Apply timeout send resume again");
        setEncoder(instance, CLOUD_ENCODER_RESUME_REQUESTED);
    }
}

void ARS_FeedBack_Deal_Function(CloudInstance* instance, ArsChannel* ch) {
    int64_t now = Vesp_GetTime();
    encoderAnswers(instance, ch, now);
    const bool playing = Cloud_LoadShared(instance->stAvplayInfo.eAvplayStatus) == 2;
    if (!streamIsCable(instance)) {
        if (ch->values.hasNtDuration && playing) {
            const int64_t every = ch->values.ntDuration ? ch->values.ntDuration : kDefaultNetStatusMs;
            if (now - ch->netTime >= every) {
                ch->netTime = now;
                Send_NetStatus(instance, ch);
            }
        }
        if (ch->values.hasLoopTime && playing && now - ch->delayTime >= static_cast<int64_t>(ch->values.loopTime)) {
            ch->delayTime = now;
            Cloud_Log(instance, CLOUD_LOG_DEBUG, "Send_DelayRequest start");
            Send_DelayRequest(instance, ch);
        }
    }
    const int64_t interval = Edge_HeartbeatIntervalMs(instance);
    if (now - ch->reportTime < interval) {
        if (now - ch->tickTime >= kTickMs) {
            ch->tickTime = now;
            ArsReport r;
            collect(instance, &r);
            if (r.hasEncodeStatus || r.hasParameters) {
                ArsReport encoderOnly{};
                encoderOnly.hasEncodeStatus = r.hasEncodeStatus;
                encoderOnly.encodeStatus = r.encodeStatus;
                encoderOnly.hasParameters = r.hasParameters;
                std::memcpy(encoderOnly.parameters, r.parameters, sizeof r.parameters);
                if (Send_Feedback_Status(instance, ch, encoderOnly))
                    encoderSent(instance, encoderOnly);
            }
            if (r.errCode1 != 0) {
                ArsReport decoder = r;
                decoder.hasEncodeStatus = decoder.hasParameters = 0;
                if (Send_Feedback_Status(instance, ch, decoder))
                    ch->reportTime = now;
            }
        }
    } else {
        ArsReport r;
        collect(instance, &r);
        Cloud_Log(instance, CLOUD_LOG_INFO, "Send_Feedback_Status ARS Heartbeat start ");
        if (Send_Feedback_Status(instance, ch, r))
            encoderSent(instance, r);
        ch->reportTime = now;
        if (ch->tickTime == 0)
            ch->tickTime = now;
    }
}

// One round of the work item: connect, apply, report.
class ArsSteps final : public ChannelSteps {
public:
    ArsSteps(CloudInstance* instance, ArsChannel* ch) : instance_(instance), ch_(ch) {}

private:
    void lockChannel() override { lock(ch_); }
    void unlockChannel() override { unlock(ch_); }
    ChannelStep connectStep() override {
        if (ch_->connectState == CHANNEL_CONNECT_IDLE)
            return ChannelStep::go();
        const ChannelStep step = ARS_Connect(instance_, ch_);
        if (step.next == ChannelNext::Go)
            ch_->retry = 0;
        return step;
    }
    ChannelStep applyStep() override {
        if (requestOf(instance_) == CHANNEL_REQUEST_IDLE)
            return ChannelStep::rest();
        return ARS_Request_Deal_Function(instance_, ch_);
    }
    ChannelStep workStep() override {
        if (ch_->connectState == CHANNEL_CONNECTED)
            ARS_FeedBack_Deal_Function(instance_, ch_);
        return kNextRound;
    }
    void clearStates() override {
        ch_->connectState = CHANNEL_CONNECT_IDLE;
        ch_->nat.state = 0;
        setRequest(instance_, CHANNEL_REQUEST_IDLE);
        // Taken under the lock: once it is let go, a final may free the record.
        onError_ = ch_->onError;
    }
    void reportGiveUp(ChannelStage) override {
        if (onError_)
            onError_(instance_, 1, 0);
    }

    CloudInstance* instance_;
    ArsChannel* ch_;
    CloudChannelErrorCallback onError_ = nullptr;
};

void ARS_Connect_Deal_Function(CloudWork* work) {
    auto* instance = static_cast<CloudInstance*>(work->data);
    ArsChannel* ch = channelOf(instance);
    if (!ch)
        return;
    ArsSteps steps(instance, ch);
    // Resting or given up: no new round until the next start.
    if (steps.runRound().step.next == ChannelNext::Idle)
        requeue(instance, ch);
}

} // namespace

int ARS_Init(CloudInstance* instance, CloudChannelErrorCallback onError) {
    auto* ch = static_cast<ArsChannel*>(Vesp_Malloc(sizeof(ArsChannel)));
    if (!ch)
        return 1;
    std::memset(ch, 0, sizeof *ch);
    if (Vesp_CreateSemaphore(&ch->lock, 1) != 0) {
        Cloud_Log(instance, CLOUD_LOG_ERROR, "ARS_Init Sem ERROR");
        Vesp_Free(ch);
        return 1;
    }
    ch->onError = onError;
    ch->nat.state = TRANSFER_TO_TRANSLATE;
    ch->work.work.callback = ARS_Connect_Deal_Function;
    ch->work.work.data = instance;
    ch->work.delayMs = kStepMs;
    instance->stArsInfo.channel = ch;
    setRequest(instance, CHANNEL_REQUEST_IDLE);
    instance->arsInitialised = 1;
    return 0;
}

int ARS_Start(CloudInstance* instance, uint8_t flags) {
    ArsChannel* ch = channelOf(instance);
    if (!ch)
        return 1;
    lock(ch);
    const EdgeAddressRecord& a = addressOf(instance);
    const EdgeControlRecord& c = instance->edge.resources.control[EDGE_SERVICE_ARS];
    int rc = 0;
    if (ch->reopen && a.present) {
        rc = ARS_Open_Socket(instance, ch, a);
    } else if (flags & EDGE_FLAG_ADDRESS) {
        if (a.action == 1) {
            rc = ARS_Open_Socket(instance, ch, a);
        } else if (a.action == 2) {
            closeSocket(ch);
            ch->connectStart = ch->applyStart = 0;
            ch->connectState = CHANNEL_CONNECT_CLOSED;
            ch->nat.state = TRANSFER_TO_TRANSLATE;
        }
    }
    if (rc != 0) {
        Cloud_Log(instance, CLOUD_LOG_ERROR, "Error, %s %d", "ARS_Start", rc);
        ch->connectState = CHANNEL_CONNECT_IDLE;
        ch->nat.state = TRANSFER_TO_TRANSLATE;
        setRequest(instance, CHANNEL_REQUEST_IDLE);
        ch->retry = 0;
        unlock(ch);
        return rc;
    }
    if ((flags & EDGE_FLAG_CONTROL) && c.present) {
        if (c.action == 1) {
            setRequest(instance, CHANNEL_TO_APPLY);
            ch->applyStart = 0;
            std::atomic_ref<uint32_t>(ch->alive).store(1);
            requeue(instance, ch);
        } else if (c.action == 2) {
            std::atomic_ref<uint32_t>(ch->alive).store(0);
            setRequest(instance, CHANNEL_REQUEST_STOPPED);
            ch->retry = 0;
            ch->applyStart = 0;
        }
    }
    unlock(ch);
    return 0;
}

void ARS_Stop(CloudInstance* instance) {
    ArsChannel* ch = channelOf(instance);
    if (!ch || !std::atomic_ref<uint32_t>(ch->alive).load())
        return;
    lock(ch);
    if (ch->connectState != CHANNEL_CONNECT_IDLE && ch->connectState != CHANNEL_CONNECTED) {
        ch->connectState = CHANNEL_CONNECTED;
        ch->reopen = 1;
    }
    if (ch->socketKind == K_TCP || ch->socketKind == K_SRT)
        ch->reopen = 1;
    setRequest(instance, CHANNEL_REQUEST_STOPPED);
    std::atomic_ref<uint32_t>(ch->alive).store(0);
    unlock(ch);
}

void ars_final(CloudInstance* instance) {
    ArsChannel* ch = channelOf(instance);
    if (!ch)
        return;
    lock(ch);
    closeSocket(ch);
    instance->stArsInfo.channel = nullptr;
    instance->arsInitialised = 0;
    unlock(ch);
    Vesp_CloseHandle(ch->lock);
    Vesp_Free(ch);
}

ArsChannelState ARS_GetState(CloudInstance* instance) {
    ArsChannelState s{};
    ArsChannel* ch = channelOf(instance);
    if (!ch)
        return s;
    lock(ch);
    s.connect = ch->connectState;
    s.translation = ch->nat.state;
    s.request = static_cast<uint32_t>(requestOf(instance));
    s.alive = ch->alive;
    unlock(ch);
    return s;
}
