// The frame of every message: an 11-byte header, the cipher part and the body.
#pragma once

#include <cstdint>

struct CloudInstance;

constexpr uint32_t CORVANE_FRAME_HEADER_SIZE = 11;
constexpr uint16_t CORVANE_FRAME_VERSION = 0x1301;
// PktLen counts CipherLen and the body plus these bytes; the frame is PktLen + 7 long.
constexpr uint32_t CORVANE_PKTLEN_EXTRA = 4;
constexpr uint32_t CORVANE_PKTLEN_TO_FRAME = 7;

enum CorvaneProtocol : uint8_t {
    CORVANE_PROTOCOL_USBHID = 0x31,
    CORVANE_PROTOCOL_CENTER = 0x33,
    CORVANE_PROTOCOL_EDGE = 0x34,
    CORVANE_PROTOCOL_AVPLAY = 0x35,
    CORVANE_PROTOCOL_TRANSFER = 0x36,
    CORVANE_PROTOCOL_MOUSE = 0x37,
    CORVANE_PROTOCOL_NETTEST = 0x39,
    CORVANE_PROTOCOL_USBHID_EX = 0x3B,
};

struct CorvaneFrame {
    uint8_t protocol;
    uint16_t version;
    uint32_t pktLen;
    uint32_t cipherLen;
};

// A received frame: header and the two parts, pointing into the received bytes.
struct CorvaneFrameView {
    CorvaneFrame header;
    const uint8_t* cipher;
    uint32_t cipherLen;
    const uint8_t* body;
    uint32_t bodyLen;
};

void Common_WriteFrameHeader(const CorvaneFrame* header, uint8_t out[CORVANE_FRAME_HEADER_SIZE]);
CorvaneFrame Common_ReadFrameHeader(const uint8_t in[CORVANE_FRAME_HEADER_SIZE]);

// Whole length of the frame that starts at data (PktLen + 7), or 0 while fewer than
// 11 bytes are at hand. 64 bits wide: a hostile PktLen cannot wrap it.
uint64_t Common_FrameLength(const uint8_t* data, uint32_t available);

// Writes header, cipher part and body into out. Returns the frame length, or 0 when
// it would not fit capacity.
uint32_t Common_MakePkt(CloudInstance* instance, uint8_t protocol, const uint8_t* cipher, uint32_t cipherLen,
                        const uint8_t* body, uint32_t bodyLen, uint8_t* out, uint32_t capacity);

// Checks a received frame of the given protocol: version 0x1301, CipherLen within PktLen,
// and PktLen + 7 bytes received. 0, or 1 when refused; *incomplete (when given) is set
// when the bytes so far are a correct start of a longer frame.
int Common_ParseFrame(CloudInstance* instance, uint8_t protocol, const uint8_t* frame, uint32_t received,
                      CorvaneFrameView* out, uint32_t* incomplete);

// The pieces of the protocols' own frame readers.
enum CorvaneFrameCheck : uint8_t {
    CORVANE_FRAME_OK,
    CORVANE_FRAME_BAD_PROTOCOL, // another protocol or version
    CORVANE_FRAME_INCOMPLETE,   // so far a correct start of a longer frame
    CORVANE_FRAME_BAD_LENGTHS,  // CipherLen beyond PktLen
    CORVANE_FRAME_TRAILING,     // bytes after the frame, for a reader that takes exactly one
};
// Checks a received frame as Common_ParseFrame does, without logging; *view holds what
// the bytes so far tell (the header once 11 bytes are in, the parts once all are).
CorvaneFrameCheck Common_CheckFrame(uint8_t protocol, const uint8_t* frame, uint32_t received, bool allowTrailing,
                                    CorvaneFrameView* view);
// The refusal's error line, under the reader's own function name.
void Common_LogFrameRefusal(CloudInstance* instance, const char* function, CorvaneFrameCheck check,
                            const CorvaneFrameView& view, uint32_t received);
// The header at dump level; lengthLabel names PktLen ("PktLen: " sent, "DataLen: " received).
void Common_DumpFrameHeader(CloudInstance* instance, const CorvaneFrame& header, const char* lengthLabel);
// Copies the two parts of a checked frame into buffers of the given capacities; a part
// larger than its buffer refuses the frame (logged under function). 0 or 1.
int Common_CopyFrameParts(CloudInstance* instance, const char* function, const CorvaneFrameView& view,
                          uint8_t* cipherOut, uint32_t cipherCapacity, uint32_t* cipherLen, uint8_t* bodyOut,
                          uint32_t bodyCapacity, uint32_t* bodyLen);

// The edge gateway's frames (protocol 0x34); the access server's (0x33) are the access
// codec's, which dumps them without their secrets.
uint32_t Edge_MakePkt(CloudInstance* instance, const uint8_t* cipher, uint32_t cipherLen, const uint8_t* body,
                      uint32_t bodyLen, uint8_t* out, uint32_t capacity);
// Copies the two parts out of a received frame into buffers of the given capacities;
// a part larger than its buffer refuses the frame.
int Edge_ParsePkt(CloudInstance* instance, const uint8_t* frame, uint32_t received, uint8_t* cipherOut,
                  uint32_t cipherCapacity, uint32_t* cipherLen, uint8_t* bodyOut, uint32_t bodyCapacity,
                  uint32_t* bodyLen);
