#include "corvane/core/url_text.h"

#include <cstring>
#include <string_view>

#include "corvane/core/cloud_log.h"

namespace {

struct Escape {
    const char* code; // the two hex digits after '%'
    char character;
};

// Upper-case hex letters first, then lower case, as separate escapes.
constexpr Escape kEscapes[] = {
    {"20", ' '}, {"22", '"'},  {"23", '#'},  {"26", '&'}, {"28", '('}, {"29", ')'}, {"2B", '+'}, {"2b", '+'},
    {"2C", ','}, {"2c", ','},  {"2F", '/'},  {"2f", '/'}, {"3A", ':'}, {"3a", ':'}, {"3B", ';'}, {"3b", ';'},
    {"3C", '<'}, {"3c", '<'},  {"3D", '='},  {"3d", '='}, {"3E", '>'}, {"3e", '>'}, {"3F", '?'}, {"3f", '?'},
    {"40", '@'}, {"5C", '\\'}, {"5c", '\\'}, {"7C", '|'}, {"7c", '|'}, {"25", '%'},
};

} // namespace

int Cloud_TranslateUrl(CloudInstance* instance, char* text, uint32_t maxLength) {
    if (!text) {
        Cloud_Log(instance, CLOUD_LOG_ERROR, "%s()-->Error! URL is NULL!\n", "Cloud_TranslateUrl");
        return 1;
    }
    size_t length = strnlen(text, static_cast<size_t>(maxLength) + 1);
    if (length > maxLength) {
        Cloud_Log(instance, CLOUD_LOG_ERROR, "%s()-->Error! URL size error,size = %d\n", "Cloud_TranslateUrl",
                  static_cast<int>(length));
        return 1;
    }
    for (const Escape& e : kEscapes) {
        const char pattern[4] = {'%', e.code[0], e.code[1], '\0'};
        while (char* at = std::strstr(text, pattern)) {
            *at = e.character;
            // The tail, zero included, moves left by two characters.
            std::memmove(at + 1, at + 3, length - static_cast<size_t>(at + 3 - text) + 1);
            length -= 2;
        }
    }
    return 0;
}

void Cloud_ForEachUrlSecret(const char* text, size_t length, const std::function<void(size_t, size_t)>& found) {
    static const std::string_view kSecrets[] = {"UserToken=", "Password=", "PlayToken="};
    const std::string_view s(text ? text : "", text ? length : 0);
    // A secret's name counts wherever it stands, also at the end of a longer key
    // ("OldPassword=", "XUserToken="): whatever follows it up to the next "&" may be a
    // password or a token.
    for (size_t i = 0; i < s.size();) {
        size_t name = 0;
        for (std::string_view key : kSecrets)
            if (s.substr(i, key.size()) == key)
                name = key.size();
        if (name == 0) {
            ++i;
            continue;
        }
        const size_t start = i + name;
        size_t end = s.find('&', start);
        if (end == std::string_view::npos)
            end = s.size();
        found(start, end - start);
        i = end;
    }
}

void Cloud_MaskUrlSecrets(const char* url, char* out, uint32_t size) {
    if (!out || size == 0)
        return;
    const char* p = url ? url : "";
    const size_t length = std::strlen(p);
    uint32_t written = 0;
    auto put = [&](const char* text, size_t n) {
        for (size_t i = 0; i < n && written + 1 < size; ++i)
            out[written++] = text[i];
    };
    size_t copied = 0;
    Cloud_ForEachUrlSecret(p, length, [&](size_t at, size_t n) {
        put(p + copied, at - copied);
        put("***", 3);
        copied = at + n;
    });
    put(p + copied, length - copied);
    out[written] = '\0';
}
