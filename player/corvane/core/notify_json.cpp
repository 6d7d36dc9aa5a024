#include "corvane/core/notify_json.h"

#include <cstdio>
#include <cstring>

#include "corvane/core/cloud_instance.h"
#include "corvane/core/cloud_log.h"

namespace {

struct TextOut {
    char* buf;
    size_t cap; // bytes available for text, the terminating zero excluded
    size_t len;
};

void putRaw(TextOut& out, const char* text, size_t n) {
    std::memcpy(out.buf + out.len, text, n);
    out.len += n;
    out.buf[out.len] = '\0';
}

// Length of the well-formed UTF-8 sequence at s, or 0 when the bytes there are not one.
size_t utf8Sequence(const unsigned char* s) {
    unsigned char c = s[0];
    if (c < 0x80)
        return 1;
    size_t n;
    unsigned char lo = 0x80, hi = 0xBF;
    if (c >= 0xC2 && c <= 0xDF)
        n = 2;
    else if (c >= 0xE0 && c <= 0xEF) {
        n = 3;
        if (c == 0xE0)
            lo = 0xA0;
        if (c == 0xED)
            hi = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
        n = 4;
        if (c == 0xF0)
            lo = 0x90;
        if (c == 0xF4)
            hi = 0x8F;
    } else {
        return 0;
    }
    if (s[1] < lo || s[1] > hi)
        return 0;
    for (size_t i = 2; i < n; ++i)
        if (s[i] < 0x80 || s[i] > 0xBF)
            return 0;
    return n;
}

// Appends value as the inside of a JSON string, using at most budget bytes and never
// splitting an escape or a character. Bytes that are not UTF-8 are written as the
// Latin-1 character of the same code, so whatever arrives stays valid JSON.
void putEscaped(TextOut& out, const char* value, size_t budget) {
    if (!value)
        return;
    const auto* s = reinterpret_cast<const unsigned char*>(value);
    size_t used = 0;
    while (*s) {
        char unit[8];
        size_t n;
        size_t advance = 1;
        unsigned char c = *s;
        if (c == '"' || c == '\\') {
            unit[0] = '\\';
            unit[1] = static_cast<char>(c);
            n = 2;
        } else if (c == '\n') {
            std::memcpy(unit, "\\n", n = 2);
        } else if (c == '\r') {
            std::memcpy(unit, "\\r", n = 2);
        } else if (c == '\t') {
            std::memcpy(unit, "\\t", n = 2);
        } else if (c < 0x20) {
            n = static_cast<size_t>(std::snprintf(unit, sizeof unit, "\\u%04x", c));
        } else if (size_t seq = utf8Sequence(s); seq > 0) {
            std::memcpy(unit, s, seq);
            n = advance = seq;
        } else {
            n = static_cast<size_t>(std::snprintf(unit, sizeof unit, "\\u%04x", c));
        }
        if (used + n > budget)
            break;
        putRaw(out, unit, n);
        used += n;
        s += advance;
    }
}

} // namespace

int Cloud_BuildNotifyJson(uint16_t scene, const char* content, const char* prompt, const char* action, const char* ext,
                          char* out) {
    if (!out)
        return 1;
    std::memset(out, 0, CLOUD_NOTIFY_SIZE);
    char head[64];
    int headLen = std::snprintf(head, sizeof head, "{\"scene_code\":\"0x%04X\",\"content_code\":\"", scene);
    static const char kPrompt[] = "\",\"prompt_code\":\"";
    static const char kAction[] = "\",\"action\":\"";
    static const char kExt[] = "\",\"ext_info\":\"";
    static const char kTail[] = "\" }";
    const char* const pieces[] = {kPrompt, kAction, kExt, kTail};
    const char* const values[] = {content, prompt, action, ext};

    TextOut text{out, CLOUD_NOTIFY_SIZE - 1, 0};
    putRaw(text, head, static_cast<size_t>(headLen));
    // Room is kept for the rest of the skeleton, so a long value is shortened instead
    // of cutting the text into something that is not JSON.
    size_t reserve = 0;
    for (const char* p : pieces)
        reserve += std::strlen(p);
    for (int i = 0; i < 4; ++i) {
        putEscaped(text, values[i], text.cap - text.len - reserve);
        size_t n = std::strlen(pieces[i]);
        putRaw(text, pieces[i], n);
        reserve -= n;
    }
    return 0;
}

int Make_Json_Message(CloudInstance* instance, uint16_t scene, const char* content, const char* prompt,
                      const char* action, const char* ext, char* out) {
    if (!out) {
        Cloud_Log(instance, CLOUD_LOG_ERROR, "%s()-->Error! String is NULL\n", "Make_Json_Message");
        return 1;
    }
    char promptCode[8];
    const char* extInfo = "";
    if (scene == CLOUD_SCENE_OSD_KEY) {
        std::snprintf(promptCode, sizeof promptCode, "0x%04X", instance ? instance->promptCode : 0);
        extInfo = promptCode;
    } else if (action && std::strcmp(action, "Show") == 0 && ext) {
        extInfo = ext;
    }
    return Cloud_BuildNotifyJson(scene, content, prompt, action, extInfo, out);
}
