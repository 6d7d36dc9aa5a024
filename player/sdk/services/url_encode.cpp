/*
 * Percent-encodes a byte string one byte at a time, escaping only the bytes that needsEscape
 * lists.
 */
#include "url_encode.h"

#include <cstdio>

namespace nimbo::sdk {

namespace {
bool needsEscape(unsigned char c) {
    switch (c) {
    case ' ':
    case '"':
    case '#':
    case '%':
    case '&':
    case '(':
    case ')':
    case '+':
    case ',':
    case '/':
    case ':':
    case ';':
    case '<':
    case '=':
    case '>':
    case '?':
    case '@':
    case '\\':
    case '|': return true;
    default: return false;
    }
}
} // namespace

std::string UrlEncode(std::string_view text) {
    std::string out;
    // This is a lower bound only: each escaped byte adds two more characters.
    out.reserve(text.size());
    for (char ch : text) {
        unsigned char c = static_cast<unsigned char>(ch);
        if (!needsEscape(c)) {
            out += ch;
            continue;
        }
        char buf[4];
        // buf holds "%", two hex digits and the terminator. Because c is unsigned, '&' prints as
        // "%26" and never as a sign-extended value.
        std::snprintf(buf, sizeof buf, "%%%02x", c);
        out += buf;
    }
    return out;
}

} // namespace nimbo::sdk
