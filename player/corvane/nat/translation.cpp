/*
 * Builds and reads the frames of protocol 0x36 address translation and runs one request-and-answer
 * attempt per call. Each outgoing message is written body first into a small stack buffer by a
 * bounded descriptor writer. makeFrame then adds the 18-byte cipher part, and Common_MakePkt wraps
 * both into the caller's buffer. Transfer_NaptOnce moves the channel's state, sends a request to
 * channel->peer and lets Transfer_Receive wait for an answer from that same peer. Only a parsed
 * grant replaces channel->peer, and the keep-alives that follow go to the new address.
 */
#include "corvane/nat/translation.h"

#include <arpa/inet.h>

#include "corvane/core/cipher_codec.h"
#include "corvane/core/cloud_instance.h"
#include "corvane/core/cloud_log.h"
#include "corvane/core/field_codec.h"
#include "corvane/core/frame_codec.h"

namespace {

// 0xFA tags the request descriptor, and an answer may carry one back without it being logged as
// unknown. 0xFB is the descriptor that holds the translated IP and port.
constexpr uint8_t kTagRequest = 0xFA;
constexpr uint8_t kTagAddress = 0xFB;
// writeCipher must produce exactly this many bytes, and makeFrame refuses any other length.
constexpr uint32_t kCipherSize = 18;

// The cipher part of every client message: the session id and four zero bytes of
// MacSessionKey (nothing gives them a value).
uint32_t writeCipher(CloudInstance* instance, const uint8_t sessionId[8], uint8_t* out) {
    CorvaneCipherFields fields{};
    fields.hasSessionId = 1;
    for (int i = 0; i < 8; ++i)
        fields.sessionId[i] = sessionId[i];
    fields.hasMacSessionKey = 1;
    // The writer is bounded to kCipherSize, so the cipher message cannot grow past the array
    // makeFrame hands in.
    CorvaneWriter w = Common_Writer(out, kCipherSize);
    return Common_MakeCipherMsg(instance, &fields, &w);
}

uint32_t makeFrame(CloudInstance* instance, const uint8_t sessionId[8], const uint8_t* body, uint32_t bodyLen,
                   uint8_t* out, uint32_t capacity) {
    uint8_t cipher[kCipherSize];
    const uint32_t cipherLen = writeCipher(instance, sessionId, cipher);
    // A cipher of the wrong length or an empty body gives 0, the same "does not fit" result the
    // frame builders report to callers.
    if (cipherLen != kCipherSize || bodyLen == 0)
        return 0;
    return Common_MakePkt(instance, CORVANE_PROTOCOL_TRANSFER, cipher, cipherLen, body, bodyLen, out, capacity);
}

// Both sides keep network byte order, so address and port compare directly with no conversion.
bool sameEndpoint(const VespAddress& a, const VespAddress& b) { return a.address == b.address && a.port == b.port; }

} // namespace

uint32_t Transfer_MakeNaptRequest(CloudInstance* instance, const uint8_t sessionId[8], uint8_t serviceId,
                                  uint8_t appType, uint16_t agreementId, uint8_t* out, uint32_t capacity) {
    uint8_t body[16];
    // The writer records overflow rather than writing past the 16 bytes, and an overflowed body
    // becomes a 0 result instead of a truncated frame.
    CorvaneWriter w = Common_Writer(body, sizeof body);
    Common_Make_MsgIDDescriptor(instance, TRANSFER_MSG_NAPT_REQUEST, &w);
    // The mark ties this descriptor to Common_EndDescriptor below, so the three fields written
    // between them fall inside it.
    const uint32_t mark = Common_BeginDescriptor(&w, kTagRequest);
    Common_WriteU8(instance, &w, "TransferServiceID: ", serviceId);
    Common_WriteU8(instance, &w, "AppType: ", appType);
    Common_WriteU16(instance, &w, "AgreementID: ", agreementId);
    Common_EndDescriptor(&w, mark);
    return w.overflow ? 0 : makeFrame(instance, sessionId, body, w.position, out, capacity);
}

uint32_t Transfer_MakeHeartbeat(CloudInstance* instance, const uint8_t sessionId[8], uint8_t* out, uint32_t capacity) {
    uint8_t body[8];
    // A keep-alive body holds only the message-id descriptor.
    CorvaneWriter w = Common_Writer(body, sizeof body);
    Common_Make_MsgIDDescriptor(instance, TRANSFER_MSG_KEEP_ALIVE, &w);
    return w.overflow ? 0 : makeFrame(instance, sessionId, body, w.position, out, capacity);
}

int Transfer_ParseNAPTResponse(CloudInstance* instance, const uint8_t* datagram, uint32_t length,
                               VespAddress* translated) {
    static const char* const fn = "Transfer_ParseNAPTResponse";
    // The frame must lie whole inside the datagram; a PktLen or CipherLen that claims
    // more is refused without reading past it.
    CorvaneFrameView view{};
    uint32_t incomplete = 0;
    // The sum is taken in 64 bits so that a huge cipherLen plus bodyLen cannot wrap round to equal
    // length. The equality also refuses trailing bytes: with an 18-byte cipher and a 12-byte body,
    // length must be exactly CORVANE_FRAME_HEADER_SIZE + 30.
    if (!datagram || length == 0 ||
        Common_ParseFrame(instance, CORVANE_PROTOCOL_TRANSFER, datagram, length, &view, &incomplete) != 0 ||
        uint64_t{CORVANE_FRAME_HEADER_SIZE} + view.cipherLen + view.bodyLen != length) {
        Cloud_Log(instance, CLOUD_LOG_ERROR, "%s()-->Error! Napt answer is not a whole 0x36 frame, len = %u\n", fn,
                  length);
        return 1;
    }
    CorvaneReader r = Common_Reader(view.body, view.bodyLen);
    CorvaneResponse lead{};
    // The response descriptor must come first and name the answer message; anything else counts as
    // another message.
    if (Common_ParseResponseDescriptor(instance, &r, &lead) != 0 || lead.msgId != TRANSFER_MSG_NAPT_ANSWER)
        return 1;
    bool found = false;
    VespAddress address{};
    CorvaneDescriptor d;
    // Every remaining descriptor is walked. When more than one 0xFB descriptor appears, the last
    // one's address is kept.
    while (Common_Remaining(&r) > 0) {
        if (Common_NextDescriptor(instance, &r, &d) != 0)
            return 1;
        if (d.tag == kTagAddress) {
            // Exactly IP and Port are read, and only from within the descriptor's length.
            if (d.length < 6)
                return 1;
            CorvaneReader v = Common_DescriptorReader(&d);
            // Values are stored through htonl and htons because VespAddress keeps network byte
            // order.
            address.address = htonl(Common_ReadU32(instance, &v, "IP: "));
            address.port = htons(Common_ReadU16(instance, &v, "Port: "));
            found = true;
        } else if (d.tag != kTagRequest) {
            Common_LogUnknownTag(instance, fn, d.tag, view.bodyLen, r.position);
        }
    }
    // The return code is checked only after the whole body has parsed, so a refused answer that is
    // also malformed returns 1 without this log line.
    if (lead.returnCode != 0) {
        Cloud_Log(instance, CLOUD_LOG_ERROR, "%s()-->Error! Napt refused, ReturnCode = 0x%08x\n", fn, lead.returnCode);
        return 1;
    }
    if (!found)
        return 1;
    *translated = address;
    return 0;
}

int Transfer_Send(VespSocket* socket, const VespAddress* peer, const uint8_t* frame, uint32_t length) {
    uint32_t sent = 0;
    const int rc = Vesp_SocketSendTo(socket, peer, frame, length, &sent);
    if (rc != 0)
        return rc;
    // A short send counts as failure 1, while a porting-layer error code is passed through
    // unchanged.
    return sent == length ? 0 : 1;
}

int Transfer_Receive(CloudInstance* instance, VespSocket* socket, VespAddress* peer, uint32_t waitMs,
                     const ChannelYield& yield) {
    static const char* const fn = "Transfer_Receive";
    // The 0x4200-byte buffer is kept off the stack, and thread_local gives each thread its own
    // copy.
    static thread_local uint8_t buffer[TRANSFER_RECEIVE_SIZE];
    // The deadline is fixed once, so datagrams that are passed over do not lengthen the wait. With
    // waitMs 500 and a stray datagram at 300 ms, the next wait gets 200 ms.
    const int64_t deadline = Vesp_GetTime() + waitMs;
    for (;;) {
        const int64_t left = deadline - Vesp_GetTime();
        if (left < 0 || Channel_WaitReady(yield, socket, false, static_cast<uint32_t>(left)) != 0) {
            // 1000 microseconds, that is a 1 ms pause before reporting that nothing arrived.
            Vesp_Sleep(1000);
            return TRANSFER_NOTHING;
        }
        VespAddress from{};
        uint32_t received = 0;
        if (Vesp_SocketReceiveFrom(socket, &from, buffer, sizeof buffer, &received) != 0)
            return 1;
        // Only the server asked may move the channel: anything else is not its answer.
        if (!sameEndpoint(from, *peer) || received == 0) {
            Cloud_Log(instance, CLOUD_LOG_WARNING,
                      "%s()-->Warning! Datagram of %u bytes from %#x:%u is not the answer\n", fn, received,
                      ntohl(from.address), ntohs(from.port));
            continue;
        }
        VespAddress translated{};
        // A datagram from the right peer that fails to parse ends the attempt with 1 rather than
        // waiting on.
        if (Transfer_ParseNAPTResponse(instance, buffer, received, &translated) != 0)
            return 1;
        *peer = translated;
        // Address and port are logged in network byte order, as stored.
        Cloud_Log(instance, CLOUD_LOG_INFO, "%s()-->Info! Napt IP = %#x uPort = %#x\n", fn, peer->address, peer->port);
        return 0;
    }
}

int Transfer_SendHeartbeat(CloudInstance* instance, VespSocket* socket, const VespAddress* peer) {
    uint8_t frame[TRANSFER_KEEP_ALIVE_SIZE];
    const uint32_t length = Transfer_MakeHeartbeat(instance, instance->access.sessionId, frame, sizeof frame);
    return length ? Transfer_Send(socket, peer, frame, length) : 1;
}

int Transfer_KeepAliveDue(CloudInstance* instance, VespSocket* socket, const VespAddress* peer, int64_t* lastTime,
                          uint32_t intervalMs) {
    const int64_t now = Vesp_GetTime();
    // The first call only arms the timer. With lastTime set at 5000 and an interval of 3000, a
    // call at 7999 returns 0, and a call at 8000 sends and sets lastTime to 8000.
    if (*lastTime == 0) {
        *lastTime = now;
        return 0;
    }
    if (now - *lastTime < static_cast<int64_t>(intervalMs))
        return 0;
    // A failed keep-alive is not reported; the next one follows on schedule.
    Transfer_SendHeartbeat(instance, socket, peer);
    *lastTime = now;
    return 1;
}

TransferStep Transfer_NaptOnce(CloudInstance* instance, VespSocket* socket, TransferChannel* channel,
                               const TransferPlan* plan, const ChannelYield& yield) {
    // Only the first attempt of a window changes the state and stamps the start.
    if (channel->state == TRANSFER_TO_TRANSLATE) {
        channel->state = TRANSFER_TRANSLATING;
        channel->startTime = Channel_Stamp();
        if (plan->startLine)
            Cloud_Log(instance, CLOUD_LOG_INFO, "%s", plan->startLine);
    }
    // The window is checked before the socket, so a channel that never gets a socket still times
    // out.
    if (Channel_Since(channel->startTime) >= plan->windowMs) {
        channel->state = TRANSFER_TIMED_OUT;
        return TRANSFER_STEP_TIMED_OUT;
    }
    if (!socket)
        return TRANSFER_STEP_RETRY;
    uint8_t frame[TRANSFER_REQUEST_SIZE];
    const uint32_t length = Transfer_MakeNaptRequest(instance, instance->access.sessionId, plan->serviceId,
                                                     plan->appType, plan->agreementId, frame, sizeof frame);
    // The && chain stops at the first failure, so a failed build or send never waits.
    // channel->peer moves only when Receive succeeds.
    if (length != 0 && Transfer_Send(socket, &channel->peer, frame, length) == 0 &&
        Transfer_Receive(instance, socket, &channel->peer, plan->waitMs, yield) == 0) {
        // The keep-alive goes to the translated address, and its result does not affect the step.
        Transfer_SendHeartbeat(instance, socket, &channel->peer);
        channel->state = TRANSFER_TRANSLATED;
        if (plan->successLine)
            Cloud_Log(instance, CLOUD_LOG_INFO, "%s", plan->successLine);
        return TRANSFER_STEP_TRANSLATED;
    }
    // Every failure lands here, including TRANSFER_NOTHING from an empty wait.
    return TRANSFER_STEP_RETRY;
}
