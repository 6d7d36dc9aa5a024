// The cursor channel's messages: frames of protocol 0x37 from the server (apply
// answers, status indications, picture data) and the client's apply, cache list and
// repeat request.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "corvane/core/frame_codec.h"

struct CloudInstance;

namespace cursorchan {

constexpr uint16_t kMsgApply = 0xB1;
constexpr uint16_t kMsgCacheList = 0xB4;
constexpr uint16_t kMsgRepeat = 0xB5;
constexpr uint16_t kMsgApplyAnswer = 0x80B1;
constexpr uint16_t kMsgStatus = 0x80B2;
constexpr uint16_t kMsgPicture = 0x80B3;

constexpr uint8_t kTagCursorId = 0xB1;
constexpr uint8_t kTagMissing = 0xB2;
constexpr uint8_t kTagPosition = 0xB3;
constexpr uint8_t kTagPicture = 0xB4;

constexpr uint32_t kReceiveArea = 16896;
constexpr uint32_t kAssemblyBuffer = 20480;
constexpr uint16_t kPositionMax = 4096;

enum class FrameCheck { Complete, Incomplete, Invalid };

// The frame at the start of data: Complete (with its length), Incomplete while more
// bytes may complete it, Invalid for another protocol or version, a cipher part past
// PktLen, or a frame longer than the receive area can ever hold.
FrameCheck checkFrame(const uint8_t* data, size_t available, size_t* frameLength);

struct PicturePacket {
    uint16_t pictureId;
    uint16_t pictureSize;
    uint16_t packetSize;
    uint8_t number;
    uint8_t last;
    const uint8_t* data;
    uint16_t dataLength;
};

// One server message, read from a complete frame.
struct ServerMessage {
    uint16_t msgId = 0;
    uint32_t returnCode = 0;
    bool hasCursor = false;
    uint16_t cursorId = 0;
    // Every position in order, as received (not yet limited to 4096).
    std::vector<std::pair<uint16_t, uint16_t>> positions;
    std::vector<PicturePacket> pictures; // pointing into the frame
    bool pictureError = false;           // another tag among the picture descriptors
};

// False when the frame has no whole response descriptor. Cursor and position
// descriptors are read from every message; picture descriptors too, so a status
// frame carrying pictures is handled as picture data the way the sender meant it.
bool readServerMessage(CloudInstance* instance, const uint8_t* frame, size_t length, ServerMessage* out);

// Client frames; 0 when the buffer is too small, else the frame length.
struct ClientKeys {
    uint8_t sessionId[8];
    uint8_t macSessionKey[4];
};
uint32_t makeApply(CloudInstance* instance, const ClientKeys& keys, uint8_t* out, uint32_t capacity);
uint32_t makeCacheList(CloudInstance* instance, const ClientKeys& keys, const std::vector<int16_t>& ids, uint8_t* out,
                       uint32_t capacity);
// Without missing numbers (every expected packet missing) the request carries the id alone.
uint32_t makeRepeat(CloudInstance* instance, const ClientKeys& keys, uint16_t pictureId,
                    const std::vector<uint8_t>& missing, uint8_t* out, uint32_t capacity);

// Reassembly of one picture from its numbered packets.
class PictureAssembly {
public:
    enum class Result { Stored, Duplicate, Refused };
    Result add(const PicturePacket& packet, int64_t nowMs);
    bool started() const { return id_ != 0 || size_ != 0; }
    bool complete() const;
    // Numbers below the expected count not yet received; empty when all are missing
    // or all arrived (see allMissing()).
    std::vector<uint8_t> missing() const;
    bool allMissing() const;
    void clear();

    uint16_t id() const { return id_; }
    uint16_t size() const { return size_; }
    uint8_t expected() const { return expected_; }
    const uint8_t* data() const { return buffer_.data(); }
    int64_t startTime() const { return start_; }
    int64_t lastRepeat() const { return lastRepeat_; }
    void setLastRepeat(int64_t t) { lastRepeat_ = t; }

private:
    uint16_t id_ = 0;
    uint16_t size_ = 0;
    uint16_t packetSize_ = 0;
    uint8_t expected_ = 0;
    int64_t start_ = 0;
    int64_t lastRepeat_ = 0;
    std::vector<uint8_t> buffer_ = std::vector<uint8_t>(kAssemblyBuffer, 0);
    uint8_t received_[255] = {};
};

} // namespace cursorchan
