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

// The access server's and the edge gateway's frames (protocols 0x33 and 0x34).
uint32_t Center_MakePkt(CloudInstance* instance, const uint8_t* cipher, uint32_t cipherLen, const uint8_t* body,
                        uint32_t bodyLen, uint8_t* out, uint32_t capacity);
uint32_t Edge_MakePkt(CloudInstance* instance, const uint8_t* cipher, uint32_t cipherLen, const uint8_t* body,
                      uint32_t bodyLen, uint8_t* out, uint32_t capacity);
// Copy the two parts out of a received frame into buffers of the given capacities;
// a part larger than its buffer refuses the frame.
int Center_ParsePkt(CloudInstance* instance, const uint8_t* frame, uint32_t received, uint8_t* cipherOut,
                    uint32_t cipherCapacity, uint32_t* cipherLen, uint8_t* bodyOut, uint32_t bodyCapacity,
                    uint32_t* bodyLen, uint32_t* incomplete);
int Edge_ParsePkt(CloudInstance* instance, const uint8_t* frame, uint32_t received, uint8_t* cipherOut,
                  uint32_t cipherCapacity, uint32_t* cipherLen, uint8_t* bodyOut, uint32_t bodyCapacity,
                  uint32_t* bodyLen);
