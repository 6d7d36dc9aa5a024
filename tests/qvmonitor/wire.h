#pragma once
// The tests' own reading of the monitor protocol's bytes, written from the wire
// layout independently of the library's encoder.
#include <cstdint>
#include <string>
#include <vector>

namespace wire {

using Bytes = std::vector<uint8_t>;

inline uint32_t le32(const Bytes& b, size_t off) {
    return uint32_t(b.at(off)) | uint32_t(b.at(off + 1)) << 8 | uint32_t(b.at(off + 2)) << 16 |
           uint32_t(b.at(off + 3)) << 24;
}

inline void put32(Bytes& b, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        b.push_back(uint8_t(v >> (8 * i)));
}

// A fixed-size text field: the text's bytes, zeros up to the size, cut at the size.
inline Bytes text(const std::string& s, size_t size) {
    Bytes b(size, 0);
    for (size_t i = 0; i < size && i < s.size(); ++i)
        b[i] = uint8_t(s[i]);
    return b;
}

inline Bytes operator+(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

inline Bytes int32Field(int32_t v) {
    Bytes b;
    put32(b, uint32_t(v));
    return b;
}

inline Bytes credentials(const std::string& user = "quelb", const std::string& password = "quelb@730165") {
    return text(user, 128) + text(password, 128);
}

// A whole packet as it travels: length word, 42-byte header (17 zero reserved bytes), body.
inline Bytes packet(int32_t type, int32_t code, int32_t sequence, const Bytes& body) {
    Bytes p;
    put32(p, uint32_t(38 + body.size()));
    put32(p, 0xEB90);
    p.push_back(0x34);
    put32(p, uint32_t(type));
    put32(p, uint32_t(code));
    p.insert(p.end(), 17, 0);
    put32(p, uint32_t(sequence));
    put32(p, uint32_t(body.size()));
    return p + body;
}

inline Bytes command(int32_t code, int32_t sequence, const Bytes& body) { return packet(0, code, sequence, body); }

inline Bytes fromHex(const std::string& h) {
    Bytes b;
    for (size_t i = 0; i + 1 < h.size(); i += 2)
        b.push_back(uint8_t(std::stoul(h.substr(i, 2), nullptr, 16)));
    return b;
}

inline std::string toHex(const Bytes& b) {
    static const char* d = "0123456789abcdef";
    std::string s;
    for (uint8_t c : b) {
        s += d[c >> 4];
        s += d[c & 15];
    }
    return s;
}

// Field readers of a whole packet (offsets counted from the length word).
inline int32_t typeOf(const Bytes& p) { return int32_t(le32(p, 9)); }
inline int32_t codeOf(const Bytes& p) { return int32_t(le32(p, 13)); }
inline int32_t sequenceOf(const Bytes& p) { return int32_t(le32(p, 34)); }

} // namespace wire
