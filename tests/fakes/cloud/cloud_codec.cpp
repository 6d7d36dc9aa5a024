/*
 * Reads and writes the service's frames. cutFrame finds frame boundaries in a byte stream, and
 * splitFrame and parseDescriptors break a whole frame into header fields and descriptors;
 * readRequest stacks those checks for one client request. Writer, makeFrame and responseBody build
 * answers field by field, big-endian. The CRC-32, the password MAC and the hex helpers the fake
 * needs sit alongside.
 */
#include "cloud_codec.h"

#include <tomcrypt.h>

#include <cstdio>
#include <stdexcept>

namespace fakecloud {

uint16_t be16(const uint8_t* p) { return uint16_t(p[0] << 8 | p[1]); }

uint32_t be32(const uint8_t* p) {
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
}

// PktLen (bytes 3..6) counts everything after the 7 bytes of protocol, version and PktLen itself,
// so the whole frame is PktLen + 7; for example, PktLen 20 gives 27 bytes.
std::optional<size_t> frameLength(const uint8_t* data, size_t size) {
    if (size < kHeaderSize)
        return std::nullopt;
    return size_t(be32(data + 3)) + 7;
}

FrameCut cutFrame(const uint8_t* data, size_t size) {
    auto length = frameLength(data, size);
    if (!length)
        return {Cut::More, 0};
    // A length below the header size or above kLargestFrame marks the stream as out of step, and
    // the caller stops cutting.
    if (*length < kHeaderSize || *length > kLargestFrame)
        return {Cut::Bad, *length};
    return {*length <= size ? Cut::Whole : Cut::More, *length};
}

bool splitFrame(const Bytes& whole, Frame& out) {
    if (whole.size() < kHeaderSize)
        return false;
    uint32_t pktLen = be32(&whole[3]);
    uint32_t cipherLen = be32(&whole[7]);
    // PktLen must match the size exactly and cover at least the 4-byte CipherLen field, and the
    // cipher part may take at most PktLen - 4, the rest being body; pktLen < 4 is tested first, so
    // the subtraction cannot wrap.
    if (size_t(pktLen) + 7 != whole.size() || pktLen < 4 || cipherLen > pktLen - 4)
        return false;
    out.protocol = whole[0];
    out.version = be16(&whole[1]);
    out.cipher.assign(whole.begin() + kHeaderSize, whole.begin() + kHeaderSize + cipherLen);
    out.body.assign(whole.begin() + kHeaderSize + cipherLen, whole.end());
    return true;
}

bool parseDescriptors(const Bytes& data, std::vector<Descriptor>& out) {
    size_t at = 0;
    while (at < data.size()) {
        // Each descriptor needs a 1-byte tag and a 2-byte length. A value that runs past the end
        // fails the whole parse, and out keeps the descriptors already read.
        if (data.size() - at < 3)
            return false;
        size_t len = be16(&data[at + 1]);
        // Written as remaining space minus 3, so that at + 3 + len is never computed before it is
        // known to fit.
        if (data.size() - at - 3 < len)
            return false;
        out.push_back({data[at], Bytes(data.begin() + at + 3, data.begin() + at + 3 + len)});
        at += 3 + len;
    }
    return true;
}

// The returned pointer is the first match and points into list, so it stays valid only while list
// is unchanged.
const Descriptor* findTag(const std::vector<Descriptor>& list, uint8_t tag) {
    for (const auto& d : list)
        if (d.tag == tag)
            return &d;
    return nullptr;
}

std::optional<Request> readRequest(const Bytes& whole, uint8_t protocol) {
    Request r;
    // A frame of another protocol or version is rejected, and so is a body whose first descriptor
    // is not tag 1 with a 2-byte MsgID.
    if (!splitFrame(whole, r.frame) || r.frame.protocol != protocol || r.frame.version != kVersion)
        return std::nullopt;
    if (!parseDescriptors(r.frame.body, r.body) || r.body.empty() || r.body[0].tag != 1 || r.body[0].value.size() != 2)
        return std::nullopt;
    r.msgId = be16(r.body[0].value.data());
    return r;
}

Bytes makeFrame(uint8_t protocol, const Bytes& cipher, const Bytes& body, uint16_t version) {
    Writer w;
    // PktLen is cipher + body + 4 (the CipherLen field), which is exactly what splitFrame checks.
    w.u8(protocol).u16(version).u32(uint32_t(cipher.size() + body.size() + 4)).u32(uint32_t(cipher.size()));
    w.bytes(cipher).bytes(body);
    return w.out();
}

Writer& Writer::u8(uint8_t v) {
    out_.push_back(v);
    return *this;
}
Writer& Writer::u16(uint16_t v) { return u8(uint8_t(v >> 8)).u8(uint8_t(v)); }
Writer& Writer::u32(uint32_t v) { return u16(uint16_t(v >> 16)).u16(uint16_t(v)); }
Writer& Writer::bytes(const Bytes& v) {
    out_.insert(out_.end(), v.begin(), v.end());
    return *this;
}
Writer& Writer::text(const std::string& v) {
    out_.insert(out_.end(), v.begin(), v.end());
    return *this;
}
Writer& Writer::desc(uint8_t tag, const Bytes& value) {
    // A value must fit the 16-bit length field; a longer one throws rather than being cut short.
    if (value.size() > 0xFFFF)
        throw std::length_error("descriptor too long");
    return u8(tag).u16(uint16_t(value.size())).bytes(value);
}

Writer responseBody(uint16_t msgId, uint32_t returnCode, uint32_t promptStyle) {
    Writer w;
    // The tag-2 value is 10 bytes: MsgID (2), ReturnCode (4), PromptStyle (4). The Writer is
    // returned so callers can append more descriptors.
    w.desc(2, Writer().u16(msgId).u32(returnCode).u32(promptStyle).out());
    return w;
}

// Works bit by bit, most significant first: each byte is XORed into the top 8 bits, then shifted
// out eight times, with the polynomial folded in whenever the top bit was set.
uint32_t crc32Mpeg2(const uint8_t* data, size_t size) {
    uint32_t crc = 0xFFFFFFFFu;
    for (size_t i = 0; i < size; ++i) {
        crc ^= uint32_t(data[i]) << 24;
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 0x80000000u) ? (crc << 1) ^ 0x04C11DB7u : crc << 1;
    }
    return crc;
}

Bytes macPassword(const std::string& password, const Bytes& body) {
    // Registration runs once, on the first call, and a failure is remembered and thrown on every
    // later call.
    static const bool registered = register_hash(&sha1_desc) != -1 && register_hash(&sha224_desc) != -1;
    if (!registered)
        throw std::runtime_error("hash registration failed");
    unsigned char key[20];
    unsigned long keyLen = sizeof key;
    // The HMAC key is the 20-byte SHA-1 of the password's characters, with no terminating zero.
    if (hash_memory(find_hash("sha1"), reinterpret_cast<const unsigned char*>(password.data()), password.size(), key,
                    &keyLen) != CRYPT_OK)
        throw std::runtime_error("sha1 failed");
    Bytes mac(28);
    unsigned long macLen = mac.size();
    // LibTomCrypt refuses a null input pointer even for an empty message.
    static const unsigned char empty = 0;
    if (hmac_memory(find_hash("sha224"), key, keyLen, body.empty() ? &empty : body.data(), body.size(), mac.data(),
                    &macLen) != CRYPT_OK)
        throw std::runtime_error("hmac failed");
    // macLen is what hmac_memory wrote, which is 28 bytes for SHA-224.
    mac.resize(macLen);
    return mac;
}

std::string hex(const uint8_t* data, size_t size) {
    static const char digits[] = "0123456789abcdef";
    std::string s;
    s.reserve(size * 2);
    for (size_t i = 0; i < size; ++i) {
        s.push_back(digits[data[i] >> 4]);
        s.push_back(digits[data[i] & 15]);
    }
    return s;
}

std::optional<Bytes> fromHex(const std::string& text) {
    // Accepts hex digits in either case and gives -1 for any other character.
    auto nibble = [](char c) -> int {
        if (c >= '0' && c <= '9')
            return c - '0';
        if (c >= 'a' && c <= 'f')
            return c - 'a' + 10;
        if (c >= 'A' && c <= 'F')
            return c - 'A' + 10;
        return -1;
    };
    // An odd length or any non-hex character gives nothing at all, never a partial result.
    if (text.size() % 2)
        return std::nullopt;
    Bytes out;
    for (size_t i = 0; i < text.size(); i += 2) {
        int hi = nibble(text[i]), lo = nibble(text[i + 1]);
        if (hi < 0 || lo < 0)
            return std::nullopt;
        out.push_back(uint8_t(hi << 4 | lo));
    }
    return out;
}

} // namespace fakecloud
