// Tag-length-value fields of message bodies and cipher parts, read and written
// through bounded cursors: a read past the received bytes or a write past the buffer
// is refused and remembered, never performed.
#pragma once

#include <cstdint>

struct CloudInstance;

struct CorvaneReader {
    const uint8_t* data;
    uint32_t length;
    uint32_t position;
    uint32_t overrun; // set once a read did not fit; later reads return 0
};

struct CorvaneWriter {
    uint8_t* data;
    uint32_t capacity;
    uint32_t position;
    uint32_t overflow; // set once a write did not fit; later writes do nothing
};

// One field: tag (8 bits), Length (16 bits, big-endian), Length value bytes.
struct CorvaneDescriptor {
    uint8_t tag;
    uint16_t length;
    const uint8_t* value; // inside the reader's data
};

constexpr uint32_t CORVANE_DESCRIPTOR_HEADER = 3;
constexpr uint8_t CORVANE_TAG_MSGID = 1;
constexpr uint8_t CORVANE_TAG_RESPONSE = 2;
constexpr uint16_t CORVANE_RESPONSE_BIT = 0x8000;

// The first descriptor of a response (tag 2) or, as {MsgID} alone, of a request (tag 1).
struct CorvaneResponse {
    uint16_t msgId;
    uint32_t returnCode;
    uint32_t promptStyle;
};

inline CorvaneReader Common_Reader(const uint8_t* data, uint32_t length) { return {data, length, 0, 0}; }
inline CorvaneWriter Common_Writer(uint8_t* data, uint32_t capacity) { return {data, capacity, 0, 0}; }
inline uint32_t Common_Remaining(const CorvaneReader* r) {
    return r->overrun || r->position >= r->length ? 0 : r->length - r->position;
}
// A reader over one descriptor's value bytes.
inline CorvaneReader Common_DescriptorReader(const CorvaneDescriptor* d) { return {d->value, d->length, 0, 0}; }

// Big-endian reads; each dumps the value at level 0 under label.
uint8_t Common_ReadU8(CloudInstance* instance, CorvaneReader* r, const char* label);
uint16_t Common_ReadU16(CloudInstance* instance, CorvaneReader* r, const char* label);
uint32_t Common_ReadU32(CloudInstance* instance, CorvaneReader* r, const char* label);
// Copies count bytes into dst (capacity dstSize). 0, or 1 when the bytes were not
// received or do not fit dst (nothing is copied then).
int Common_ReadBytes(CloudInstance* instance, CorvaneReader* r, uint32_t count, uint8_t* dst, uint32_t dstSize,
                     const char* label);
// 0, or 1 when fewer than count bytes remain.
int Common_SkipBytes(CorvaneReader* r, uint32_t count);

void Common_WriteU8(CloudInstance* instance, CorvaneWriter* w, const char* label, uint8_t value);
void Common_WriteU16(CloudInstance* instance, CorvaneWriter* w, const char* label, uint16_t value);
void Common_WriteU32(CloudInstance* instance, CorvaneWriter* w, const char* label, uint32_t value);
void Common_WriteBytes(CloudInstance* instance, CorvaneWriter* w, const void* data, uint32_t count, const char* label);
// Writes a whole descriptor; refused (overflow) when the value exceeds 65,535 bytes.
void Common_WriteDescriptor(CloudInstance* instance, CorvaneWriter* w, uint8_t tag, const void* value, uint32_t length);
// For descriptors built field by field: Begin writes tag and a Length placeholder and
// returns its mark; End fills Length with what was written since.
uint32_t Common_BeginDescriptor(CorvaneWriter* w, uint8_t tag);
void Common_EndDescriptor(CorvaneWriter* w, uint32_t mark);

// Reads the next descriptor header and checks that its value was received. 0, or 1
// (and the reader marked overrun) when it was cut short.
int Common_NextDescriptor(CloudInstance* instance, CorvaneReader* r, CorvaneDescriptor* out);

// Tag 1 {MsgID}: the first descriptor of every request, report and indication.
void Common_Make_MsgIDDescriptor(CloudInstance* instance, uint16_t msgId, CorvaneWriter* w);
// Tag 2 {MsgID, ReturnCode, PromptStyle}: 0, or 1 when the descriptor there is not a
// whole tag-2 descriptor.
int Common_ParseResponseDescriptor(CloudInstance* instance, CorvaneReader* r, CorvaneResponse* out);
// The first descriptor of a received body, tag 1 or tag 2 (peers lead indications with
// either): fills msgId, and ReturnCode and PromptStyle for tag 2 (0 for tag 1).
int Common_ParseLeadDescriptor(CloudInstance* instance, CorvaneReader* r, CorvaneResponse* out);

// The level-4 line for a body descriptor a reader does not know.
void Common_LogUnknownTag(CloudInstance* instance, const char* function, uint8_t tag, uint32_t msgLen, uint32_t index);
// At report level 0 only: the bytes as upper-case hex pairs under label.
void Common_DumpHex(CloudInstance* instance, const uint8_t* data, uint32_t length, const char* label);

// A run of a dumped block that holds a secret: shown as its name and length only.
struct CorvaneHidden {
    uint32_t offset;
    uint32_t length;
    const char* name;
};
// Common_DumpHex with the given runs (ascending, not overlapping) left out, each
// shown as "<name: N bytes>".
void Common_DumpHexHiding(CloudInstance* instance, const uint8_t* data, uint32_t length, const char* label,
                          const CorvaneHidden* hidden, uint32_t hiddenCount);
// A secret field (a key, a MacPassword): at report level 0 only its length is logged,
// "label: N bytes", never its bytes.
void Common_DumpSecret(CloudInstance* instance, uint32_t length, const char* label);
