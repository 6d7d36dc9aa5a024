/*
 * Checks, reads and writes the 11-byte frame header and splits a received frame into its cipher
 * part and body. Common_CheckFrame is the shared validator: Common_ParseFrame and Edge_ParsePkt
 * both call it and log any refusal through Common_LogFrameRefusal under their own names, and
 * Edge_ParsePkt then copies the parts out with Common_CopyFrameParts. On the sending side
 * Common_MakePkt, and Edge_MakePkt with protocol 0x34, writes header, cipher part and body one
 * after another and dumps the header. Header fields are big-endian, and frame lengths are summed
 * in 64 bits so a large PktLen cannot wrap.
 */
#include "corvane/core/frame_codec.h"

#include <cstring>

#include "corvane/core/cloud_log.h"
#include "corvane/core/field_codec.h"

// The checks run in the order a partial receive can decide them: protocol and version from 3
// bytes, the length fields from 11, then the whole PktLen + 7 bytes. Example: PktLen 20 and
// CipherLen 6 give bodyLen 20 - 4 - 6 = 10 and a frame of 27 bytes (11 + 6 + 10); 26 bytes
// received gives INCOMPLETE, and 28 gives TRAILING unless allowTrailing is set.
CorvaneFrameCheck Common_CheckFrame(uint8_t protocol, const uint8_t* frame, uint32_t received, bool allowTrailing,
                                    CorvaneFrameView* view) {
    *view = CorvaneFrameView{};
    // A null frame is reported as INCOMPLETE rather than as a refusal, and the view stays zeroed.
    if (!frame)
        return CORVANE_FRAME_INCOMPLETE;
    // Protocol and version can be judged as soon as their three bytes are in.
    if (received >= 3) {
        uint16_t version = static_cast<uint16_t>(frame[1] << 8 | frame[2]);
        view->header.protocol = frame[0];
        view->header.version = version;
        // The header is filled before this check so that the refusal's log line can show the
        // protocol and version that were actually received.
        if (frame[0] != protocol || version != CORVANE_FRAME_VERSION)
            return CORVANE_FRAME_BAD_PROTOCOL;
    }
    // Below 11 bytes the length fields are unknown, so nothing more can be judged yet.
    if (received < CORVANE_FRAME_HEADER_SIZE)
        return CORVANE_FRAME_INCOMPLETE;
    const CorvaneFrame h = Common_ReadFrameHeader(frame);
    view->header = h;
    // CipherLen must lie inside PktLen, which also counts the 4 bytes of CipherLen.
    if (h.pktLen < CORVANE_PKTLEN_EXTRA || h.cipherLen > h.pktLen - CORVANE_PKTLEN_EXTRA)
        return CORVANE_FRAME_BAD_LENGTHS;
    view->cipherLen = h.cipherLen;
    // This cannot underflow, because the check above keeps cipherLen at or below pktLen - 4.
    // Example: PktLen 4 with CipherLen 0 is a frame with both parts empty.
    view->bodyLen = h.pktLen - CORVANE_PKTLEN_EXTRA - h.cipherLen;
    // The sum is 64 bits wide because a PktLen near 0xFFFFFFFF plus 7 would wrap a 32-bit sum to a
    // small value and pass the received check.
    uint64_t total = static_cast<uint64_t>(h.pktLen) + CORVANE_PKTLEN_TO_FRAME;
    if (received < total)
        return CORVANE_FRAME_INCOMPLETE;
    // With allowTrailing the view covers only the first frame, and the bytes after it are not
    // touched.
    if (received > total && !allowTrailing)
        return CORVANE_FRAME_TRAILING;
    // The part pointers are set only when every byte of both parts has been received, so they
    // never point past received.
    view->cipher = frame + CORVANE_FRAME_HEADER_SIZE;
    view->body = view->cipher + h.cipherLen;
    return CORVANE_FRAME_OK;
}

// Logs the four header fields in hex at dump level. Sent and received frames use the same lines,
// and only the label of PktLen differs.
void Common_DumpFrameHeader(CloudInstance* instance, const CorvaneFrame& h, const char* lengthLabel) {
    Cloud_Log(instance, CLOUD_LOG_DUMP, "%s 0x%02X\n", "Protocol: ", h.protocol);
    Cloud_Log(instance, CLOUD_LOG_DUMP, "%s 0x%04X\n", "Version: ", h.version);
    Cloud_Log(instance, CLOUD_LOG_DUMP, "%s 0x%08X\n", lengthLabel, h.pktLen);
    Cloud_Log(instance, CLOUD_LOG_DUMP, "%s 0x%08X\n", "CipherLen: ", h.cipherLen);
}

// Picks the error line by refusal kind. INCOMPLETE and TRAILING share the line that compares the
// received count with PktLen, and OK logs nothing. The values come from the view that
// Common_CheckFrame filled.
void Common_LogFrameRefusal(CloudInstance* instance, const char* function, CorvaneFrameCheck check,
                            const CorvaneFrameView& view, uint32_t received) {
    switch (check) {
    case CORVANE_FRAME_BAD_PROTOCOL:
        Cloud_Log(instance, CLOUD_LOG_ERROR, "%s()-->Error! protocol version error(protocol = 0x%x, version = 0x%x)!\n",
                  function, view.header.protocol, view.header.version);
        break;
    case CORVANE_FRAME_BAD_LENGTHS:
        Cloud_Log(instance, CLOUD_LOG_ERROR, "%s()-->Error! Pkt length error, uPktLen = %u, uCipherLen = %u\n",
                  function, view.header.pktLen, view.header.cipherLen);
        break;
    case CORVANE_FRAME_TRAILING:
    case CORVANE_FRAME_INCOMPLETE:
        Cloud_Log(instance, CLOUD_LOG_ERROR, "%s()-->Error! Pkt length error, len = %u, uPktLen = %u\n", function,
                  received, view.header.pktLen);
        break;
    case CORVANE_FRAME_OK: break;
    }
}

// Both parts are checked against their buffers before either is copied, so a refused frame leaves
// both outputs untouched. An empty part needs no buffer and may be null. Example: cipherLen 6 with
// cipherCapacity 4 refuses the frame even when the body would fit.
int Common_CopyFrameParts(CloudInstance* instance, const char* function, const CorvaneFrameView& v, uint8_t* cipherOut,
                          uint32_t cipherCapacity, uint32_t* cipherLen, uint8_t* bodyOut, uint32_t bodyCapacity,
                          uint32_t* bodyLen) {
    if ((v.cipherLen && (!cipherOut || v.cipherLen > cipherCapacity)) ||
        (v.bodyLen && (!bodyOut || v.bodyLen > bodyCapacity))) {
        Cloud_Log(instance, CLOUD_LOG_ERROR, "%s()-->Error! Pkt too long, uCipherLen = %u, uMsgLen = %u\n", function,
                  v.cipherLen, v.bodyLen);
        return 1;
    }
    if (v.cipherLen)
        std::memcpy(cipherOut, v.cipher, v.cipherLen);
    if (v.bodyLen)
        std::memcpy(bodyOut, v.body, v.bodyLen);
    // The length outputs are optional and are written only on success.
    if (cipherLen)
        *cipherLen = v.cipherLen;
    if (bodyLen)
        *bodyLen = v.bodyLen;
    return 0;
}

// Writes protocol, then the version high byte first, then PktLen and CipherLen as four big-endian
// bytes each. Common_ReadFrameHeader reads back exactly this layout.
void Common_WriteFrameHeader(const CorvaneFrame* h, uint8_t out[CORVANE_FRAME_HEADER_SIZE]) {
    out[0] = h->protocol;
    out[1] = static_cast<uint8_t>(h->version >> 8);
    out[2] = static_cast<uint8_t>(h->version);
    for (int i = 0; i < 4; ++i) {
        // Shifts of 24, 16, 8 and 0 put the most significant byte first. Example: PktLen
        // 0x00000102 becomes 00 00 01 02 at offsets 3 to 6.
        out[3 + i] = static_cast<uint8_t>(h->pktLen >> (24 - 8 * i));
        out[7 + i] = static_cast<uint8_t>(h->cipherLen >> (24 - 8 * i));
    }
}

CorvaneFrame Common_ReadFrameHeader(const uint8_t in[CORVANE_FRAME_HEADER_SIZE]) {
    CorvaneFrame h{};
    h.protocol = in[0];
    h.version = static_cast<uint16_t>(in[1] << 8 | in[2]);
    for (int i = 0; i < 4; ++i) {
        // Each step shifts in the next byte, so after four steps the first byte read is the most
        // significant.
        h.pktLen = h.pktLen << 8 | in[3 + i];
        h.cipherLen = h.cipherLen << 8 | in[7 + i];
    }
    return h;
}

// The header alone gives the whole length, so a receiver can tell how many bytes to wait for.
// Example: PktLen 20 gives 27.
uint64_t Common_FrameLength(const uint8_t* data, uint32_t available) {
    if (!data || available < CORVANE_FRAME_HEADER_SIZE)
        return 0;
    return static_cast<uint64_t>(Common_ReadFrameHeader(data).pktLen) + CORVANE_PKTLEN_TO_FRAME;
}

uint32_t Common_MakePkt(CloudInstance* instance, uint8_t protocol, const uint8_t* cipher, uint32_t cipherLen,
                        const uint8_t* body, uint32_t bodyLen, uint8_t* out, uint32_t capacity) {
    // This is a 64-bit sum so that large part lengths cannot wrap below capacity.
    uint64_t total = uint64_t{CORVANE_FRAME_HEADER_SIZE} + cipherLen + bodyLen;
    // A null source with a nonzero length is refused with the same line as a short buffer, and
    // nothing is written to out.
    if (!out || total > capacity || (cipherLen && !cipher) || (bodyLen && !body)) {
        Cloud_Log(instance, CLOUD_LOG_ERROR, "%s()-->Error! Pkt buffer too small, need %llu, have %u\n",
                  "Common_MakePkt", static_cast<unsigned long long>(total), capacity);
        return 0;
    }
    // PktLen counts both parts plus the 4 CipherLen bytes. It fits 32 bits because total already
    // fitted a 32-bit capacity. Example: cipher 6 and body 10 give PktLen 20 and a return of 27.
    CorvaneFrame h{protocol, CORVANE_FRAME_VERSION, cipherLen + bodyLen + CORVANE_PKTLEN_EXTRA, cipherLen};
    Common_WriteFrameHeader(&h, out);
    if (cipherLen)
        std::memcpy(out + CORVANE_FRAME_HEADER_SIZE, cipher, cipherLen);
    if (bodyLen)
        std::memcpy(out + CORVANE_FRAME_HEADER_SIZE + cipherLen, body, bodyLen);
    Common_DumpFrameHeader(instance, h, "PktLen: ");
    return static_cast<uint32_t>(total);
}

// Unlike Edge_ParsePkt, this refuses trailing bytes. An incomplete frame is not logged and is the
// only refusal that sets *incomplete.
int Common_ParseFrame(CloudInstance* instance, uint8_t protocol, const uint8_t* frame, uint32_t received,
                      CorvaneFrameView* out, uint32_t* incomplete) {
    if (incomplete)
        *incomplete = 0;
    CorvaneFrameView view;
    const CorvaneFrameCheck check = Common_CheckFrame(protocol, frame, received, false, &view);
    if (check == CORVANE_FRAME_INCOMPLETE) {
        if (incomplete)
            *incomplete = 1;
        return 1;
    }
    if (check != CORVANE_FRAME_OK) {
        Common_LogFrameRefusal(instance, "Common_ParseFrame", check, view, received);
        return 1;
    }
    // The view's pointers point into frame, so they are usable only while frame's bytes are.
    if (out)
        *out = view;
    return 0;
}

uint32_t Edge_MakePkt(CloudInstance* instance, const uint8_t* cipher, uint32_t cipherLen, const uint8_t* body,
                      uint32_t bodyLen, uint8_t* out, uint32_t capacity) {
    return Common_MakePkt(instance, CORVANE_PROTOCOL_EDGE, cipher, cipherLen, body, bodyLen, out, capacity);
}

int Edge_ParsePkt(CloudInstance* instance, const uint8_t* frame, uint32_t received, uint8_t* cipherOut,
                  uint32_t cipherCapacity, uint32_t* cipherLen, uint8_t* bodyOut, uint32_t bodyCapacity,
                  uint32_t* bodyLen) {
    // The receive thread hands over whole frames; bytes after the frame are not its.
    CorvaneFrameView view;
    // allowTrailing is true here, so bytes after the first frame are ignored rather than refused.
    const CorvaneFrameCheck check = Common_CheckFrame(CORVANE_PROTOCOL_EDGE, frame, received, true, &view);
    if (check != CORVANE_FRAME_OK) {
        Common_LogFrameRefusal(instance, "Edge_ParsePkt", check, view, received);
        return 1;
    }
    // The dump comes after the checks but before the capacity test, so a frame refused only for
    // size is still dumped.
    Common_DumpFrameHeader(instance, view.header, "DataLen: ");
    return Common_CopyFrameParts(instance, "Edge_ParsePkt", view, cipherOut, cipherCapacity, cipherLen, bodyOut,
                                 bodyCapacity, bodyLen);
}
