/*
 * Builds the client frames of the feedback channel and reads the server's answers. Each builder
 * writes a MsgID descriptor and optional report descriptors into a 128-byte body, then makeFrame
 * adds an 18-byte cipher part with the session id and MacSessionKey and wraps both as a protocol
 * AVPLAY packet. ARS_ParseAnswer checks that the frame is whole, requires an apply or feedback
 * answer as the lead descriptor, and reads the known descriptors from the rest of the body.
 */
#include "corvane/feedback/ars_codec.h"

#include "corvane/core/cipher_codec.h"
#include "corvane/core/cloud_log.h"
#include "corvane/core/field_codec.h"
#include "corvane/core/frame_codec.h"

namespace {

// The cipher part must come out at exactly this size, or makeFrame gives up and returns 0.
constexpr uint32_t kCipherSize = 18;
// Every body is built in a stack buffer of this size; a report with many descriptors that overruns
// it sets the writer's overflow flag.
constexpr uint32_t kBodySize = 128;

uint32_t makeFrame(CloudInstance* instance, const uint8_t sessionId[8], const CorvaneWriter& body, uint8_t* out,
                   uint32_t capacity) {
    // An overflowed body is never sent cut short: the whole build yields 0, the same result as a
    // frame that does not fit capacity.
    if (body.overflow)
        return 0;
    CorvaneCipherFields fields{};
    fields.hasSessionId = 1;
    for (int i = 0; i < 8; ++i)
        fields.sessionId[i] = sessionId[i];
    fields.hasMacSessionKey = 1;
    uint8_t cipher[kCipherSize];
    CorvaneWriter w = Common_Writer(cipher, sizeof cipher);
    // Any other length from the cipher writer, including a short buffer, is treated as failure.
    if (Common_MakeCipherMsg(instance, &fields, &w) != kCipherSize)
        return 0;
    return Common_MakePkt(instance, CORVANE_PROTOCOL_AVPLAY, cipher, kCipherSize, body.data, body.position, out,
                          capacity);
}

// Values go out unlabelled and in the order given, one u32 each, within one descriptor of the
// given tag.
void writeU32s(CloudInstance* instance, CorvaneWriter* w, uint8_t tag, const uint32_t* values, int count) {
    const uint32_t mark = Common_BeginDescriptor(w, tag);
    for (int i = 0; i < count; ++i)
        Common_WriteU32(instance, w, nullptr, values[i]);
    Common_EndDescriptor(w, mark);
}

void writeDecoder(CloudInstance* instance, CorvaneWriter* w, uint8_t tag, uint8_t errCode, uint8_t tuneMethod) {
    const uint32_t mark = Common_BeginDescriptor(w, tag);
    Common_WriteU8(instance, w, "ErrCode: ", errCode);
    Common_WriteU8(instance, w, "TuneMethod: ", tuneMethod);
    Common_EndDescriptor(w, mark);
}

} // namespace

uint32_t ARS_MakeApply(CloudInstance* instance, const uint8_t sessionId[8], uint8_t* out, uint32_t capacity) {
    uint8_t body[kBodySize];
    CorvaneWriter w = Common_Writer(body, sizeof body);
    Common_Make_MsgIDDescriptor(instance, ARS_MSG_APPLY, &w);
    return makeFrame(instance, sessionId, w, out, capacity);
}

uint32_t ARS_MakeDelayRequest(CloudInstance* instance, const uint8_t sessionId[8], uint32_t id, uint32_t clockMs,
                              uint8_t* out, uint32_t capacity) {
    uint8_t body[kBodySize];
    CorvaneWriter w = Common_Writer(body, sizeof body);
    Common_Make_MsgIDDescriptor(instance, ARS_MSG_DELAY_REQUEST, &w);
    // The delay request carries id, a zero, then the caller's clock in milliseconds, as three u32s
    // under tag 0xA7.
    const uint32_t values[3] = {id, 0, clockMs};
    writeU32s(instance, &w, 0xA7, values, 3);
    return makeFrame(instance, sessionId, w, out, capacity);
}

uint32_t ARS_MakeFeedback(CloudInstance* instance, const uint8_t sessionId[8], const ArsReport* r, uint8_t* out,
                          uint32_t capacity) {
    uint8_t body[kBodySize];
    CorvaneWriter w = Common_Writer(body, sizeof body);
    Common_Make_MsgIDDescriptor(instance, ARS_MSG_FEEDBACK, &w);
    // Each flag only gates its descriptor; with every flag 0 the feedback holds just the MsgID
    // descriptor.
    if (r->hasSignal) {
        const uint32_t v[3] = {r->level, r->cn, r->errRate};
        writeU32s(instance, &w, 0xA1, v, 3);
    }
    if (r->hasReception) {
        const uint32_t v[4] = {r->detectDuration, r->receivedBytes, r->receivedPackets, r->lostPackets};
        writeU32s(instance, &w, 0xA2, v, 4);
    }
    if (r->hasDecoder1)
        writeDecoder(instance, &w, 0xA3, r->errCode1, r->tuneMethod1);
    if (r->hasDecoder2)
        writeDecoder(instance, &w, 0xA4, r->errCode2, r->tuneMethod2);
    if (r->hasEncodeStatus)
        writeU32s(instance, &w, 0xAE, &r->encodeStatus, 1);
    if (r->hasParameters)
        writeU32s(instance, &w, 0xAD, r->parameters, 4);
    return makeFrame(instance, sessionId, w, out, capacity);
}

ArsParseResult ARS_ParseAnswer(CloudInstance* instance, const uint8_t* frame, uint32_t length, ArsAnswer* out) {
    static const char* const fn = "AV_ParseApplyFeedbackResponseMsg";
    CorvaneFrameView view{};
    uint32_t incomplete = 0;
    // The sum is taken in 64 bits so a huge cipher or body length cannot wrap round and match
    // length; trailing or missing bytes both give ARS_BAD_FRAME.
    if (!frame || Common_ParseFrame(instance, CORVANE_PROTOCOL_AVPLAY, frame, length, &view, &incomplete) != 0 ||
        uint64_t{CORVANE_FRAME_HEADER_SIZE} + view.cipherLen + view.bodyLen != length)
        return ARS_BAD_FRAME;
    CorvaneReader r = Common_Reader(view.body, view.bodyLen);
    CorvaneResponse lead{};
    // A readable frame whose lead descriptor fails to parse or names another message is
    // ARS_OTHER_FRAME, not a bad frame.
    if (Common_ParseResponseDescriptor(instance, &r, &lead) != 0 ||
        (lead.msgId != ARS_MSG_APPLY_ANSWER && lead.msgId != ARS_MSG_FEEDBACK_ANSWER))
        return ARS_OTHER_FRAME;
    // The answer is built locally and copied to out only at the end, so any failure leaves out
    // untouched.
    ArsAnswer answer{};
    answer.msgId = lead.msgId;
    answer.returnCode = lead.returnCode;
    CorvaneDescriptor d;
    while (Common_Remaining(&r) > 0) {
        if (Common_NextDescriptor(instance, &r, &d) != 0)
            return ARS_OTHER_FRAME;
        CorvaneReader v = Common_DescriptorReader(&d);
        // Every field is read within its descriptor; one cut short makes the answer unreadable.
        switch (d.tag) {
        case 0xA5:
            // Lengths are checked before each read because the reader is limited to the
            // descriptor, and a short field would otherwise read past it.
            if (d.length < 2)
                return ARS_OTHER_FRAME;
            answer.ntDuration = Common_ReadU16(instance, &v, "NtDuration: ");
            answer.hasNtDuration = 1;
            break;
        case 0xA8:
            if (d.length < 4)
                return ARS_OTHER_FRAME;
            answer.loopTime = Common_ReadU32(instance, &v, "LoopTime: ");
            answer.hasLoopTime = 1;
            break;
        case 0xAF:
            if (d.length < 4)
                return ARS_OTHER_FRAME;
            answer.paramStatus = Common_ReadU32(instance, &v, "ParamStatus: ");
            answer.hasParamStatus = 1;
            break;
        case 0xB0:
            if (d.length < 4)
                return ARS_OTHER_FRAME;
            answer.encodeStatus = Common_ReadU32(instance, &v, "EncodeStatus: ");
            answer.hasEncodeStatus = 1;
            break;
        // Unknown tags are logged with the body length and reader position and skipped, so newer
        // descriptors do not make the answer unreadable.
        default: Common_LogUnknownTag(instance, fn, d.tag, view.bodyLen, r.position); break;
        }
    }
    *out = answer;
    return ARS_ANSWER;
}
