/*
 * Builds and parses the link's framed messages: an 11-byte header (protocol byte, big-endian
 * version, PktLen counting the bytes after that field, CipherLen counting the cipher descriptors
 * right after the header), then tag, 16-bit length and value descriptors. Builders start a packet
 * in a cache block with USBHID_GenPacketInitBase, add cipher descriptors before any body ones and
 * keep both length fields current after each append; the caller gives the block back with
 * USBHID_FreePacket. USBHID_ReadFrame splits a received frame into descriptor views into the
 * caller's bytes, and USBHID_CheckMessage validates them before the Read helpers are used.
 */
#include "usbhid/usbhid_codec.h"

#include <cstring>

namespace {

// Every multi-byte field on the wire is big-endian, whatever the host order.
void putU16(uint8_t* p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v >> 8);
    p[1] = static_cast<uint8_t>(v);
}
void putU32(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v >> 24);
    p[1] = static_cast<uint8_t>(v >> 16);
    p[2] = static_cast<uint8_t>(v >> 8);
    p[3] = static_cast<uint8_t>(v);
}
uint16_t getU16(const uint8_t* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }
uint32_t getU32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 | static_cast<uint32_t>(p[2]) << 8 |
           p[3];
}

void writeLengths(UsbHidPacket* p) {
    putU32(p->buffer + 3, p->pktLen);
    putU32(p->buffer + 7, p->cipherLen);
}

int append(UsbHidPacket* p, uint8_t tag, const uint8_t* value, uint16_t length) {
    if (!p->buffer || p->failed)
        return 0;
    if (static_cast<uint64_t>(p->length) + 3 + length > p->size)
        return 0;
    uint8_t* at = p->buffer + p->length;
    at[0] = tag;
    putU16(at + 1, length);
    if (length)
        std::memcpy(at + 3, value, length);
    p->length += 3u + length;
    // PktLen counts everything after its own 4-byte field: after the header alone it is 4, and one
    // 8-byte session descriptor makes length 22 and PktLen 15.
    p->pktLen = p->length - 7;
    return 1;
}

// Session id, then the counter (0x31) or the zero MAC session key (0x36), then the MsgID.
int begin(UsbHidMemCache* cache, UsbHidPacket* p, uint8_t protocol, uint32_t size, const uint8_t sessionId[8],
          uint32_t* counter, uint16_t msgId) {
    // Session id (3 + 8), counter (3 + 8) and MsgID (3 + 2) make 38 bytes with CipherLen 22, well
    // within the smallest buffer passed here (256), so the Add results go unchecked.
    if (!USBHID_GenPacketInitBase(cache, p, protocol, USBHID_VERSION, size))
        return 0;
    USBHID_Add_CipherDescriptor(p, USBHID_TAG_SESSION_ID, sessionId, 8);
    if (protocol == USBHID_PROTOCOL) {
        uint8_t value[8] = {};
        // Incremented before use and written into the first 4 of the 8 bytes; the NAPT builder
        // passes a null counter and takes the other branch.
        putU32(value, ++*counter);
        USBHID_Add_CipherDescriptor(p, USBHID_TAG_COUNTER, value, 8);
    } else {
        const uint8_t zero[4] = {};
        USBHID_Add_CipherDescriptor(p, USBHID_TAG_MAC_SESSION_KEY, zero, 4);
    }
    uint8_t id[2];
    putU16(id, msgId);
    USBHID_Add_MsgDescriptor(p, USBHID_TAG_MSGID, id, 2);
    return 1;
}

} // namespace

int USBHID_GenPacketInitBase(UsbHidMemCache* cache, UsbHidPacket* packet, uint8_t protocol, uint16_t version,
                             uint32_t size) {
    *packet = {};
    // The packet is cleared first, so a failed allocation leaves buffer null and USBHID_FreePacket
    // then does nothing.
    packet->buffer = static_cast<uint8_t*>(UM_Malloc(cache, size, "USBHID_GenPacketInitBase"));
    if (!packet->buffer)
        return 0;
    packet->size = size;
    packet->buffer[0] = protocol;
    putU16(packet->buffer + 1, version);
    packet->length = USBHID_HEADER;
    packet->pktLen = 4;
    packet->cipherLen = 0;
    writeLengths(packet);
    return 1;
}

int USBHID_Add_CipherDescriptor(UsbHidPacket* packet, uint8_t tag, const uint8_t* value, uint16_t length) {
    if (!append(packet, tag, value, length))
        return 0;
    // CipherLen becomes everything after the header, so all cipher descriptors must be added
    // before the first body descriptor or the body would count as cipher.
    packet->cipherLen = packet->length - USBHID_HEADER;
    writeLengths(packet);
    return 1;
}

int USBHID_Add_MsgDescriptor(UsbHidPacket* packet, uint8_t tag, const uint8_t* value, uint16_t length) {
    if (!append(packet, tag, value, length))
        return 0;
    writeLengths(packet);
    return 1;
}

void USBHID_FreePacket(UsbHidMemCache* cache, UsbHidPacket* packet) {
    if (packet->buffer)
        UM_Free(cache, packet->buffer, "USBHID_FreePacket");
    packet->buffer = nullptr;
}

int USBHID_GroupBegin(UsbHidMemCache* cache, UsbHidGroup* group, uint8_t tag, uint32_t deviceId) {
    *group = {};
    group->tag = tag;
    // 8,256 − 32 = 8,224 bytes; the value opens with the device id and a 16-bit count, so an empty
    // group is 6 bytes.
    group->capacity = USBHID_DEV_CONNECT_MSG - 32;
    group->value = static_cast<uint8_t*>(UM_Malloc(cache, group->capacity, "USBHID_GroupBegin"));
    if (!group->value)
        return 0;
    group->deviceId = deviceId;
    putU32(group->value, deviceId);
    putU16(group->value + 4, 0);
    group->length = 6;
    return 1;
}

int USBHID_Make_HidDevPluginDescriptor_AddDev(UsbHidGroup* group, uint32_t deviceId, uint32_t handle,
                                              const uint8_t* descriptor, uint16_t length) {
    if (deviceId != group->deviceId)
        return -1;
    // A descriptor value is at most 65,535 bytes long.
    const uint64_t next = static_cast<uint64_t>(group->length) + 6 + length;
    if (!group->value || next > group->capacity || next > 0xFFFF)
        return 0;
    uint8_t* at = group->value + group->length;
    // Each entry is handle, 16-bit length and descriptor: a 100-byte descriptor in an empty group
    // makes the length 6 + 6 + 100 = 112.
    putU32(at, handle);
    putU16(at + 4, length);
    if (length)
        std::memcpy(at + 6, descriptor, length);
    group->length = static_cast<uint32_t>(next);
    // The count in the group head is rewritten after each entry, so the value is complete at every
    // point.
    putU16(group->value + 4, ++group->count);
    return 1;
}

int USBHID_Make_HidDevPlugoutDescriptor_AddDev(UsbHidGroup* group, uint32_t deviceId, uint32_t handle) {
    if (deviceId != group->deviceId)
        return -1;
    if (!group->value || group->length + 4 > group->capacity)
        return 0;
    putU32(group->value + group->length, handle);
    group->length += 4;
    putU16(group->value + 4, ++group->count);
    return 1;
}

void USBHID_GroupEnd(UsbHidMemCache* cache, UsbHidPacket* packet, UsbHidGroup* group) {
    if (!group->value)
        return;
    // A group with no entries adds nothing to the packet, but its block is still returned.
    if (group->count)
        USBHID_Add_MsgDescriptor(packet, group->tag, group->value, static_cast<uint16_t>(group->length));
    UM_Free(cache, group->value, "USBHID_GroupEnd");
    group->value = nullptr;
}

int USBHID_GenApplyMapping(UsbHidMemCache* cache, const uint8_t sessionId[8], uint32_t* counter, UsbHidPacket* out) {
    if (!begin(cache, out, USBHID_PROTOCOL, USBHID_SMALL_MSG, sessionId, counter, USBHID_MSG_APPLY_MAPPING))
        return 0;
    const uint8_t select[2] = {0x00, 0x01};
    USBHID_Add_MsgDescriptor(out, USBHID_TAG_OBJ_SELECT, select, 2);
    return 1;
}

int USBHID_GenHeartbeat(UsbHidMemCache* cache, const uint8_t sessionId[8], uint32_t* counter, UsbHidPacket* out) {
    // A heartbeat is a device-connect message with only the common head and no devices.
    return begin(cache, out, USBHID_PROTOCOL, USBHID_SMALL_MSG, sessionId, counter, USBHID_MSG_DEV_CONNECT);
}

namespace {

// Runs of equal device id become one group each.
int addGroups(UsbHidMemCache* cache, UsbHidPacket* p, uint8_t tag, const UsbHidAnnounce* list, uint32_t count,
              uint32_t* added) {
    UsbHidGroup group{};
    for (uint32_t i = 0; i < count; ++i) {
        const UsbHidAnnounce& d = list[i];
        // Runs at most twice per device: once in the open group and, on -1, again in a fresh group
        // with this device's id. Ids A, A, B give a group A of two entries and a group B of one.
        for (;;) {
            if (!group.value && !USBHID_GroupBegin(cache, &group, tag, d.deviceId))
                return 0;
            const int r =
                tag == USBHID_TAG_PLUGIN
                    ? USBHID_Make_HidDevPluginDescriptor_AddDev(&group, d.deviceId, d.handle, d.descriptor, d.length)
                    : USBHID_Make_HidDevPlugoutDescriptor_AddDev(&group, d.deviceId, d.handle);
            if (r == 1) {
                ++*added;
                break;
            }
            USBHID_GroupEnd(cache, p, &group);
            if (r == 0)
                break; // no room for this device: it waits for the next message
        }
    }
    USBHID_GroupEnd(cache, p, &group);
    return 1;
}

} // namespace

int Proto13_Gen_DevConnect(UsbHidMemCache* cache, const uint8_t sessionId[8], uint32_t* counter,
                           const UsbHidAnnounce* plugouts, uint32_t plugoutCount, const UsbHidAnnounce* plugins,
                           uint32_t pluginCount, UsbHidPacket* out) {
    if (plugoutCount + pluginCount == 0)
        return 0;
    // The builder works on a copy and stores it back only when a message comes out, so a
    // device-connect that yields nothing uses no counter value.
    uint32_t probe = *counter;
    if (!begin(cache, out, USBHID_PROTOCOL, USBHID_DEV_CONNECT_MSG, sessionId, &probe, USBHID_MSG_DEV_CONNECT))
        return 0;
    uint32_t added = 0;
    // Plug-outs are grouped before plug-ins; the message is dropped when no device fitted at all.
    if (!addGroups(cache, out, USBHID_TAG_PLUGOUT, plugouts, plugoutCount, &added) ||
        !addGroups(cache, out, USBHID_TAG_PLUGIN, plugins, pluginCount, &added) || added == 0) {
        USBHID_FreePacket(cache, out);
        return 0;
    }
    *counter = probe;
    return 1;
}

uint32_t USBHID_InputBufferSize(uint32_t t) {
    // t = 300 gives 1,088 and t = 2,100 gives 8,256; no result exceeds 8,256, which fits the
    // largest cache class with its mark.
    if (t < 288)
        return 576;
    if (t < 544)
        return 1088;
    if (t < 1056)
        return 2112;
    if (t < 2080)
        return 4160;
    return 8256;
}

int USBHID_GenInputReports(UsbHidMemCache* cache, const uint8_t sessionId[8], uint32_t* counter,
                           const UsbHidReportRef* reports, uint32_t count, UsbHidPacket* out) {
    uint64_t t = 0;
    // Each report costs 3 bytes of descriptor head, the 4-byte handle and its bytes: one 8-byte
    // keyboard report gives t = 15 and a 576-byte buffer.
    for (uint32_t i = 0; i < count; ++i)
        t += reports[i].length + 7u;
    const uint32_t size = USBHID_InputBufferSize(t > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(t));
    if (!begin(cache, out, USBHID_PROTOCOL, size, sessionId, counter, USBHID_MSG_INPUT))
        return 0;
    for (uint32_t i = 0; i < count; ++i) {
        const UsbHidReportRef& r = reports[i];
        // A report that no longer fits is skipped whole, later smaller ones can still go in, and
        // the message is built even when none fit.
        if (static_cast<uint64_t>(out->length) + 3 + 4 + r.length > out->size)
            continue;
        // The value is written in place: handle, then the report bytes.
        uint8_t* at = out->buffer + out->length;
        at[0] = USBHID_TAG_IN_REPORT;
        putU16(at + 1, static_cast<uint16_t>(4 + r.length));
        putU32(at + 3, r.handle);
        if (r.length)
            std::memcpy(at + 7, r.bytes, r.length);
        out->length += 7u + r.length;
        out->pktLen = out->length - 7;
        writeLengths(out);
    }
    return 1;
}

int USBHID_GenRemoteKey(UsbHidMemCache* cache, const uint8_t sessionId[8], uint32_t* counter, const uint8_t key[8],
                        UsbHidPacket* out) {
    if (!begin(cache, out, USBHID_PROTOCOL, USBHID_SMALL_MSG, sessionId, counter, USBHID_MSG_INPUT))
        return 0;
    USBHID_Add_MsgDescriptor(out, USBHID_TAG_REMOTE_KEY, key, 8);
    return 1;
}

int USBHID_GenNaptRequest(UsbHidMemCache* cache, const uint8_t sessionId[8], uint16_t agreementId, UsbHidPacket* out) {
    // Protocol 0x36 with no counter, so begin puts the zero MAC session key in the cipher part.
    if (!begin(cache, out, USBHID_PROTOCOL_NAPT, USBHID_NAPT_MSG, sessionId, nullptr, USBHID_MSG_NAPT_REQUEST))
        return 0;
    // The request sends {1, 1, agreement id}; USBHID_ReadNaptAgreement expects {1, 2, agreement
    // id} back.
    uint8_t info[4] = {0x01, 0x01, 0, 0};
    putU16(info + 2, agreementId);
    USBHID_Add_MsgDescriptor(out, USBHID_TAG_CLIENT_INFO, info, 4);
    return 1;
}

int64_t USBHID_ReadFrame(const uint8_t* data, uint32_t available, UsbHidFrame* out) {
    if (available < USBHID_HEADER)
        return 0;
    const uint8_t protocol = data[0];
    const uint16_t version = getU16(data + 1);
    const uint32_t pktLen = getU32(data + 3);
    const uint32_t cipherLen = getU32(data + 7);
    const uint64_t frameLen = static_cast<uint64_t>(pktLen) + 7;
    // Protocol, version and lengths come from the header alone, so a bad frame is refused once 11
    // bytes arrive, before the rest of it.
    if (protocol != USBHID_PROTOCOL && protocol != USBHID_PROTOCOL_NAPT)
        return -1;
    if (version != USBHID_VERSION)
        return -1;
    // PktLen must be at least 4 so the frame covers its own header; the upper bound keeps the
    // length inside the signed result.
    if (frameLen < USBHID_HEADER || frameLen > 0x7FFFFFFF)
        return -1;
    if (available < frameLen)
        return 0;
    if (static_cast<uint64_t>(cipherLen) > frameLen - USBHID_HEADER)
        return -1;

    std::memset(out, 0, sizeof *out);
    out->protocol = protocol;
    out->length = static_cast<uint32_t>(frameLen);
    const uint32_t cipherEnd = USBHID_HEADER + cipherLen;
    uint32_t pos = USBHID_HEADER;
    uint32_t total = 0;
    bool first = true;
    // Header, one 8-byte session descriptor (CipherLen 11) and a 10-byte response give PktLen 28
    // and a 35-byte frame with cipherEnd 22; the session id goes to cipher, the response is
    // consumed as the first, bodyCount stays 0 and 35 is returned.
    while (pos < frameLen) {
        // The limit counts cipher and body descriptors together, so neither 128-entry array can be
        // overrun.
        if (++total > USBHID_MAX_DESCRIPTORS)
            return -1;
        if (frameLen - pos < 3)
            return -1;
        UsbHidDescriptor d{data[pos], getU16(data + pos + 1), data + pos + 3};
        if (frameLen - pos - 3 < d.length)
            return -1;
        const bool isCipher = pos < cipherEnd;
        pos += 3u + d.length;
        if (isCipher) {
            if (pos > cipherEnd)
                return -1; // the cipher part ends inside a descriptor
            out->cipher[out->cipherCount++] = d;
            continue;
        }
        // The first descriptor after the cipher part is consumed here, never stored in body: a
        // 10-byte response (MsgID, return code, prompt style) or, on 0x36 only, a bare 2-byte
        // MsgID.
        if (first) {
            first = false;
            if (d.tag == USBHID_TAG_RESPONSE && d.length == 10) {
                out->hasResponse = 1;
                out->msgId = getU16(d.value);
                out->returnCode = getU32(d.value + 2);
                out->promptStyle = getU32(d.value + 6);
            } else if (protocol == USBHID_PROTOCOL_NAPT && d.tag == USBHID_TAG_MSGID && d.length == 2) {
                out->msgId = getU16(d.value);
            } else {
                return -1;
            }
            continue;
        }
        // Stored views point into data, which must outlive the frame.
        out->body[out->bodyCount++] = d;
    }
    if (pos != frameLen || first)
        return -1;
    if (cipherEnd > pos)
        return -1;
    return static_cast<int64_t>(frameLen);
}

int32_t USBHID_DevListCount(const UsbHidDescriptor* d) {
    if (d->length < 2)
        return -1;
    const uint16_t count = getU16(d->value);
    // Two entries need exactly 26 bytes; count 0 with length 2 is a valid empty list.
    if (d->length != 2u + 12u * count)
        return -1;
    return count;
}

UsbHidListEntry USBHID_DevListEntry(const UsbHidDescriptor* d, uint32_t index) {
    // No bounds check: index must be below the count USBHID_DevListCount returned for the same
    // descriptor.
    const uint8_t* at = d->value + 2 + 12 * index;
    return {getU32(at), getU32(at + 4), getU32(at + 8)};
}

int USBHID_ReadUnsupported(const UsbHidDescriptor* d, uint32_t* deviceId, uint32_t* handle) {
    if (d->length != 8)
        return 0;
    *deviceId = getU32(d->value);
    *handle = getU32(d->value + 4);
    return 1;
}

int USBHID_ReadOutput(const UsbHidDescriptor* d, UsbHidOutput* out) {
    // Only 0x91 lacks the report id byte after the handle, and it reports id 0; data points into
    // the frame.
    const uint32_t head = d->tag == USBHID_TAG_OUTPUT ? 4 : 5;
    if (d->length < head)
        return 0;
    out->handle = getU32(d->value);
    out->reportId = head == 5 ? d->value[4] : 0;
    out->data = d->value + head;
    out->length = static_cast<uint16_t>(d->length - head);
    return 1;
}

int USBHID_ReadRemoteEvent(const UsbHidDescriptor* d, const uint8_t** key) {
    if (d->length != 8)
        return 0;
    *key = d->value;
    return 1;
}

int USBHID_ReadNaptAgreement(const UsbHidDescriptor* d, uint16_t agreementId) {
    return d->length == 4 && d->value[0] == 1 && d->value[1] == 2 && getU16(d->value + 2) == agreementId;
}

int USBHID_ReadNaptAddress(const UsbHidDescriptor* d, uint32_t* address, uint16_t* port) {
    if (d->length != 6)
        return 0;
    const uint32_t a = getU32(d->value);
    const uint16_t p = getU16(d->value + 4);
    if (a == 0 || p == 0)
        return 0;
    // Kept in network byte order, as the socket layer takes it.
    std::memcpy(address, d->value, 4);
    std::memcpy(port, d->value + 4, 2);
    return 1;
}

int USBHID_CheckMessage(const UsbHidFrame* f, uint32_t mode, uint16_t agreementId) {
    if (f->protocol == USBHID_PROTOCOL) {
        // On 0x31 every answer must open with the response descriptor.
        if (!f->hasResponse)
            return -1;
        switch (f->msgId) {
        case USBHID_MSG_APPLY_MAPPING_ANSWER:
            if (f->returnCode != 0 || f->bodyCount == 0)
                return -1;
            for (uint32_t i = 0; i < f->bodyCount; ++i)
                if (f->body[i].tag == USBHID_TAG_DEV_LIST && USBHID_DevListCount(&f->body[i]) < 0)
                    return -1;
            return 0;
        // This answer's return code is not checked; only its 0x92 lists and 0x93 records must be
        // well formed.
        case USBHID_MSG_DEV_CONNECT_ANSWER:
            for (uint32_t i = 0; i < f->bodyCount; ++i) {
                const UsbHidDescriptor& d = f->body[i];
                uint32_t a, b;
                if (d.tag == USBHID_TAG_DEV_LIST && USBHID_DevListCount(&d) < 0)
                    return -1;
                if (d.tag == USBHID_TAG_UNSUPPORTED && !USBHID_ReadUnsupported(&d, &a, &b))
                    return -1;
            }
            return 0;
        case USBHID_MSG_SERVER_OUTPUT:
            if (f->returnCode != 0 || f->bodyCount == 0)
                return -1;
            for (uint32_t i = 0; i < f->bodyCount; ++i) {
                const UsbHidDescriptor& d = f->body[i];
                UsbHidOutput o;
                const uint8_t* key;
                if ((d.tag == USBHID_TAG_OUTPUT || d.tag == USBHID_TAG_OUTPUT_ID || d.tag == USBHID_TAG_FEATURE) &&
                    !USBHID_ReadOutput(&d, &o))
                    return -1;
                if (d.tag == USBHID_TAG_REMOTE_KEY && !USBHID_ReadRemoteEvent(&d, &key))
                    return -1;
            }
            return 0;
        default: return -1;
        }
    }
    // 0x36 frames are accepted only in transport mode 2.
    if (f->protocol != USBHID_PROTOCOL_NAPT || mode != 2)
        return -1;
    if (f->msgId == USBHID_MSG_KEEPALIVE_ANSWER)
        return 0;
    if (f->msgId != USBHID_MSG_NAPT_ANSWER)
        return -1;
    // Needs at least one 0xFA naming this agreement; any 0xFA naming another one, or any malformed
    // 0xFB, rejects the whole frame.
    bool agreed = false;
    for (uint32_t i = 0; i < f->bodyCount; ++i) {
        const UsbHidDescriptor& d = f->body[i];
        uint32_t a;
        uint16_t p;
        if (d.tag == USBHID_TAG_CLIENT_INFO) {
            if (!USBHID_ReadNaptAgreement(&d, agreementId))
                return -1;
            agreed = true;
        }
        if (d.tag == USBHID_TAG_NAPT_ADDRESS && !USBHID_ReadNaptAddress(&d, &a, &p))
            return -1;
    }
    return agreed ? 0 : -1;
}
