// Messages of the feedback and encoder-control channel (protocol 0x35): the apply,
// the delay request, the feedback with its report descriptors, and the server's
// answers. Client messages carry the session id (tag 1) and four zero bytes of
// MacSessionKey (tag 4) in their cipher part.
#pragma once

#include <cstdint>

struct CloudInstance;

enum ArsMsgId : uint16_t {
    ARS_MSG_APPLY = 0xA2,
    ARS_MSG_FEEDBACK = 0xA3,
    ARS_MSG_DELAY_REQUEST = 0xA5,
    ARS_MSG_APPLY_ANSWER = 0x80A2,
    ARS_MSG_FEEDBACK_ANSWER = 0x80A3,
};

// The descriptors a feedback may carry; each goes out only when present, in the
// order of the fields.
struct ArsReport {
    uint32_t hasSignal; // 0xA1: cable signal data
    uint32_t level, cn, errRate;
    uint32_t hasReception; // 0xA2
    uint32_t detectDuration, receivedBytes, receivedPackets, lostPackets;
    uint32_t hasDecoder1; // 0xA3
    uint8_t errCode1, tuneMethod1;
    uint32_t hasDecoder2; // 0xA4
    uint8_t errCode2, tuneMethod2;
    uint32_t hasEncodeStatus; // 0xAE: 0 pause, 1 resume
    uint32_t encodeStatus;
    uint32_t hasParameters; // 0xAD: width, height, frame rate, bit rate
    uint32_t parameters[4];
};

// What a readable answer carried; a field absent from the answer is absent here.
struct ArsAnswer {
    uint16_t msgId;
    uint32_t returnCode;
    uint32_t hasNtDuration;
    uint16_t ntDuration;
    uint32_t hasLoopTime;
    uint32_t loopTime;
    uint32_t hasParamStatus;
    uint32_t paramStatus;
    uint32_t hasEncodeStatus;
    uint32_t encodeStatus;
};

// Each returns the frame length, or 0 when it would not fit capacity.
uint32_t ARS_MakeApply(CloudInstance* instance, const uint8_t sessionId[8], uint8_t* out, uint32_t capacity);
uint32_t ARS_MakeDelayRequest(CloudInstance* instance, const uint8_t sessionId[8], uint32_t id, uint32_t clockMs,
                              uint8_t* out, uint32_t capacity);
uint32_t ARS_MakeFeedback(CloudInstance* instance, const uint8_t sessionId[8], const ArsReport* report, uint8_t* out,
                          uint32_t capacity);

enum ArsParseResult {
    ARS_ANSWER = 0,      // a readable 0x80A2 or 0x80A3 answer: *out filled
    ARS_OTHER_FRAME = 1, // a valid 0x35 frame, but no such answer (another MsgID, a short field)
    ARS_BAD_FRAME = 2,   // not a whole 0x35/0x1301 frame of exactly length bytes
};
ArsParseResult ARS_ParseAnswer(CloudInstance* instance, const uint8_t* frame, uint32_t length, ArsAnswer* out);
