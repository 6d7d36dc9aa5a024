/*
 * Reads and writes the cursor channel's frames, and reassembles pictures. checkFrame sizes the
 * next frame in a byte stream. readServerMessage then parses that frame into a ServerMessage whose
 * picture packets point into the frame, so the frame bytes must outlive any use of those packets.
 * The make functions write a message-id body with descriptors and wrap it through makeFrame with
 * the session id and MAC session key; each returns 0 when the body or cipher part overflows.
 * PictureAssembly places the packets of one picture id at their offsets and records which numbers
 * arrived, so the caller can test completion or ask for the rest.
 */
#include "corvane/cursor/cursor_messages.h"

#include <algorithm>
#include <cstring>

#include "corvane/core/cipher_codec.h"
#include "corvane/core/field_codec.h"

namespace cursorchan {

// With fewer bytes than a header, a first byte of another protocol already rules the frame out;
// otherwise more bytes may still complete it, and zero bytes counts as Incomplete.
FrameCheck checkFrame(const uint8_t* data, size_t available, size_t* frameLength) {
    if (available < CORVANE_FRAME_HEADER_SIZE) {
        if (available >= 1 && data[0] != CORVANE_PROTOCOL_MOUSE)
            return FrameCheck::Invalid;
        return FrameCheck::Incomplete;
    }
    const CorvaneFrame header = Common_ReadFrameHeader(data);
    if (header.protocol != CORVANE_PROTOCOL_MOUSE || header.version != CORVANE_FRAME_VERSION)
        return FrameCheck::Invalid;
    // PktLen must cover its fixed extra and still leave room for the cipher part; testing the
    // extra first keeps the subtraction from wrapping.
    if (header.pktLen < CORVANE_PKTLEN_EXTRA || header.cipherLen > header.pktLen - CORVANE_PKTLEN_EXTRA)
        return FrameCheck::Invalid;
    // Widened to 64 bits so the sum cannot overflow. A frame longer than kReceiveArea (16896)
    // could never fit in the receive area, so it is Invalid rather than Incomplete, since waiting
    // for it would never end.
    const uint64_t length = uint64_t{header.pktLen} + CORVANE_PKTLEN_TO_FRAME;
    if (length > kReceiveArea)
        return FrameCheck::Invalid;
    if (length > available)
        return FrameCheck::Incomplete;
    *frameLength = static_cast<size_t>(length);
    return FrameCheck::Complete;
}

bool readServerMessage(CloudInstance* instance, const uint8_t* frame, size_t length, ServerMessage* out) {
    CorvaneFrameView view{};
    uint32_t incomplete = 0;
    // A frame that the parser still calls incomplete is refused as well.
    if (length > kReceiveArea ||
        Common_ParseFrame(instance, CORVANE_PROTOCOL_MOUSE, frame, static_cast<uint32_t>(length), &view, &incomplete) !=
            0 ||
        incomplete)
        return false;
    CorvaneReader r = Common_Reader(view.body, view.bodyLen);
    CorvaneResponse lead{};
    if (Common_ParseResponseDescriptor(instance, &r, &lead) != 0)
        return false;
    out->msgId = lead.msgId;
    out->returnCode = lead.returnCode;
    // In a picture message every descriptor must be a picture descriptor of at least 8 bytes; the
    // first that is not sets pictureError and stops reading, while the packets read before it
    // stay.
    const bool picture = lead.msgId == kMsgPicture;
    CorvaneDescriptor d;
    uint32_t index = 0;
    // Reading ends when the body is used up or a descriptor cannot be read; in both cases what was
    // read so far is returned as true.
    while (Common_Remaining(&r) > 0 && Common_NextDescriptor(instance, &r, &d) == 0) {
        ++index;
        CorvaneReader v = Common_DescriptorReader(&d);
        if (picture) {
            if (d.tag != kTagPicture || d.length < 8) {
                out->pictureError = true;
                break;
            }
            PicturePacket p{};
            p.pictureId = Common_ReadU16(instance, &v, "PicID ");
            p.pictureSize = Common_ReadU16(instance, &v, "PicSize ");
            p.packetSize = Common_ReadU16(instance, &v, "PktSize ");
            p.number = Common_ReadU8(instance, &v, "PktNum ");
            p.last = Common_ReadU8(instance, &v, "LastNum ");
            // The data follows the 8 header bytes read above and stays a pointer into the frame.
            p.data = d.value + 8;
            p.dataLength = static_cast<uint16_t>(d.length - 8);
            out->pictures.push_back(p);
            continue;
        }
        // Cursor or position descriptors that are too short fall to the unknown-tag log; each
        // position descriptor appends one pair, so one message may carry several.
        if (d.tag == kTagCursorId && d.length >= 2) {
            out->hasCursor = true;
            out->cursorId = Common_ReadU16(instance, &v, "CursorID ");
        } else if (d.tag == kTagPosition && d.length >= 4) {
            uint16_t x = Common_ReadU16(instance, &v, "X ");
            uint16_t y = Common_ReadU16(instance, &v, "Y ");
            out->positions.push_back({x, y});
        } else {
            Common_LogUnknownTag(instance, "readServerMessage", d.tag, view.bodyLen, index);
        }
    }
    return true;
}

namespace {

uint32_t makeFrame(CloudInstance* instance, const ClientKeys& keys, const uint8_t* body, uint32_t bodyLength,
                   uint8_t* out, uint32_t capacity) {
    CorvaneCipherFields fields{};
    fields.hasSessionId = 1;
    std::memcpy(fields.sessionId, keys.sessionId, sizeof fields.sessionId);
    fields.hasMacSessionKey = 1;
    std::memcpy(fields.macSessionKey, keys.macSessionKey, sizeof fields.macSessionKey);
    // The cipher part holds only the session id and MAC session key; if it outgrows this buffer,
    // no frame is built and 0 is returned.
    uint8_t cipher[64];
    CorvaneWriter cw = Common_Writer(cipher, sizeof cipher);
    Common_MakeCipherMsg(instance, &fields, &cw);
    if (cw.overflow)
        return 0;
    return Common_MakePkt(instance, CORVANE_PROTOCOL_MOUSE, cipher, cw.position, body, bodyLength, out, capacity);
}

} // namespace

uint32_t makeApply(CloudInstance* instance, const ClientKeys& keys, uint8_t* out, uint32_t capacity) {
    uint8_t body[8];
    CorvaneWriter w = Common_Writer(body, sizeof body);
    Common_Make_MsgIDDescriptor(instance, kMsgApply, &w);
    return w.overflow ? 0 : makeFrame(instance, keys, body, w.position, out, capacity);
}

uint32_t makeCacheList(CloudInstance* instance, const ClientKeys& keys, const std::vector<int16_t>& ids, uint8_t* out,
                       uint32_t capacity) {
    uint8_t body[64];
    CorvaneWriter w = Common_Writer(body, sizeof body);
    Common_Make_MsgIDDescriptor(instance, kMsgCacheList, &w);
    // At most five ids go in, each as two bytes with the high byte first: id -2 is written as 0xFF
    // 0xFE.
    for (size_t i = 0; i < ids.size() && i < 5; ++i) {
        const uint8_t id[2] = {static_cast<uint8_t>(static_cast<uint16_t>(ids[i]) >> 8), static_cast<uint8_t>(ids[i])};
        Common_WriteDescriptor(instance, &w, kTagCursorId, id, 2);
    }
    return w.overflow ? 0 : makeFrame(instance, keys, body, w.position, out, capacity);
}

uint32_t makeRepeat(CloudInstance* instance, const ClientKeys& keys, uint16_t pictureId,
                    const std::vector<uint8_t>& missing, uint8_t* out, uint32_t capacity) {
    uint8_t body[300];
    CorvaneWriter w = Common_Writer(body, sizeof body);
    Common_Make_MsgIDDescriptor(instance, kMsgRepeat, &w);
    const uint8_t id[2] = {static_cast<uint8_t>(pictureId >> 8), static_cast<uint8_t>(pictureId)};
    Common_WriteDescriptor(instance, &w, kTagCursorId, id, 2);
    // An empty list leaves out the missing descriptor, so the request carries the picture id
    // alone.
    if (!missing.empty())
        Common_WriteDescriptor(instance, &w, kTagMissing, missing.data(), uint32_t(missing.size()));
    return w.overflow ? 0 : makeFrame(instance, keys, body, w.position, out, capacity);
}

PictureAssembly::Result PictureAssembly::add(const PicturePacket& p, int64_t nowMs) {
    // Refused before anything changes: a packet that cannot be placed inside the
    // buffer and inside its picture.
    if (p.pictureSize == 0 || p.pictureSize > kAssemblyBuffer || p.packetSize == 0 || p.last >= 255 ||
        p.number > p.last)
        return Result::Refused;
    const uint32_t offset = uint32_t{p.number} * p.packetSize;
    const uint32_t lastOffset = uint32_t{p.last} * p.packetSize;
    if (lastOffset >= p.pictureSize)
        return Result::Refused;
    // Example: with pictureSize 1000, packetSize 400 and last 2, lastOffset is 800 < 1000. Packets
    // 0 and 1 carry 400 bytes at offsets 0 and 400, and packet 2 carries 200 at 800; any other
    // dataLength is refused.
    const uint32_t length = p.number == p.last ? p.pictureSize - lastOffset : p.packetSize;
    if (p.dataLength != length || offset + length > p.pictureSize)
        return Result::Refused;

    // A new id, or an assembly not yet started, drops whatever was held and restarts both timers,
    // so a packet of another picture discards the one in progress.
    if (p.pictureId != id_ || !started()) {
        clear();
        id_ = p.pictureId;
        start_ = lastRepeat_ = nowMs;
    } else if (size_ != 0 && (size_ != p.pictureSize || packetSize_ != p.packetSize || expected_ != p.last + 1)) {
        // Packets of one picture that disagree on its layout would overwrite each other.
        return Result::Refused;
    }
    size_ = p.pictureSize;
    packetSize_ = p.packetSize;
    expected_ = static_cast<uint8_t>(p.last + 1);
    // The layout is recorded before the duplicate check; a duplicate leaves the buffer and the
    // flags untouched.
    if (received_[p.number])
        return Result::Duplicate;
    std::memcpy(buffer_.data() + offset, p.data, length);
    received_[p.number] = 1;
    return Result::Stored;
}

bool PictureAssembly::complete() const {
    // An assembly that holds nothing yet counts as incomplete.
    if (size_ == 0 || expected_ == 0)
        return false;
    for (unsigned i = 0; i < expected_; ++i)
        if (!received_[i])
            return false;
    return true;
}

bool PictureAssembly::allMissing() const {
    for (unsigned i = 0; i < expected_; ++i)
        if (received_[i])
            return false;
    return true;
}

std::vector<uint8_t> PictureAssembly::missing() const {
    std::vector<uint8_t> out;
    // All missing gives an empty list, the same as all received; callers tell the two apart
    // through allMissing() or complete().
    if (allMissing())
        return out;
    for (unsigned i = 0; i < expected_; ++i)
        if (!received_[i])
            out.push_back(static_cast<uint8_t>(i));
    return out;
}

void PictureAssembly::clear() {
    id_ = size_ = packetSize_ = 0;
    expected_ = 0;
    start_ = lastRepeat_ = 0;
    // The buffer is zeroed, so a new picture never shows bytes of the one before.
    std::fill(buffer_.begin(), buffer_.end(), 0);
    std::memset(received_, 0, sizeof received_);
}

} // namespace cursorchan
