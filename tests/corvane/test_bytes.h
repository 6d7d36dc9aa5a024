// Small helpers for writing frames in tests as hex text.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace corvanetest {

// "33 13 01" -> {0x33, 0x13, 0x01}; blanks are ignored.
inline std::vector<uint8_t> bytes(const std::string& hex) {
    // high holds a first digit waiting for its partner, or -1. Any character that is not a hex
    // digit is skipped, even between a byte's two digits, and an odd digit left at the end is
    // dropped: "3 3 1" gives {0x33}.
    std::vector<uint8_t> out;
    int high = -1;
    for (char c : hex) {
        int v;
        if (c >= '0' && c <= '9')
            v = c - '0';
        else if (c >= 'a' && c <= 'f')
            v = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F')
            v = c - 'A' + 10;
        else
            continue;
        if (high < 0) {
            high = v;
        } else {
            out.push_back(static_cast<uint8_t>(high << 4 | v));
            high = -1;
        }
    }
    return out;
}

// Upper-case digits with one blank between bytes and none at either end: {0x0A, 0xFF} gives "0A
// FF".
inline std::string hex(const uint8_t* data, size_t n) {
    static const char digits[] = "0123456789ABCDEF";
    std::string s;
    for (size_t i = 0; i < n; ++i) {
        if (i)
            s += ' ';
        s += digits[data[i] >> 4];
        s += digits[data[i] & 15];
    }
    return s;
}

inline std::string hex(const std::vector<uint8_t>& v) { return hex(v.data(), v.size()); }

// Two lower-case digits a byte, no blanks: how the stand-ins print bytes.
inline std::string lowerHex(const uint8_t* data, size_t n) {
    static const char digits[] = "0123456789abcdef";
    std::string s;
    for (size_t i = 0; i < n; ++i) {
        s += digits[data[i] >> 4];
        s += digits[data[i] & 15];
    }
    return s;
}
inline std::string lowerHex(const std::vector<uint8_t>& v) { return lowerHex(v.data(), v.size()); }
// Takes each char of the text as its byte value.
inline std::string lowerHex(const std::string& text) {
    return lowerHex(reinterpret_cast<const uint8_t*>(text.data()), text.size());
}

} // namespace corvanetest
