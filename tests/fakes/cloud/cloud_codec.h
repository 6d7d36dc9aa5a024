#pragma once
// The fake cloud's own reading and writing of the service's frames: an 11-byte header
// (protocol, version 0x1301, PktLen, CipherLen, all big-endian), a cipher part and a
// body, both made of tag / 16-bit length / value descriptors.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace fakecloud {

using Bytes = std::vector<uint8_t>;

constexpr uint8_t kAccessProtocol = 0x33;
constexpr uint8_t kEdgeProtocol = 0x34;
constexpr uint8_t kNetTestProtocol = 0x39;
constexpr uint16_t kVersion = 0x1301;
constexpr size_t kHeaderSize = 11;

struct Descriptor {
    uint8_t tag = 0;
    Bytes value;
};

struct Frame {
    uint8_t protocol = 0;
    uint16_t version = 0;
    Bytes cipher;
    Bytes body;
};

// Whole length of the frame that starts at data, once its header is there; nothing while
// fewer than 11 bytes are held.
std::optional<size_t> frameLength(const uint8_t* data, size_t size);

// A frame longer than this is not one the client would send; the stream is out of step.
constexpr size_t kLargestFrame = 1 << 20;

// How a stand-in cuts a byte stream: the frame at the front is whole (with its length),
// still arriving, or states a length no frame can have (shorter than its header or
// longer than kLargestFrame), after which the stream cannot be followed any more.
enum class Cut { More, Whole, Bad };
struct FrameCut {
    Cut state = Cut::More;
    size_t length = 0;
};
FrameCut cutFrame(const uint8_t* data, size_t size);

// Splits a whole frame; false when the header's lengths disagree with each other or
// with the size.
bool splitFrame(const Bytes& whole, Frame& out);

// Walks tag-length-value descriptors; false when one runs past the end.
bool parseDescriptors(const Bytes& data, std::vector<Descriptor>& out);
const Descriptor* findTag(const std::vector<Descriptor>& list, uint8_t tag);

// A client request: a frame of the expected protocol and version whose body is whole
// descriptors, the first of them tag 1 {MsgID}.
struct Request {
    Frame frame;
    std::vector<Descriptor> body;
    uint16_t msgId = 0;
};
std::optional<Request> readRequest(const Bytes& whole, uint8_t protocol);

Bytes makeFrame(uint8_t protocol, const Bytes& cipher, const Bytes& body, uint16_t version = kVersion);

// Big-endian field writer.
class Writer {
public:
    Writer& u8(uint8_t v);
    Writer& u16(uint16_t v);
    Writer& u32(uint32_t v);
    Writer& bytes(const Bytes& v);
    Writer& text(const std::string& v);
    // Appends one descriptor whose value is the given writer's output.
    Writer& desc(uint8_t tag, const Bytes& value);
    const Bytes& out() const { return out_; }

private:
    Bytes out_;
};

uint16_t be16(const uint8_t* p);
uint32_t be32(const uint8_t* p);

// Body of a response or indication: tag 2 {MsgID, ReturnCode, PromptStyle} first.
Writer responseBody(uint16_t msgId, uint32_t returnCode, uint32_t promptStyle);

// CRC-32 with polynomial 0x04C11DB7, initial value all ones, no reflection, no final XOR.
uint32_t crc32Mpeg2(const uint8_t* data, size_t size);

// HMAC-SHA224 of the body keyed with the SHA-1 digest of the password (28 bytes).
Bytes macPassword(const std::string& password, const Bytes& body);

std::string hex(const uint8_t* data, size_t size);
inline std::string hex(const Bytes& b) { return hex(b.data(), b.size()); }
std::optional<Bytes> fromHex(const std::string& text);

} // namespace fakecloud
