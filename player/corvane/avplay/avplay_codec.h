// The A/V stream channel's messages (protocol 0x35): the apply the client sends, and
// the reader that cuts received bytes into frames and hands out their stream data,
// timing records and answers.
#pragma once

#include <cstdint>

struct CloudInstance;

constexpr uint16_t AV_MSG_APPLY = 0xA1;
constexpr uint16_t AV_MSG_STREAM_A = 0x80A4;
constexpr uint16_t AV_MSG_STREAM_B = 0x80A5;
constexpr uint8_t AV_TAG_STREAM_DATA = 0xAA;
constexpr uint8_t AV_TAG_STREAM_SKIPPED = 0xAB;
constexpr uint8_t AV_TAG_TIMING = 0xAC;
constexpr uint8_t AV_TAG_TIMING_FPS = 0xB1;
// Payload of one stream-data descriptor: at most eight transport-stream packets.
constexpr uint32_t AV_MAX_PAYLOAD = 1536;
// Largest cipher part and body of a received frame.
constexpr uint32_t AV_MAX_PART = 16896;
constexpr uint32_t AV_TIMING_TEXT_SIZE = 4096;
// The apply frame: header 11, cipher part 18 (session id, MacSessionKey), body 5.
constexpr uint32_t AV_APPLY_FRAME_SIZE = 34;

// One timing record (0xAC, or 0xB1 with a render rate and a text).
struct AvTimingRecord {
    uint32_t id;
    uint32_t hr;
    uint32_t lr; // the client's clock when it sent the delay request
    uint32_t encodingTime;
    uint32_t packetTime;
    uint32_t waitSendingTime;
    uint32_t renderingFps; // 0 for 0xAC
    uint32_t textLength;   // 0 for 0xAC
    const uint8_t* text;   // inside the frame; not terminated
};

// What the reader finds, in the order it comes. Each member may be left empty.
struct AvStreamEvents {
    void* context;
    // The payload of a stream-data descriptor; frameLength is the whole frame's.
    void (*onStreamData)(void* context, uint32_t seqNo, const uint8_t* payload, uint32_t length, uint32_t frameLength);
    void (*onTiming)(void* context, const AvTimingRecord* record);
    // A frame whose body leads with a response descriptor of another MsgID (the answer
    // to the apply among them).
    void (*onAnswer)(void* context, uint16_t msgId, uint32_t returnCode);
};

struct AvReadResult {
    uint32_t consumed;     // bytes of whole frames taken from the front
    uint32_t validFrames;  // frames with a good header
    uint32_t refusals;     // of them, answers with a non-zero ReturnCode
    uint32_t streamFrames; // of them, frames that carried stream data
    // The frame at the front can never be taken: its PktLen is 0 or it is larger than
    // the receive area. The bytes held cannot be used.
    uint32_t unusable;
    // Reading stopped before a whole stream frame, as asked (it stays unconsumed).
    uint32_t heldStream;
};

// Builds the apply (MsgID 0xA1) with the 8-byte session id. Returns the frame length,
// or 0 when capacity is too small.
uint32_t AV_MakeApplyRequestMsg(CloudInstance* instance, const uint8_t sessionId[8], uint8_t* out, uint32_t capacity);

// Takes every whole frame at the front of data (filled bytes of an area of areaSize):
// checks each, and reports what it carries through events. With holdStream, reading
// stops before the first stream frame, which is left for a later call.
AvReadResult AV_ReadFrames(CloudInstance* instance, const uint8_t* data, uint32_t filled, uint32_t areaSize,
                           const AvStreamEvents* events, bool holdStream = false);
