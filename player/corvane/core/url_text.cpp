/*
 * Unescapes back URLs in place and makes the log-safe form of a URL. Cloud_TranslateUrl checks the
 * length bound, then walks a fixed table of percent escapes and replaces each one everywhere
 * before it moves to the next. Cloud_MaskUrlSecrets applies the secret masking of url_secrets and
 * copies the result into the caller's buffer, cut to fit.
 */
#include "corvane/core/url_text.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "corvane/core/cloud_log.h"
#include "corvane/core/url_secrets.h"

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
    // strnlen reads at most maxLength + 1 characters. A text of exactly maxLength characters
    // passes, and only a longer one is refused, without reading past that bound.
    size_t length = strnlen(text, static_cast<size_t>(maxLength) + 1);
    if (length > maxLength) {
        Cloud_Log(instance, CLOUD_LOG_ERROR, "%s()-->Error! URL size error,size = %d\n", "Cloud_TranslateUrl",
                  static_cast<int>(length));
        return 1;
    }
    for (const Escape& e : kEscapes) {
        const char pattern[4] = {'%', e.code[0], e.code[1], '\0'};
        // strstr searches again from the start after each replacement. Example: for "a%20b"
        // (length 5) the move shifts "b" and the zero left by two, leaving "a b" of length 3.
        while (char* at = std::strstr(text, pattern)) {
            *at = e.character;
            // The tail, zero included, moves left by two characters.
            std::memmove(at + 1, at + 3, length - static_cast<size_t>(at + 3 - text) + 1);
            length -= 2;
        }
    }
    return 0;
}

void Cloud_MaskUrlSecrets(const char* url, char* out, uint32_t size) {
    if (!out || size == 0)
        return;
    const std::string shown = Cloud_MaskedUrl(url ? url : "");
    // Cut to size - 1 characters so the terminating zero always fits.
    const size_t n = std::min<size_t>(shown.size(), size - 1);
    std::memcpy(out, shown.data(), n);
    out[n] = '\0';
}
