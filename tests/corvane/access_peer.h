// A minimal access server for the exchange tests: listens on 127.0.0.1, cuts the
// client's frames with a codec of its own (not the library's) and answers each with
// what the test's responder returns (nothing: stays silent).
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace accesspeer {

using Bytes = std::vector<uint8_t>;

struct Descriptor {
    uint8_t tag;
    Bytes value;
};

// One received frame, split by the peer's own reader.
struct Request {
    Bytes raw;
    uint8_t protocol = 0;
    uint16_t version = 0;
    Bytes cipher;
    Bytes body;
    std::vector<Descriptor> cipherFields;
    std::vector<Descriptor> bodyFields;
    uint16_t msgId = 0; // from the body's tag 1
    const Descriptor* body_(uint8_t tag) const;
    const Descriptor* cipher_(uint8_t tag) const;
};

// Descriptor list reader; false when a descriptor runs past the end.
bool parseDescriptors(const Bytes& data, std::vector<Descriptor>& out);

// Writers.
Bytes u16(uint16_t v);
Bytes u32(uint32_t v);
Bytes text(const std::string& s);
Bytes cat(std::initializer_list<Bytes> parts);
Bytes desc(uint8_t tag, const Bytes& value);
// A whole response frame of protocol 0x33: tag 2 {msgId, code, style} and the
// descriptors, with a CRC MAC and the MsgID in its cipher part.
Bytes response(uint16_t msgId, uint32_t code, uint32_t style, const Bytes& descriptors);

uint32_t crc32Mpeg2(const uint8_t* data, size_t length);

class AccessPeer {
public:
    using Responder = std::function<Bytes(const Request&)>;
    explicit AccessPeer(Responder responder);
    ~AccessPeer();
    AccessPeer(const AccessPeer&) = delete;
    AccessPeer& operator=(const AccessPeer&) = delete;

    uint16_t port() const { return port_; }
    std::vector<Request> requests();
    int accepted() const { return accepted_.load(); }
    // Connections the client has closed.
    int closed() const { return closed_.load(); }

private:
    void run();
    Responder responder_;
    int listenFd_ = -1;
    uint16_t port_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<int> accepted_{0};
    std::atomic<int> closed_{0};
    std::mutex mutex_;
    std::vector<Request> requests_;
    std::thread thread_;
};

} // namespace accesspeer
