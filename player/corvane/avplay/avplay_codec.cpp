/*
 * Reads AVPLAY frames from a receive area and builds the channel's apply request. AV_ReadFrames
 * walks complete frames, checks each header, splits off the cipher part and reads the body's lead
 * response descriptor. A stream message's descriptors go to onStreamData and onTiming; any other
 * message goes to onAnswer. It reports how many bytes it consumed, so the caller can drop them and
 * keep an incomplete tail for the next read. With holdStream set, the walk stops in front of a
 * stream frame without consuming it.
 */
#include "corvane/avplay/avplay_codec.h"

#include "corvane/core/cipher_codec.h"
#include "corvane/core/cloud_log.h"
#include "corvane/core/field_codec.h"
#include "corvane/core/frame_codec.h"

namespace {

// The base record is six u32 values: ID, HR, LR, EncodingTime, PacketTime and WaitSendingTime.
constexpr uint32_t kTimingFields = 24;    // six u32
constexpr uint32_t kTimingFpsFields = 28; // and the render rate

// Header checks of a whole frame: protocol, version and both parts within their limits.
bool headerGood(const CorvaneFrame& h) {
    if (h.protocol != CORVANE_PROTOCOL_AVPLAY || h.version != CORVANE_FRAME_VERSION)
        return false;
    // pktLen is checked against CORVANE_PKTLEN_EXTRA before the subtraction, so the body length
    // computed from it cannot wrap.
    if (h.pktLen < CORVANE_PKTLEN_EXTRA || h.cipherLen > h.pktLen - CORVANE_PKTLEN_EXTRA)
        return false;
    return h.cipherLen <= AV_MAX_PART && h.pktLen - CORVANE_PKTLEN_EXTRA - h.cipherLen <= AV_MAX_PART;
}

void readTiming(CloudInstance* instance, const CorvaneDescriptor& d, const AvStreamEvents* events) {
    static const char* const fn = "AV_ParseAvStreamData";
    const uint32_t need = d.tag == AV_TAG_TIMING ? kTimingFields : kTimingFpsFields;
    // A short record is logged and dropped, and onTiming is not called.
    if (d.length < need) {
        Cloud_Log(instance, CLOUD_LOG_ERROR, "%s()-->Error! Short timing descriptor tag = %#x uMsgLen = %d\n", fn,
                  d.tag, static_cast<int>(d.length));
        return;
    }
    CorvaneReader r = Common_DescriptorReader(&d);
    AvTimingRecord t{};
    t.id = Common_ReadU32(instance, &r, "ID");
    t.hr = Common_ReadU32(instance, &r, "HR");
    t.lr = Common_ReadU32(instance, &r, "LR");
    t.encodingTime = Common_ReadU32(instance, &r, "EncodingTime");
    t.packetTime = Common_ReadU32(instance, &r, "PacketTime");
    t.waitSendingTime = Common_ReadU32(instance, &r, "WaitSendingTime");
    if (d.tag == AV_TAG_TIMING_FPS) {
        t.renderingFps = Common_ReadU32(instance, &r, "RenderingFPS");
        // The text is kept when it has 1 to 4,096 bytes.
        const uint32_t textLength = d.length - kTimingFpsFields;
        if (textLength >= 1 && textLength <= AV_TIMING_TEXT_SIZE) {
            // The text points into the frame data, not into a copy.
            t.text = d.value + kTimingFpsFields;
            t.textLength = textLength;
        }
    }
    if (events && events->onTiming)
        events->onTiming(events->context, &t);
}

bool isStream(const CorvaneResponse& lead) { return lead.msgId == AV_MSG_STREAM_A || lead.msgId == AV_MSG_STREAM_B; }

// One frame's body after its lead descriptor. True when it carried stream data.
bool readBody(CloudInstance* instance, CorvaneReader r, const CorvaneResponse& lead, uint32_t frameLength,
              const AvStreamEvents* events, bool* refused) {
    static const char* const fn = "AV_ParseAvStreamData";
    if (!isStream(lead)) {
        Cloud_Log(instance, CLOUD_LOG_DEBUG, "%s()-->Debug! Parse packet is apply msg222\n", fn);
        *refused = lead.returnCode != 0;
        if (events && events->onAnswer)
            events->onAnswer(events->context, lead.msgId, lead.returnCode);
        return false;
    }
    bool streamData = false;
    while (Common_Remaining(&r) > 0) {
        const uint32_t index = r.position;
        CorvaneDescriptor d{};
        if (Common_NextDescriptor(instance, &r, &d)) {
            Cloud_Log(instance, CLOUD_LOG_ERROR, "%s()-->Error! Descriptor cut short index = %d\n", fn,
                      static_cast<int>(index));
            break;
        }
        switch (d.tag) {
        case AV_TAG_STREAM_DATA: {
            // The first 4 bytes are SeqNo. Example: a length of 1004 gives a 1000-byte payload,
            // provided it is within AV_MAX_PAYLOAD.
            if (d.length < 4 || d.length - 4u > AV_MAX_PAYLOAD) {
                // Not a payload the player takes; the rest of this frame is not trusted.
                Cloud_Log(instance, CLOUD_LOG_ERROR, "%s()-->Error! Stream data length error uMsgLen = %d\n", fn,
                          static_cast<int>(d.length));
                return streamData;
            }
            CorvaneReader v = Common_DescriptorReader(&d);
            const uint32_t seqNo = Common_ReadU32(instance, &v, "SeqNo");
            // Set even when there is no onStreamData callback, so the frame still counts as a
            // stream frame.
            streamData = true;
            if (events && events->onStreamData)
                events->onStreamData(events->context, seqNo, d.value + 4, d.length - 4u, frameLength);
            break;
        }
        case AV_TAG_STREAM_SKIPPED: break;
        case AV_TAG_TIMING:
        case AV_TAG_TIMING_FPS: readTiming(instance, d, events); break;
        default: Common_LogUnknownTag(instance, fn, d.tag, d.length, index); break;
        }
    }
    return streamData;
}

} // namespace

uint32_t AV_MakeApplyRequestMsg(CloudInstance* instance, const uint8_t sessionId[8], uint8_t* out, uint32_t capacity) {
    uint8_t cipher[32];
    CorvaneWriter cw = Common_Writer(cipher, sizeof cipher);
    CorvaneCipherFields fields{};
    fields.hasSessionId = 1;
    for (int i = 0; i < 8; ++i)
        fields.sessionId[i] = sessionId[i];
    // Nothing defines the MacSessionKey of channel messages; peers ignore it.
    fields.hasMacSessionKey = 1;
    const uint32_t cipherLen = Common_MakeCipherMsg(instance, &fields, &cw);
    uint8_t body[8];
    CorvaneWriter bw = Common_Writer(body, sizeof body);
    Common_Make_MsgIDDescriptor(instance, AV_MSG_APPLY, &bw);
    // A zero cipher length or an overflow of the 8-byte body gives 0, and no packet is made.
    if (!cipherLen || bw.overflow)
        return 0;
    return Common_MakePkt(instance, CORVANE_PROTOCOL_AVPLAY, cipher, cipherLen, body, bw.position, out, capacity);
}

AvReadResult AV_ReadFrames(CloudInstance* instance, const uint8_t* data, uint32_t filled, uint32_t areaSize,
                           const AvStreamEvents* events, bool holdStream) {
    AvReadResult result{};
    while (filled - result.consumed >= CORVANE_FRAME_HEADER_SIZE) {
        const uint8_t* frame = data + result.consumed;
        const uint32_t available = filled - result.consumed;
        const CorvaneFrame h = Common_ReadFrameHeader(frame);
        // The sum is done in 64 bits so that a pktLen near UINT32_MAX cannot wrap.
        const uint64_t length = uint64_t{h.pktLen} + CORVANE_PKTLEN_TO_FRAME;
        // A PktLen of 0 never moves on, and a frame larger than the area never completes:
        // waiting for either would stall the channel.
        if (h.pktLen == 0 || length > areaSize) {
            Cloud_Log(instance, CLOUD_LOG_ERROR, "%s()-->Error! Unusable frame length uPktLen = %u\n", "AV_ParsePkt",
                      h.pktLen);
            result.unusable = 1;
            break;
        }
        // An incomplete frame is left unconsumed until more data arrives.
        if (available < length)
            break;
        if (!headerGood(h)) {
            // A frame with a bad header is skipped whole, using its length, and is not counted as
            // valid.
            result.consumed += static_cast<uint32_t>(length);
            Cloud_Log(instance, CLOUD_LOG_ERROR, "%s()-->Error! Parse avstream packet header error\n", "AV_ParsePkt");
            continue;
        }
        const uint8_t* body = frame + CORVANE_FRAME_HEADER_SIZE + h.cipherLen;
        const uint32_t bodyLen = h.pktLen - CORVANE_PKTLEN_EXTRA - h.cipherLen;
        CorvaneReader r = Common_Reader(body, bodyLen);
        CorvaneResponse lead{};
        const bool hasLead = Common_ParseResponseDescriptor(instance, &r, &lead) == 0;
        if (holdStream && hasLead && isStream(lead)) {
            // The held frame is not consumed, so the next call sees it again first.
            result.heldStream = 1;
            break;
        }
        result.consumed += static_cast<uint32_t>(length);
        ++result.validFrames;
        // A frame without a lead descriptor is consumed and counted as valid but not dispatched.
        if (!hasLead) {
            Cloud_Log(instance, CLOUD_LOG_DEBUG, "%s()-->Debug! No response descriptor\n", "AV_ParseAvStreamData");
            continue;
        }
        bool refused = false;
        if (readBody(instance, r, lead, static_cast<uint32_t>(length), events, &refused))
            ++result.streamFrames;
        if (refused)
            ++result.refusals;
    }
    return result;
}
