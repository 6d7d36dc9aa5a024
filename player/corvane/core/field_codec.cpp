/*
 * Reads and writes big-endian fields over caller-owned buffers through a reader and a writer whose
 * overrun or overflow flag sticks once set. After that, every later read yields 0 or fails and
 * every later write is dropped, so a caller can run a whole sequence and check the flag once.
 * Descriptors are tag, two-byte length and value records: Common_NextDescriptor walks them,
 * Common_WriteDescriptor writes one in a single call, and Common_BeginDescriptor with
 * Common_EndDescriptor patches the length after the value is written. Every field can also be
 * dumped to the log, with secret runs replaced by their name and length.
 */
#include "corvane/core/field_codec.h"

#include <cstdio>
#include <cstring>

#include "corvane/core/cloud_log.h"

namespace {

// Takes n bytes from the reader, or marks it overrun and gives nullptr.
const uint8_t* take(CorvaneReader* r, uint32_t n) {
    // The check subtracts instead of adding position and n, so a huge n cannot wrap past length.
    if (r->overrun || r->position > r->length || r->length - r->position < n) {
        r->overrun = 1;
        return nullptr;
    }
    const uint8_t* p = r->data + r->position;
    r->position += n;
    return p;
}

uint8_t* reserve(CorvaneWriter* w, uint32_t n) {
    // The same sticky check as take, against capacity; once the flag is set, nothing more is
    // written.
    if (w->overflow || w->position > w->capacity || w->capacity - w->position < n) {
        w->overflow = 1;
        return nullptr;
    }
    uint8_t* p = w->data + w->position;
    w->position += n;
    return p;
}

// For example, the bytes 12 34 read as 0x1234.
uint32_t getBE(const uint8_t* p, int bytes) {
    uint32_t v = 0;
    for (int i = 0; i < bytes; ++i)
        v = v << 8 | p[i];
    return v;
}

// Writes the lowest bytes of v, most significant first; with bytes 2, 0x00ABCDEF becomes CD EF and
// the higher bits are dropped.
void putBE(uint8_t* p, uint32_t v, int bytes) {
    for (int i = bytes - 1; i >= 0; --i) {
        p[i] = static_cast<uint8_t>(v);
        v >>= 8;
    }
}

// Field dumps: "%s 0x%0NX\n" with a label, a bare value without one.
void dumpValue(CloudInstance* instance, const char* label, uint32_t value, int bytes) {
    if (!Cloud_LogEnabled(instance, CLOUD_LOG_DUMP))
        return;
    switch (bytes) {
    case 1:
        if (label)
            Cloud_Log(instance, CLOUD_LOG_DUMP, "%s 0x%02X\n", label, value);
        else
            Cloud_Log(instance, CLOUD_LOG_DUMP, " %02X", value);
        break;
    case 2:
        if (label)
            Cloud_Log(instance, CLOUD_LOG_DUMP, "%s 0x%04X\n", label, value);
        else
            Cloud_Log(instance, CLOUD_LOG_DUMP, " 0x%04X", value);
        break;
    default:
        if (label)
            Cloud_Log(instance, CLOUD_LOG_DUMP, "%s 0x%08X\n", label, value);
        else
            Cloud_Log(instance, CLOUD_LOG_DUMP, " 0x%08X", value);
        break;
    }
}

// A failed read returns 0, which cannot be told from a real zero; only the reader's overrun flag
// marks it.
uint32_t readBE(CloudInstance* instance, CorvaneReader* r, int bytes, const char* label) {
    const uint8_t* p = take(r, static_cast<uint32_t>(bytes));
    if (!p)
        return 0;
    uint32_t v = getBE(p, bytes);
    dumpValue(instance, label, v, bytes);
    return v;
}

void writeBE(CloudInstance* instance, CorvaneWriter* w, int bytes, const char* label, uint32_t value) {
    uint8_t* p = reserve(w, static_cast<uint32_t>(bytes));
    if (!p)
        return;
    putBE(p, value, bytes);
    dumpValue(instance, label, value, bytes);
}

} // namespace

uint8_t Common_ReadU8(CloudInstance* instance, CorvaneReader* r, const char* label) {
    return static_cast<uint8_t>(readBE(instance, r, 1, label));
}
uint16_t Common_ReadU16(CloudInstance* instance, CorvaneReader* r, const char* label) {
    return static_cast<uint16_t>(readBE(instance, r, 2, label));
}
uint32_t Common_ReadU32(CloudInstance* instance, CorvaneReader* r, const char* label) {
    return readBE(instance, r, 4, label);
}

int Common_ReadBytes(CloudInstance* instance, CorvaneReader* r, uint32_t count, uint8_t* dst, uint32_t dstSize,
                     const char* label) {
    // A destination that is too small marks the reader overrun without taking any bytes, so the
    // data is rejected, not cut short.
    if (count > dstSize || (count && !dst)) {
        r->overrun = 1;
        return 1;
    }
    const uint8_t* p = take(r, count);
    if (!p)
        return 1;
    // A count of 0 succeeds even with a null destination.
    if (count)
        std::memcpy(dst, p, count);
    if (label)
        Common_DumpHex(instance, dst, count, label);
    return 0;
}

int Common_SkipBytes(CorvaneReader* r, uint32_t count) { return take(r, count) ? 0 : 1; }

void Common_WriteU8(CloudInstance* instance, CorvaneWriter* w, const char* label, uint8_t value) {
    writeBE(instance, w, 1, label, value);
}
void Common_WriteU16(CloudInstance* instance, CorvaneWriter* w, const char* label, uint16_t value) {
    writeBE(instance, w, 2, label, value);
}
void Common_WriteU32(CloudInstance* instance, CorvaneWriter* w, const char* label, uint32_t value) {
    writeBE(instance, w, 4, label, value);
}

void Common_WriteBytes(CloudInstance* instance, CorvaneWriter* w, const void* data, uint32_t count, const char* label) {
    if (count && !data) {
        w->overflow = 1;
        return;
    }
    uint8_t* p = reserve(w, count);
    if (!p)
        return;
    if (count)
        std::memcpy(p, data, count);
    if (label)
        Common_DumpHex(instance, p, count, label);
}

void Common_WriteDescriptor(CloudInstance* instance, CorvaneWriter* w, uint8_t tag, const void* value,
                            uint32_t length) {
    // A length over 0xFFFF would not fit the two-byte length, so nothing is written.
    if (length > 0xFFFF) {
        w->overflow = 1;
        return;
    }
    uint8_t* p = reserve(w, CORVANE_DESCRIPTOR_HEADER);
    if (!p)
        return;
    p[0] = tag;
    putBE(p + 1, length, 2);
    // A null value with a nonzero length sets overflow only after the header has been reserved.
    Common_WriteBytes(instance, w, value, length, nullptr);
}

uint32_t Common_BeginDescriptor(CorvaneWriter* w, uint8_t tag) {
    // The mark is returned even when the reservation fails; Common_EndDescriptor then sees the
    // overflow flag and does nothing.
    uint32_t mark = w->position;
    uint8_t* p = reserve(w, CORVANE_DESCRIPTOR_HEADER);
    if (p) {
        p[0] = tag;
        p[1] = p[2] = 0;
    }
    return mark;
}

void Common_EndDescriptor(CorvaneWriter* w, uint32_t mark) {
    if (w->overflow)
        return;
    // For example, with mark 10 and 5 value bytes written, position is 10 plus the header plus 5,
    // so the patched length is 5.
    uint32_t length = w->position - mark - CORVANE_DESCRIPTOR_HEADER;
    if (length > 0xFFFF) {
        w->overflow = 1;
        return;
    }
    putBE(w->data + mark + 1, length, 2);
}

int Common_NextDescriptor(CloudInstance* /*instance*/, CorvaneReader* r, CorvaneDescriptor* out) {
    const uint8_t* head = take(r, CORVANE_DESCRIPTOR_HEADER);
    if (!head)
        return 1;
    // value points into the reader's own data, not a copy, so it is valid only while that buffer
    // lives; a short value leaves the header consumed and the reader overrun.
    uint16_t length = static_cast<uint16_t>(getBE(head + 1, 2));
    const uint8_t* value = take(r, length);
    if (!value)
        return 1;
    out->tag = head[0];
    out->length = length;
    out->value = value;
    return 0;
}

void Common_Make_MsgIDDescriptor(CloudInstance* instance, uint16_t msgId, CorvaneWriter* w) {
    writeBE(instance, w, 1, "DescTag: ", CORVANE_TAG_MSGID);
    writeBE(instance, w, 2, "Length: ", 2);
    writeBE(instance, w, 2, "MsgID: ", msgId);
}

namespace {

// Reads the lead descriptor's fields when its tag is one of those accepted.
int parseLead(CloudInstance* instance, CorvaneReader* r, CorvaneResponse* out, bool acceptMsgIdOnly) {
    if (!out)
        return 1;
    // Parsing a copy means a rejected lead descriptor leaves r where it was, with no overrun set
    // on it.
    CorvaneReader probe = *r;
    CorvaneDescriptor d;
    if (Common_NextDescriptor(instance, &probe, &d) != 0)
        return 1;
    CorvaneReader v = Common_DescriptorReader(&d);
    // 10 bytes is the 2-byte MsgID plus the two 4-byte fields.
    if (d.tag == CORVANE_TAG_RESPONSE && d.length >= 10) {
        out->msgId = Common_ReadU16(instance, &v, "MsgID: ");
        out->returnCode = Common_ReadU32(instance, &v, "ReturnCode: ");
        out->promptStyle = Common_ReadU32(instance, &v, "PromptStyle: ");
    } else if (acceptMsgIdOnly && d.tag == CORVANE_TAG_MSGID && d.length >= 2) {
        out->msgId = Common_ReadU16(instance, &v, "MsgID: ");
        out->returnCode = 0;
        out->promptStyle = 0;
    } else {
        return 1;
    }
    *r = probe;
    return 0;
}

} // namespace

int Common_ParseResponseDescriptor(CloudInstance* instance, CorvaneReader* r, CorvaneResponse* out) {
    return parseLead(instance, r, out, false);
}

int Common_ParseLeadDescriptor(CloudInstance* instance, CorvaneReader* r, CorvaneResponse* out) {
    return parseLead(instance, r, out, true);
}

void Common_LogUnknownTag(CloudInstance* instance, const char* function, uint8_t tag, uint32_t msgLen, uint32_t index) {
    Cloud_Log(instance, CLOUD_LOG_ERROR, "%s()-->Error! Unknow Descriptor tag = %#x uMsgLen = %d index = %d\n",
              function, tag, static_cast<int>(msgLen), static_cast<int>(index));
}

void Common_DumpHex(CloudInstance* instance, const uint8_t* data, uint32_t length, const char* label) {
    Common_DumpHexHiding(instance, data, length, label, nullptr, 0);
}

void Common_DumpHexHiding(CloudInstance* instance, const uint8_t* data, uint32_t length, const char* label,
                          const CorvaneHidden* hidden, uint32_t hiddenCount) {
    // Hidden runs are walked with one forward index, so they must be sorted by offset for each one
    // to be replaced.
    if (!data || length == 0 || !Cloud_LogEnabled(instance, CLOUD_LOG_DUMP))
        return;
    static const char kDigits[] = "0123456789ABCDEF";
    char text[CLOUD_LOG_BUFFER_SIZE];
    // What does not fit one log line is left out; the line would be cut anyway.
    const uint32_t room = sizeof text - 1;
    uint32_t used = 0;
    uint32_t next = 0; // the next hidden run
    for (uint32_t i = 0; i < length;) {
        // Runs that end at or before i are skipped; the 64-bit sum keeps offset plus length from
        // wrapping.
        while (next < hiddenCount && hidden[next].offset + uint64_t{hidden[next].length} <= i)
            ++next;
        // For example, 6 bytes AA BB CC DD EE FF with the run {2, 3, "key"} dump as "AA BB <key: 3
        // bytes> FF ".
        if (next < hiddenCount && hidden[next].offset <= i) {
            const CorvaneHidden& h = hidden[next];
            char note[96];
            const int n = std::snprintf(note, sizeof note, "<%s: %u bytes> ", h.name ? h.name : "secret", h.length);
            if (n <= 0 || used + static_cast<uint32_t>(n) > room)
                break;
            std::memcpy(text + used, note, static_cast<size_t>(n));
            used += static_cast<uint32_t>(n);
            const uint64_t end = h.offset + uint64_t{h.length};
            // A run that reaches past the data ends the walk at length.
            i = end < length ? static_cast<uint32_t>(end) : length;
            ++next;
            continue;
        }
        // Each byte takes three characters, two hex digits and a space.
        if (used + 3 > room)
            break;
        text[used++] = kDigits[data[i] >> 4];
        text[used++] = kDigits[data[i] & 0x0F];
        text[used++] = ' ';
        ++i;
    }
    text[used] = '\0';
    if (label)
        Cloud_Log(instance, CLOUD_LOG_DUMP, "%s: %s\n", label, text);
    else
        Cloud_Log(instance, CLOUD_LOG_DUMP, "%s\n", text);
}

void Common_DumpSecret(CloudInstance* instance, uint32_t length, const char* label) {
    if (!Cloud_LogEnabled(instance, CLOUD_LOG_DUMP))
        return;
    // Only the length of a secret is logged, never its bytes.
    Cloud_Log(instance, CLOUD_LOG_DUMP, "%s: %u bytes\n", label ? label : "secret", length);
}
