#include "corvane/core/frame_codec.h"

#include <cstring>

#include "corvane/access/center_codec.h"
#include "corvane/core/cloud_log.h"
#include "corvane/core/field_codec.h"

namespace {

enum class FrameCheck { ok, badProtocol, incomplete, badLengths, trailing };

struct Parsed {
  FrameCheck check;
  CorvaneFrameView view;
};

Parsed checkFrame(uint8_t protocol, const uint8_t* frame, uint32_t received, bool allowTrailing) {
  Parsed p{FrameCheck::ok, {}};
  if (!frame) {
    p.check = FrameCheck::incomplete;
    return p;
  }
  // Protocol and version can be judged as soon as their three bytes are in.
  if (received >= 3) {
    uint16_t version = static_cast<uint16_t>(frame[1] << 8 | frame[2]);
    p.view.header.protocol = frame[0];
    p.view.header.version = version;
    if (frame[0] != protocol || version != CORVANE_FRAME_VERSION) {
      p.check = FrameCheck::badProtocol;
      return p;
    }
  }
  if (received < CORVANE_FRAME_HEADER_SIZE) {
    p.check = FrameCheck::incomplete;
    return p;
  }
  const CorvaneFrame h = Common_ReadFrameHeader(frame);
  p.view.header = h;
  // CipherLen must lie inside PktLen, which also counts the 4 bytes of CipherLen.
  if (h.pktLen < CORVANE_PKTLEN_EXTRA || h.cipherLen > h.pktLen - CORVANE_PKTLEN_EXTRA) {
    p.check = FrameCheck::badLengths;
    return p;
  }
  p.view.cipherLen = h.cipherLen;
  p.view.bodyLen = h.pktLen - CORVANE_PKTLEN_EXTRA - h.cipherLen;
  uint64_t total = static_cast<uint64_t>(h.pktLen) + CORVANE_PKTLEN_TO_FRAME;
  if (received < total) {
    p.check = FrameCheck::incomplete;
    return p;
  }
  if (received > total && !allowTrailing) {
    p.check = FrameCheck::trailing;
    return p;
  }
  p.view.cipher = frame + CORVANE_FRAME_HEADER_SIZE;
  p.view.body = p.view.cipher + h.cipherLen;
  return p;
}

void dumpHeader(CloudInstance* instance, const CorvaneFrame& h, const char* lengthLabel) {
  Cloud_Log(instance, CLOUD_LOG_DUMP, "%s 0x%02X\n", "Protocol: ", h.protocol);
  Cloud_Log(instance, CLOUD_LOG_DUMP, "%s 0x%04X\n", "Version: ", h.version);
  Cloud_Log(instance, CLOUD_LOG_DUMP, "%s 0x%08X\n", lengthLabel, h.pktLen);
  Cloud_Log(instance, CLOUD_LOG_DUMP, "%s 0x%08X\n", "CipherLen: ", h.cipherLen);
}

void logRefusal(CloudInstance* instance, const char* function, const Parsed& p, uint32_t received) {
  switch (p.check) {
    case FrameCheck::badProtocol:
      Cloud_Log(instance, CLOUD_LOG_ERROR, "%s()-->Error! protocol version error(protocol = 0x%x, version = 0x%x)!\n",
                function, p.view.header.protocol, p.view.header.version);
      break;
    case FrameCheck::badLengths:
      Cloud_Log(instance, CLOUD_LOG_ERROR, "%s()-->Error! Pkt length error, uPktLen = %u, uCipherLen = %u\n",
                function, p.view.header.pktLen, p.view.header.cipherLen);
      break;
    case FrameCheck::trailing:
    case FrameCheck::incomplete:
      Cloud_Log(instance, CLOUD_LOG_ERROR, "%s()-->Error! Pkt length error, len = %u, uPktLen = %u\n", function,
                received, p.view.header.pktLen);
      break;
    case FrameCheck::ok:
      break;
  }
}

// Copies the parts of a checked frame out, each bounded by its buffer.
int copyParts(CloudInstance* instance, const char* function, const CorvaneFrameView& v, uint8_t* cipherOut,
              uint32_t cipherCapacity, uint32_t* cipherLen, uint8_t* bodyOut, uint32_t bodyCapacity,
              uint32_t* bodyLen) {
  if ((v.cipherLen && (!cipherOut || v.cipherLen > cipherCapacity)) ||
      (v.bodyLen && (!bodyOut || v.bodyLen > bodyCapacity))) {
    Cloud_Log(instance, CLOUD_LOG_ERROR, "%s()-->Error! Pkt too long, uCipherLen = %u, uMsgLen = %u\n", function,
              v.cipherLen, v.bodyLen);
    return 1;
  }
  if (v.cipherLen) std::memcpy(cipherOut, v.cipher, v.cipherLen);
  if (v.bodyLen) std::memcpy(bodyOut, v.body, v.bodyLen);
  if (cipherLen) *cipherLen = v.cipherLen;
  if (bodyLen) *bodyLen = v.bodyLen;
  return 0;
}

}  // namespace

void Common_WriteFrameHeader(const CorvaneFrame* h, uint8_t out[CORVANE_FRAME_HEADER_SIZE]) {
  out[0] = h->protocol;
  out[1] = static_cast<uint8_t>(h->version >> 8);
  out[2] = static_cast<uint8_t>(h->version);
  for (int i = 0; i < 4; ++i) {
    out[3 + i] = static_cast<uint8_t>(h->pktLen >> (24 - 8 * i));
    out[7 + i] = static_cast<uint8_t>(h->cipherLen >> (24 - 8 * i));
  }
}

CorvaneFrame Common_ReadFrameHeader(const uint8_t in[CORVANE_FRAME_HEADER_SIZE]) {
  CorvaneFrame h{};
  h.protocol = in[0];
  h.version = static_cast<uint16_t>(in[1] << 8 | in[2]);
  for (int i = 0; i < 4; ++i) {
    h.pktLen = h.pktLen << 8 | in[3 + i];
    h.cipherLen = h.cipherLen << 8 | in[7 + i];
  }
  return h;
}

uint64_t Common_FrameLength(const uint8_t* data, uint32_t available) {
  if (!data || available < CORVANE_FRAME_HEADER_SIZE) return 0;
  return static_cast<uint64_t>(Common_ReadFrameHeader(data).pktLen) + CORVANE_PKTLEN_TO_FRAME;
}

uint32_t Common_MakePkt(CloudInstance* instance, uint8_t protocol, const uint8_t* cipher, uint32_t cipherLen,
                        const uint8_t* body, uint32_t bodyLen, uint8_t* out, uint32_t capacity) {
  uint64_t total = uint64_t{CORVANE_FRAME_HEADER_SIZE} + cipherLen + bodyLen;
  if (!out || total > capacity || (cipherLen && !cipher) || (bodyLen && !body)) {
    Cloud_Log(instance, CLOUD_LOG_ERROR, "%s()-->Error! Pkt buffer too small, need %llu, have %u\n", "Common_MakePkt",
              static_cast<unsigned long long>(total), capacity);
    return 0;
  }
  CorvaneFrame h{protocol, CORVANE_FRAME_VERSION, cipherLen + bodyLen + CORVANE_PKTLEN_EXTRA, cipherLen};
  Common_WriteFrameHeader(&h, out);
  if (cipherLen) std::memcpy(out + CORVANE_FRAME_HEADER_SIZE, cipher, cipherLen);
  if (bodyLen) std::memcpy(out + CORVANE_FRAME_HEADER_SIZE + cipherLen, body, bodyLen);
  dumpHeader(instance, h, "PktLen: ");
  return static_cast<uint32_t>(total);
}

int Common_ParseFrame(CloudInstance* instance, uint8_t protocol, const uint8_t* frame, uint32_t received,
                      CorvaneFrameView* out, uint32_t* incomplete) {
  if (incomplete) *incomplete = 0;
  Parsed p = checkFrame(protocol, frame, received, false);
  if (p.check == FrameCheck::incomplete) {
    if (incomplete) *incomplete = 1;
    return 1;
  }
  if (p.check != FrameCheck::ok) {
    logRefusal(instance, "Common_ParseFrame", p, received);
    return 1;
  }
  if (out) *out = p.view;
  return 0;
}

uint32_t Center_MakePkt(CloudInstance* instance, const uint8_t* cipher, uint32_t cipherLen, const uint8_t* body,
                        uint32_t bodyLen, uint8_t* out, uint32_t capacity) {
  uint32_t n = Common_MakePkt(instance, CORVANE_PROTOCOL_CENTER, cipher, cipherLen, body, bodyLen, out, capacity);
  if (n) Center_DumpFrame(instance, out, n, "Center request");
  return n;
}

uint32_t Edge_MakePkt(CloudInstance* instance, const uint8_t* cipher, uint32_t cipherLen, const uint8_t* body,
                      uint32_t bodyLen, uint8_t* out, uint32_t capacity) {
  return Common_MakePkt(instance, CORVANE_PROTOCOL_EDGE, cipher, cipherLen, body, bodyLen, out, capacity);
}

int Center_ParsePkt(CloudInstance* instance, const uint8_t* frame, uint32_t received, uint8_t* cipherOut,
                    uint32_t cipherCapacity, uint32_t* cipherLen, uint8_t* bodyOut, uint32_t bodyCapacity,
                    uint32_t* bodyLen, uint32_t* incomplete) {
  if (incomplete) *incomplete = 0;
  Parsed p = checkFrame(CORVANE_PROTOCOL_CENTER, frame, received, false);
  // A frame whose parts could never fit the caller's buffers is refused at once,
  // rather than waited for until the receive buffer runs full.
  if (p.check == FrameCheck::incomplete &&
      (p.view.cipherLen > cipherCapacity || p.view.bodyLen > bodyCapacity)) {
    Cloud_Log(instance, CLOUD_LOG_ERROR, "%s()-->Error! Pkt too long, uCipherLen = %u, uMsgLen = %u\n",
              "Center_ParsePkt", p.view.cipherLen, p.view.bodyLen);
    return 1;
  }
  if (p.check == FrameCheck::incomplete) {
    // The access server's answer may arrive in pieces: the caller reads on.
    Cloud_Log(instance, CLOUD_LOG_INFO, "%s()-->Info! Center_ParsePkt Pkt is not complete, len = %d, uPktLen = %d\n",
              "Center_ParsePkt", static_cast<int>(received), static_cast<int>(p.view.header.pktLen));
    if (incomplete) *incomplete = 1;
    return 1;
  }
  if (p.check != FrameCheck::ok) {
    logRefusal(instance, "Center_ParsePkt", p, received);
    return 1;
  }
  Center_DumpFrame(instance, frame, received, "Terminal center msg");
  dumpHeader(instance, p.view.header, "DataLen: ");
  return copyParts(instance, "Center_ParsePkt", p.view, cipherOut, cipherCapacity, cipherLen, bodyOut, bodyCapacity,
                   bodyLen);
}

int Edge_ParsePkt(CloudInstance* instance, const uint8_t* frame, uint32_t received, uint8_t* cipherOut,
                  uint32_t cipherCapacity, uint32_t* cipherLen, uint8_t* bodyOut, uint32_t bodyCapacity,
                  uint32_t* bodyLen) {
  // The receive thread hands over whole frames; bytes after the frame are not its.
  Parsed p = checkFrame(CORVANE_PROTOCOL_EDGE, frame, received, true);
  if (p.check != FrameCheck::ok) {
    logRefusal(instance, "Edge_ParsePkt", p, received);
    return 1;
  }
  dumpHeader(instance, p.view.header, "DataLen: ");
  return copyParts(instance, "Edge_ParsePkt", p.view, cipherOut, cipherCapacity, cipherLen, bodyOut, bodyCapacity,
                   bodyLen);
}
