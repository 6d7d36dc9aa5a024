/*
 * The feedback channel of a cloud instance: a work item that runs one round every 50 ms on the
 * instance's work queue, connects to the edge's feedback server, sends an apply until a valid
 * answer grants it, and then sends reports. ARS_Init allocates the ArsChannel and ties it to the
 * instance's ChannelLink, ARS_Start opens the socket and switches the apply on or off from the
 * edge's address and control records, and ARS_Stop and ars_final end and free it. Each round runs
 * through ArsSteps under the channel's semaphore and is queued again when its step asks for an
 * idle wait. Answers fill the stored values, which drive the net-status and delay-request timers
 * and the encoder pause/resume handshake kept in eEncoderStatus.
 */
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

// The round period: the delay of the work item and the idle wait every not-ready step returns.
constexpr uint32_t kStepMs = 50;
// Size of the receive buffer; a stream frame whose header claims more than this is dropped with
// everything held.
constexpr uint32_t kBufferSize = 0x4200;
// Over UDP the apply fails once more than this has passed since applyStart, counted from the first
// send.
constexpr int64_t kApplyWindowMs = 9999;
// A datagram apply waits this long for its answer before it goes again. The wait is
// kept by time, not in the round: a round never blocks the work queue it shares.
constexpr int64_t kUdpApplyWaitMs = 500;
// On a stream, the apply falls back to CHANNEL_TO_APPLY after this long since applyStart without a
// grant, so the next round sends it again.
constexpr int64_t kTcpApplyRepeatMs = 2000;
// Timeout and retry count handed to awaitConnect through StreamConnectPlan.
constexpr uint32_t kConnectTimeoutMs = 5000;
constexpr uint8_t kConnectRetries = 2;
// Spacing of the between-heartbeat decoder and encoder checks, and how long a sent pause or resume
// waits for its acknowledgement.
constexpr int64_t kTickMs = 1000;
// Net-status spacing used when an answer carries NtDuration with the value 0.
constexpr int64_t kDefaultNetStatusMs = 2000;
// Wait and overall window handed to Transfer_NaptOnce for protocol 2.
constexpr uint32_t kTranslationWaitMs = 20;
constexpr uint32_t kTranslationWindowMs = 10000;

// eEncoderStatus values this channel adds: the request has gone out.
constexpr int32_t kPauseSent = 4;
constexpr int32_t kResumeSent = 5;

} // namespace

// Allocated zeroed by ARS_Init and freed by ars_final; rounds, starts and stops touch it under the
// lock, and alive is also written through atomic_ref.
struct ArsChannel {
    ChannelLink* link; // the instance's, which the HID link's events read
    CloudChannelErrorCallback onError;
    int64_t applySent; // the last datagram apply
    // Incremented before each delay request, so the first request carries 1.
    uint32_t delayCounter;
    VespHandle lock;
    CloudDelayedWork work;
    ArsAnswer values; // NtDuration, LoopTime, ParamStatus, EncodeStatus as last answered
    // Times of the last delay request, net status, one-second tick and heartbeat; all start at 0,
    // so the first check of each fires at once.
    int64_t delayTime, netTime, tickTime, reportTime;
    // Copied from the address record in ARS_Open_Socket and handed to the translation plan.
    uint16_t agreementId;
    uint8_t buffer[kBufferSize];
    // Stream bytes held in buffer and not yet taken as frames; reset whenever the socket changes
    // so old bytes never join new ones.
    uint32_t filled;
    // Set by control action 1, cleared by action 2 and by ARS_Stop; the three senders send nothing
    // while it is 0.
    uint32_t alive;
    // Whether the last net-status window had losses, so one report with no loss follows a lossy
    // one.
    uint32_t lossFlag;
};

namespace {

// A null instance, or one without a channel, gives null, and the work callback then returns at
// once.
ArsChannel* channelOf(CloudInstance* instance) { return instance ? instance->stArsInfo.channel : nullptr; }

ChannelLink& linkOf(CloudInstance* instance) { return instance->stArsInfo.link; }
// Loaded through Cloud_LoadShared since requests are stored there from outside the channel.
int32_t encoderOf(CloudInstance* instance) { return Cloud_LoadShared(instance->stConfigInfo.eEncoderStatus); }
void setEncoder(CloudInstance* instance, int32_t state) {
    Cloud_StoreShared(instance->stConfigInfo.eEncoderStatus, state);
}

void lock(ArsChannel* ch) { Vesp_WaitSemaphore(ch->lock, VESP_WAIT_FOREVER); }
void unlock(ArsChannel* ch) { Vesp_ReleaseSemaphore(ch->lock); }

// Queues the next round; a failure is only logged, and then no round runs until a later start
// queues one.
void requeue(CloudInstance* instance, ArsChannel* ch) {
    if (!VC_QueueDelayedWork(instance->stConfigInfo.workQueue, &ch->work, 1))
        Cloud_Log(instance, CLOUD_LOG_ERROR, "ars start Create delay work error");
}

const EdgeAddressRecord& addressOf(CloudInstance* instance) {
    return instance->edge.resources.address[EDGE_SERVICE_ARS];
}

bool streamIsCable(CloudInstance* instance) { return instance->edge.resources.hasCable != 0; }

// Clearing filled keeps bytes of the closed connection out of the next one's frames.
void closeSocket(ArsChannel* ch) {
    ch->link->closeSocket();
    ch->filled = 0;
}

// A new socket of the same kind, to the same peer.
void reopenSocket(CloudInstance* instance, ArsChannel* ch) {
    ch->filled = 0;
    if (ch->link->reopenSocket() != 0)
        Cloud_Log(instance, CLOUD_LOG_ERROR, "ARS_Open_Socket Error");
}

// Back to connecting and applying after a transport fault.
void restart(CloudInstance* instance, ArsChannel* ch) {
    ch->filled = 0;
    if (ch->link->restart() != 0)
        Cloud_Log(instance, CLOUD_LOG_ERROR, "ARS_Open_Socket Error");
}

// Returns 1 when the protocol cannot be assigned or the socket cannot be opened, 0 otherwise;
// ARS_Start then marks the start failed.
int ARS_Open_Socket(CloudInstance* instance, ArsChannel* ch, const EdgeAddressRecord& a) {
    ch->filled = 0;
    ch->agreementId = a.agreementId;
    if (!ch->link->assign(a.protocol, {a.ip, a.port})) {
        Cloud_Log(instance, CLOUD_LOG_ERROR, "app_av_open error type");
        return 1;
    }
    if (ch->link->socketKind == CHANNEL_SOCKET_TCP)
        Cloud_Log(instance, CLOUD_LOG_INFO, "ARS TCP Start Connect");
    if (ch->link->socketKind == CHANNEL_SOCKET_SRT)
        Cloud_Log(instance, CLOUD_LOG_INFO, "ARS RUDP Start Connect");
    if (ch->link->openSocket() != 0) {
        Cloud_Log(instance, CLOUD_LOG_ERROR, "ARS_Open_Socket Error");
        return 1;
    }
    return 0;
}

// A length of 0 counts as failure. A datagram must go out whole in one send; a stream loops over
// partial sends and fails on an error, on no progress, or on a count larger than what remains.
bool sendFrame(ArsChannel* ch, const uint8_t* frame, uint32_t length) {
    if (!ch->link->socket || length == 0)
        return false;
    uint32_t sent = 0;
    if (ch->link->socketKind == CHANNEL_SOCKET_UDP)
        return Vesp_SocketSendTo(ch->link->socket, &ch->link->nat.peer, frame, length, &sent) == 0 && sent == length;
    while (length) {
        if (Vesp_SocketSend(ch->link->socket, frame, length, &sent) != 0 || sent == 0 || sent > length)
            return false;
        frame += sent;
        length -= sent;
    }
    return true;
}

// Every readable answer replaces NtDuration, ParamStatus and EncodeStatus; LoopTime
// changes only when an answer carries it.
void takeAnswer(ArsChannel* ch, const ArsAnswer& a) {
    // Kept before the whole answer overwrites the values, so an answer without LoopTime does not
    // stop the delay requests.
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
    VespSocket* readable[1] = {ch->link->socket};
    if (!ch->link->socket)
        return READ_FAULT;
    // A zero timeout makes this a poll; no readable socket means nothing has come yet, not a
    // fault.
    if (Vesp_SocketSelect(readable, 1, nullptr, 0, nullptr, 0, 0) != 0 || readable[0] != ch->link->socket)
        return READ_NOTHING;
    ArsAnswer answer{};
    if (ch->link->socketKind == CHANNEL_SOCKET_UDP) {
        VespAddress from{};
        uint32_t got = 0;
        // A failed receive is how an empty datagram shows; like a datagram from anyone but
        // the server, it is no answer.
        if (Vesp_SocketReceiveFrom(ch->link->socket, &from, ch->buffer, kBufferSize, &got) != 0 || got == 0)
            return READ_NOTHING;
        // nat.peer is the translated address for protocol 2, so answers must come from there.
        if (from.address != ch->link->nat.peer.address || from.port != ch->link->nat.peer.port) {
            Cloud_Log(instance, CLOUD_LOG_WARNING, "Ars datagram from %#x:%u is not the server's", ntohl(from.address),
                      ntohs(from.port));
            return READ_NOTHING;
        }
        const ArsParseResult r = ARS_ParseAnswer(instance, ch->buffer, got, &answer);
        // A bad datagram leaves valid false, which the apply treats as some other packet.
        if (r == ARS_BAD_FRAME) {
            Cloud_Log(instance, CLOUD_LOG_ERROR, "Parse feedback packet error");
            return READ_FRAMES;
        }
        *valid = true;
        // Valid frames of other kinds count as valid but leave the stored values as they were.
        if (r == ARS_ANSWER)
            takeAnswer(ch, answer);
        return READ_FRAMES;
    }
    uint32_t got = 0;
    // Guarantees room for the receive, since a receive into no space would read as a closed
    // stream.
    if (ch->filled >= kBufferSize)
        ch->filled = 0;
    // On a stream a receive of 0 bytes or an error is a fault, which restarts the channel.
    if (Vesp_SocketRecv(ch->link->socket, ch->buffer + ch->filled, kBufferSize - ch->filled, &got) != 0 || got == 0)
        return READ_FAULT;
    ch->filled += got;
    uint32_t at = 0;
    // Takes whole frames from the front; at is how far they have been taken.
    while (ch->filled - at >= CORVANE_FRAME_HEADER_SIZE) {
        const uint64_t length = Common_FrameLength(ch->buffer + at, ch->filled - at);
        // Example: a header giving 0x4201 bytes is over the 0x4200 buffer, so everything held is
        // dropped.
        if (length < CORVANE_FRAME_HEADER_SIZE || length > kBufferSize) {
            // A frame that can never fit the buffer: what is held is dropped.
            Cloud_Log(instance, CLOUD_LOG_ERROR, "Parse feedback packet header error");
            at = ch->filled;
            break;
        }
        // A frame still partial stays in the buffer for the next read to complete.
        if (length > ch->filled - at)
            break;
        const ArsParseResult r = ARS_ParseAnswer(instance, ch->buffer + at, static_cast<uint32_t>(length), &answer);
        at += static_cast<uint32_t>(length);
        // The bad frame is counted as taken; bytes after it stay for the next read.
        if (r == ARS_BAD_FRAME) {
            Cloud_Log(instance, CLOUD_LOG_ERROR, "Parse feedback packet error");
            break;
        }
        *valid = true;
        if (r == ARS_ANSWER)
            takeAnswer(ch, answer);
    }
    // Moves the untaken tail to the front so the next receive appends to it.
    std::memmove(ch->buffer, ch->buffer + at, ch->filled - at);
    ch->filled -= at;
    return READ_FRAMES;
}

// Not ready yet: the next round, which the work queue runs 50 ms on, tries again.
constexpr ChannelStep kNextRound = ChannelStep::idle(kStepMs);

// Every outcome but a made connection returns the next round, so one round never waits on the
// connect.
ChannelStep connectTcp(CloudInstance* instance, ArsChannel* ch) {
    // No wait of its own: the round itself comes again in 50 ms.
    const StreamConnectPlan plan{0, kConnectTimeoutMs, kConnectRetries};
    // Starts the connect only once per attempt; later rounds just check it.
    if (ch->link->connectState() == CHANNEL_TO_CONNECT) {
        char text[32];
        in_addr a{ch->link->nat.peer.address};
        inet_ntop(AF_INET, &a, text, sizeof text);
        Cloud_Log(instance, CLOUD_LOG_INFO, "ARS Connect server address is %s:%u.", text,
                  ntohs(ch->link->nat.peer.port));
        if (ch->link->startConnect() != 0)
            Cloud_Log(instance, CLOUD_LOG_INFO, "ARS Connect ERROR");
    }
    uint32_t elapsed = 0;
    switch (ch->link->awaitConnect(ChannelYield{}, plan, &elapsed)) {
    case StreamConnect::Connected: Cloud_Log(instance, CLOUD_LOG_INFO, "ARS Connect Success"); return ChannelStep::go();
    case StreamConnect::Retry:
        Cloud_Log(instance, CLOUD_LOG_INFO, "ARS Connect Timeout Reconnect time = %d",
                  static_cast<int>(ch->link->retry));
        break;
    case StreamConnect::Reopen:
        Cloud_Log(instance, CLOUD_LOG_INFO, "ARS Connect Timeout Reconnect Timeout time = %d",
                  static_cast<int>(elapsed));
        // Connecting timed out for good: a new socket to the same peer, and the state machine
        // starts over.
        reopenSocket(instance, ch);
        break;
    case StreamConnect::Waiting: break;
    }
    return kNextRound;
}

// Protocol 1 is plain UDP and counts as connected at once, 2 is UDP through address translation, 3
// and 7 are stream connects; any other protocol ends the channel.
ChannelStep ARS_Connect(CloudInstance* instance, ArsChannel* ch) {
    switch (ch->link->protocol) {
    case 1:
        Cloud_Log(instance, CLOUD_LOG_INFO, "ARS UDP Connect OK");
        ch->link->setConnect(CHANNEL_CONNECTED);
        return ChannelStep::go();
    case 2: {
        Cloud_Log(instance, CLOUD_LOG_DEBUG, "ARS Before Napt IP = %#x, port = %d", ch->link->nat.peer.address,
                  ntohs(ch->link->nat.peer.port));
        const TransferPlan plan{
            TRANSFER_SERVICE_FEEDBACK, 1,      ch->agreementId, kTranslationWaitMs, kTranslationWindowMs,
            "Ars Napt Start",          nullptr};
        switch (Transfer_NaptOnce(instance, ch->link->socket, &ch->link->nat, &plan, ChannelYield{})) {
        case TRANSFER_STEP_TRANSLATED:
            Cloud_Log(instance, CLOUD_LOG_INFO, "Ars Napt Success socket = %#x time = %d",
                      static_cast<unsigned>(ch->link->socket ? ch->link->socket->handle : 0),
                      static_cast<int>(Vesp_GetTime() - ch->link->nat.startTime));
            Cloud_Log(instance, CLOUD_LOG_INFO, "ARS Napt Success IP = %#x, port = %#x", ch->link->nat.peer.address,
                      ch->link->nat.peer.port);
            ch->link->setConnect(CHANNEL_CONNECTED);
            return ChannelStep::go();
        case TRANSFER_STEP_TIMED_OUT:
            Cloud_Log(instance, CLOUD_LOG_ERROR, "ARS Napt Timeout %d",
                      static_cast<int>(Vesp_GetTime() - ch->link->nat.startTime));
            // The translation window ran out: the connect fails and the round ends.
            ch->link->setConnect(CHANNEL_CONNECT_FAILED);
            return ChannelStep::end();
        // Translation still under way or failed for now: the next round tries again.
        default: Cloud_Log(instance, CLOUD_LOG_DEBUG, "ARS Napt Error"); return kNextRound;
        }
    }
    case 3:
    case 7: return connectTcp(instance, ch);
    default:
        Cloud_Log(instance, CLOUD_LOG_ERROR, "ARS Error uProtocol %d", ch->link->protocol);
        return ChannelStep::end();
    }
}

// The apply stage: sends the apply, reads what has come, and grants the channel on the first valid
// answer that is not a refusal.
ChannelStep ARS_Request_Deal_Function(CloudInstance* instance, ArsChannel* ch) {
    const int32_t state = linkOf(instance).requestState();
    // Without an address record or a socket the apply cannot be made, and the request fails.
    if (!addressOf(instance).present || !ch->link->socket) {
        Cloud_Log(instance, CLOUD_LOG_ERROR, "NO Ars Address Desc");
        linkOf(instance).setRequest(CHANNEL_REQUEST_FAILED);
        return ChannelStep::end();
    }
    const int64_t now = Vesp_GetTime();
    uint8_t frame[64];
    // The apply frame is built every round even when it is not sent.
    const uint32_t length = ARS_MakeApply(instance, instance->access.sessionId, frame, sizeof frame);
    if (ch->link->socketKind == CHANNEL_SOCKET_UDP) {
        if (state == CHANNEL_TO_APPLY) {
            Cloud_Log(instance, CLOUD_LOG_INFO, "ARS UDP/Napt Request Start");
            ch->link->applyStart = now;
            linkOf(instance).setRequest(CHANNEL_APPLY_WAITING);
        }
        // Example: applyStart 1000 ms and now 11000 ms give 10000 > 9999, so the request fails.
        if (now - ch->link->applyStart > kApplyWindowMs) {
            Cloud_Log(instance, CLOUD_LOG_ERROR, "ARS Request Timeout %d",
                      static_cast<int>(now - ch->link->applyStart));
            linkOf(instance).setRequest(CHANNEL_REQUEST_FAILED);
            return ChannelStep::end();
        }
        // The first send goes at once, later ones every 500 ms: a send at 1000 ms is repeated at
        // 1500 ms or later.
        if (state == CHANNEL_TO_APPLY || now - ch->applySent >= kUdpApplyWaitMs) {
            if (!sendFrame(ch, frame, length)) {
                // A failed datagram send marks the edge session inactive as well as ending the
                // round.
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
                      ch->link->socketKind == CHANNEL_SOCKET_TCP ? "ARS Tcp Request Start" : "ARS RUDP Request Start");
            ch->link->applyStart = now;
            linkOf(instance).setRequest(CHANNEL_APPLY_WAITING);
            // A failed stream send restarts the link and leaves the request state at waiting.
            if (!sendFrame(ch, frame, length)) {
                Cloud_Log(instance, CLOUD_LOG_ERROR, "(%s,%d)Send feedback apply error %d", "ARS_SendRequestMsg",
                          __LINE__, 1);
                restart(instance, ch);
                return kNextRound;
            }
        } else if (now - ch->link->applyStart >= kTcpApplyRepeatMs) {
            // The apply goes again every 2 s until any frame comes back.
            ch->filled = 0;
            ++ch->link->retry;
            linkOf(instance).setRequest(CHANNEL_TO_APPLY);
            return kNextRound;
        }
    }
    // ARS_Request_Apply: what has come is read without waiting; the next round looks again.
    bool valid = false;
    switch (readAnswers(instance, ch, &valid)) {
    case READ_NOTHING: return kNextRound;
    case READ_FAULT:
        Cloud_Log(instance, CLOUD_LOG_INFO,
                  ch->link->socketKind == CHANNEL_SOCKET_TCP ? "Ars TCP Disable Next Reconnect"
                                                             : "Ars RUDP Disable Next Reconnect");
        restart(instance, ch);
        // Sets the translation state back too, so a protocol-2 link translates again after its
        // restart.
        ch->link->nat.state = TRANSFER_TO_TRANSLATE;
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
    // Any valid frame other than a refusal grants the apply.
    Cloud_Log(instance, CLOUD_LOG_INFO, "Ars Apply Success");
    ch->link->retry = 0;
    linkOf(instance).setRequest(CHANNEL_GRANTED);
    return ChannelStep::go();
}

// A report goes out; a transport fault on a connection restarts the channel quietly.
bool sendReport(CloudInstance* instance, ArsChannel* ch, const uint8_t* frame, uint32_t length, const char* udpLine,
                const char* tcpLine, const char* faultLine) {
    if (!ch->link->socket) {
        Cloud_Log(instance, CLOUD_LOG_ERROR, "Error Ars SocketHandle Net");
        return false;
    }
    if (sendFrame(ch, frame, length)) {
        Cloud_Log(instance, CLOUD_LOG_DEBUG, "%s", ch->link->socketKind == CHANNEL_SOCKET_UDP ? udpLine : tcpLine);
        return true;
    }
    if (ch->link->socketKind != CHANNEL_SOCKET_UDP) {
        Cloud_Log(instance, CLOUD_LOG_ERROR, "%s", faultLine);
        restart(instance, ch);
    }
    return false;
}

// The reception descriptor of a window of the A/V channel. Its loss counts the SeqNos
// that did not arrive, each once and only after it had time to come late; a duplicate or
// a late frame neither adds a loss nor cancels one (stream_loss.h).
void receptionOf(const AvplayWindowReading& w, ArsReport* r) {
    r->hasReception = 1;
    r->detectDuration = w.durationMs;
    r->receivedBytes = w.bytes;
    r->receivedPackets = w.frames;
    r->lostPackets = w.lostFrames;
}

// The stream's part of a report: the feedback window is taken (and begins anew) only
// for a report that goes out, so that every loss reaches the encoder in one report.
void takeReception(CloudInstance* instance, ArsReport* r) {
    if (streamIsCable(instance)) {
        // The platform gives no cable signal data: the descriptor goes with zeros.
        r->hasSignal = 1;
        return;
    }
    receptionOf(AvPlay_TakeFeedbackWindow(instance), r);
    Cloud_Log(instance, CLOUD_LOG_DEBUG, "[Loss Pkt Cnt:%u]", r->lostPackets);
}

// get_Feedback_status: the decoders' and the encoder's part.
void collect(CloudInstance* instance, ArsReport* r) {
    *r = ArsReport{};
    const int first = Vesp_MultiGetDecoderStatus(instance, 1);
    const int second = Vesp_MultiGetDecoderStatus(instance, 2);
    Cloud_Log(instance, CLOUD_LOG_DUMP, "Vesp_MultiGetDecoderStatus = %d", first);
    r->hasDecoder1 = r->hasDecoder2 = 1;
    // A decoder status is carried minus one, and 0 stays 0: status 3 gives errCode 2, status 1 and
    // status 0 both give 0.
    r->errCode1 = static_cast<uint8_t>(first ? first - 1 : 0);
    r->errCode2 = static_cast<uint8_t>(second ? second - 1 : 0);
    r->tuneMethod1 = r->tuneMethod2 = 1;
    const int32_t encoder = encoderOf(instance);
    // Only the two request states carry an encode status: a stop request sends 0, a resume request
    // sends 1; any other state sends none.
    if (encoder == CLOUD_ENCODER_STOP_REQUESTED) {
        r->hasEncodeStatus = 1;
        r->encodeStatus = 0;
        Cloud_Log(instance, CLOUD_LOG_DEBUG, "EncoderStatusstop");
    } else if (encoder == CLOUD_ENCODER_RESUME_REQUESTED) {
        r->hasEncodeStatus = 1;
        r->encodeStatus = 1;
        Cloud_Log(instance, CLOUD_LOG_DEBUG, "EncoderStatusresume");
    }
    // Parameters ride along only while a request is pending; encoderSent clears it once they have
    // gone out.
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

// Returns false while the channel is not alive, so encoderSent does not mark a request as sent.
bool Send_Feedback_Status(CloudInstance* instance, ArsChannel* ch, const ArsReport& r) {
    if (!ch->alive)
        return false;
    uint8_t frame[256];
    const uint32_t length = ARS_MakeFeedback(instance, instance->access.sessionId, &r, frame, sizeof frame);
    return sendReport(instance, ch, frame, length, "ARS UDP Feedback Send ok", "ARS Feedback TCP Send OK",
                      "ARS Feedback Net Disconnect");
}

// The window is taken every time, even when nothing is sent. Example: a window with 3 losses is
// sent and sets lossFlag; the next with none is sent once and clears it; a further lossless one is
// skipped.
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

// Carries the counter and the current time cut to 32 bits.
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
    // In the work stage answers are read only here, so after the grant the stored values change
    // only while a request awaits its acknowledgement.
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
    // The wait is measured from tickTime, which the one-second check and the first heartbeat set.
    // Once it has passed, the state goes back to the request, so the next tick's collect sends it
    // again.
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

// The work stage: encoder acknowledgements first, then net status and delay requests while playing
// on a non-cable stream, then either a heartbeat or the one-second checks between heartbeats.
void ARS_FeedBack_Deal_Function(CloudInstance* instance, ArsChannel* ch) {
    int64_t now = Vesp_GetTime();
    encoderAnswers(instance, ch, now);
    // Status 2 is taken as playing; otherwise no net-status or delay request goes out.
    const bool playing = Cloud_LoadShared(instance->stAvplayInfo.eAvplayStatus) == 2;
    if (!streamIsCable(instance)) {
        if (ch->values.hasNtDuration && playing) {
            // Example: NtDuration 0 gives 2000 ms, NtDuration 500 gives a net status every 500 ms.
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
    // Between heartbeats, once a second: an encoder-only report when a request is pending, and a
    // decoder report with reception when decoder 1 shows an error, which also restarts the
    // heartbeat interval if it goes out.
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
                takeReception(instance, &decoder);
                if (Send_Feedback_Status(instance, ch, decoder))
                    ch->reportTime = now;
            }
        }
    } else {
        // The heartbeat carries everything; reportTime moves on even when the send fails, so a
        // failed heartbeat waits a full interval.
        ArsReport r;
        collect(instance, &r);
        takeReception(instance, &r);
        Cloud_Log(instance, CLOUD_LOG_INFO, "Send_Feedback_Status ARS Heartbeat start ");
        if (Send_Feedback_Status(instance, ch, r))
            encoderSent(instance, r);
        ch->reportTime = now;
        // Seeds the tick on the first heartbeat so the one-second checks count from it.
        if (ch->tickTime == 0)
            ch->tickTime = now;
    }
}

// One round of the work item: connect, apply, report. Without an assignment the round
// goes on to the apply, which then cannot be made; parked, no round follows until the
// next start queues one.
class ArsSteps final : public ChannelSteps {
public:
    // Hands the base class the channel's link and the two steps it uses.
    ArsSteps(CloudInstance* instance, ArsChannel* ch)
        : ChannelSteps(*ch->link, {ChannelStep::go(), ChannelStep::rest()}), instance_(instance), ch_(ch) {}

private:
    void lockChannel() override { lock(ch_); }
    void unlockChannel() override { unlock(ch_); }
    ChannelStep connectStep() override { return ARS_Connect(instance_, ch_); }
    ChannelStep applyStep() override { return ARS_Request_Deal_Function(instance_, ch_); }
    // Reports only on a connected link; the round always comes again in 50 ms.
    ChannelStep workStep() override {
        if (ch_->link->connectState() == CHANNEL_CONNECTED)
            ARS_FeedBack_Deal_Function(instance_, ch_);
        return kNextRound;
    }
    void clearStates() override {
        // Taken under the lock: once it is let go, a final may free the record.
        onError_ = ch_->onError;
    }
    // Tells the owner of the channel through the callback saved under the lock, with the arguments
    // 1 and 0.
    void reportGiveUp(ChannelStage) override {
        if (onError_)
            onError_(instance_, 1, 0);
    }

    CloudInstance* instance_;
    ArsChannel* ch_;
    CloudChannelErrorCallback onError_ = nullptr;
};

void ARS_Connect_Deal_Function(CloudWork* work) {
    // work->data is the instance, as ARS_Init set it.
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

// Returns 1 when the memory or the semaphore cannot be had, 0 once the channel is set up and
// published on the instance.
int ARS_Init(CloudInstance* instance, CloudChannelErrorCallback onError) {
    auto* ch = static_cast<ArsChannel*>(Vesp_Malloc(sizeof(ArsChannel)));
    if (!ch)
        return 1;
    // Zeroing leaves alive, every timer and the buffer fill at 0.
    std::memset(ch, 0, sizeof *ch);
    if (Vesp_CreateSemaphore(&ch->lock, 1) != 0) {
        Cloud_Log(instance, CLOUD_LOG_ERROR, "ARS_Init Sem ERROR");
        Vesp_Free(ch);
        return 1;
    }
    ch->onError = onError;
    // The link lies in the instance, which an earlier channel may have left behind.
    ch->link = &linkOf(instance);
    ch->link->closeSocket();
    ch->link->clear();
    Cloud_StoreShared(ch->link->reopen, 0);
    ch->link->retry = 0;
    ch->link->connectStart = ch->link->applyStart = 0;
    ch->link->nat.state = TRANSFER_TO_TRANSLATE;
    // Work item whose callback runs one round with a 50 ms delay; nothing is queued until a start
    // turns the apply on.
    ch->work.work.callback = ARS_Connect_Deal_Function;
    ch->work.work.data = instance;
    ch->work.delayMs = kStepMs;
    // Published last, so channelOf finds the channel only once it is complete.
    instance->stArsInfo.channel = ch;
    instance->arsInitialised = 1;
    return 0;
}

// A pending reopen with an address record takes precedence; otherwise the address flag opens
// (action 1) or closes (action 2) the socket. The control flag then switches the apply on and
// queues a round (action 1), or turns it off and stops reports (action 2).
int ARS_Start(CloudInstance* instance, uint8_t flags) {
    ArsChannel* ch = channelOf(instance);
    if (!ch)
        return 1;
    lock(ch);
    const EdgeAddressRecord& a = addressOf(instance);
    const EdgeControlRecord& c = instance->edge.resources.control[EDGE_SERVICE_ARS];
    int rc = 0;
    if (Cloud_LoadShared(ch->link->reopen) && a.present) {
        rc = ARS_Open_Socket(instance, ch, a);
    } else if (flags & EDGE_FLAG_ADDRESS) {
        if (a.action == 1) {
            rc = ARS_Open_Socket(instance, ch, a);
        } else if (a.action == 2) {
            ch->filled = 0;
            ch->link->closeByEdge();
        }
    }
    // A failed open skips the control record, so the apply is not switched on.
    if (rc != 0) {
        Cloud_Log(instance, CLOUD_LOG_ERROR, "Error, %s %d", "ARS_Start", rc);
        ch->link->startFailed();
        unlock(ch);
        return rc;
    }
    if ((flags & EDGE_FLAG_CONTROL) && c.present) {
        if (c.action == 1) {
            ch->link->applyOn();
            std::atomic_ref<uint32_t>(ch->alive).store(1);
            requeue(instance, ch);
        } else if (c.action == 2) {
            std::atomic_ref<uint32_t>(ch->alive).store(0);
            ch->link->applyOff();
        }
    }
    unlock(ch);
    return 0;
}

// Does nothing when the channel is not alive; the check is made before the lock is taken.
void ARS_Stop(CloudInstance* instance) {
    ArsChannel* ch = channelOf(instance);
    if (!ch || !std::atomic_ref<uint32_t>(ch->alive).load())
        return;
    lock(ch);
    ch->link->stop();
    std::atomic_ref<uint32_t>(ch->alive).store(0);
    unlock(ch);
}

// The pointer is cleared under the lock so a later round finds no channel; the semaphore is closed
// and the memory freed only after it is released.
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

// Without a channel every field stays zero; otherwise all four are read together under the lock.
ArsChannelState ARS_GetState(CloudInstance* instance) {
    ArsChannelState s{};
    ArsChannel* ch = channelOf(instance);
    if (!ch)
        return s;
    lock(ch);
    s.connect = ch->link->connectState();
    s.translation = ch->link->nat.state;
    s.request = static_cast<uint32_t>(ch->link->requestState());
    s.alive = ch->alive;
    unlock(ch);
    return s;
}
