/*
 * Builds the monitor's command packets and reads the header of received ones. Every builder starts
 * from begin, which allocates a zeroed buffer of header plus body and writes the header.
 * beginWithCredentials then fills the first 256 body bytes with user and password, 128 bytes each.
 * Each builder puts its own fields at fixed offsets after those 256 bytes. parseIncoming works on
 * bytes that begin after the length word, so every offset it reads is shifted down by four.
 */
#include "qvclient/protocol.h"

#include <algorithm>
#include <cstring>

namespace qvclient::protocol {
namespace {

// Little-endian: for 0x12345678 the bytes written are 78 56 34 12, and getU32 reverses this.
void putU32(uint8_t* p, uint32_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
    p[2] = uint8_t(v >> 16);
    p[3] = uint8_t(v >> 24);
}

uint32_t getU32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// Like strncpy: the text, zero bytes up to the field's size; a text as long as the
// field fills it without a terminating zero.
void putText(uint8_t* field, std::size_t size, const std::string& text) {
    // The copy is cut at the field size: a 130-character user in a 128-byte field keeps its first
    // 128 characters, with no terminator. Shorter texts rely on the buffer already being zero.
    std::memcpy(field, text.data(), std::min(size, text.size()));
}

// A zeroed packet with its header written; the reserved bytes stay zero.
Command begin(int32_t code, int32_t sequence, uint32_t bodyLength) {
    // The length word excludes its own four bytes. For example, a heartbeat with a body of 0 is 42
    // bytes long and carries length 38.
    const uint32_t total = uint32_t(kHeaderSize) + bodyLength;
    auto packet = std::make_shared<SendPacket>();
    // The trailing () value-initialises the array to zero, which the padding of text fields and
    // the reserved header bytes rely on.
    packet->data = std::shared_ptr<uint8_t>(new uint8_t[total](), ArrayDeleter());
    packet->size = total;
    uint8_t* p = packet->data.get();
    putU32(p + kOffLength, total - 4);
    putU32(p + kOffMagic, kMagic);
    p[kOffVersion] = kVersion;
    putU32(p + kOffType, uint32_t(kTypeCommand));
    putU32(p + kOffCode, uint32_t(code));
    putU32(p + kOffSequence, uint32_t(sequence));
    putU32(p + kOffBodyLength, bodyLength);
    return {std::move(packet), sequence, code};
}

Command beginWithCredentials(int32_t code, int32_t sequence, uint32_t bodyLength, const Credentials& c) {
    Command cmd = begin(code, sequence, bodyLength);
    uint8_t* body = cmd.packet->data.get() + kOffBody;
    putText(body, 128, c.user);
    putText(body + 128, 128, c.password);
    return cmd;
}

uint8_t* bodyAt(Command& cmd, std::size_t offset) { return cmd.packet->data.get() + kOffBody + offset; }

} // namespace

Command buildLogin(int32_t sequence, const Credentials& credentials, const std::string& userid) {
    // Body of 384 bytes: 256 of credentials, then the userid in 128.
    Command cmd = beginWithCredentials(VQVCP_CMD_LOGIN, sequence, 384, credentials);
    putText(bodyAt(cmd, 256), 128, userid);
    return cmd;
}

Command buildStartGame(int32_t sequence, const Credentials& credentials, const std::string& gamePath,
                       const std::string& extra) {
    // Body of 448 bytes: 256 of credentials, 128 for the game path at 256, then 64 for extra at
    // 384.
    Command cmd = beginWithCredentials(VQVCP_CMD_START_GAME, sequence, 448, credentials);
    putText(bodyAt(cmd, 256), 128, gamePath);
    putText(bodyAt(cmd, 384), 64, extra);
    return cmd;
}

Command buildStopGame(int32_t sequence, const Credentials& credentials, const std::string& gamePath) {
    Command cmd = beginWithCredentials(VQVCP_CMD_STOP_GAME, sequence, 384, credentials);
    putText(bodyAt(cmd, 256), 128, gamePath);
    return cmd;
}

Command buildMatchPin(int32_t sequence, const Credentials& credentials, const std::string& pin) {
    // Body of 272 bytes: 256 of credentials, then the PIN in 16 bytes.
    Command cmd = beginWithCredentials(VQVCP_CMD_MATCH_PIN, sequence, 272, credentials);
    putText(bodyAt(cmd, 256), 16, pin);
    return cmd;
}

Command buildHeartbeat(int32_t sequence) { return begin(VQVCP_CMD_HEARTBEAT, sequence, 0); }

Command buildReportState(int32_t sequence, const Credentials& credentials, int32_t state) {
    Command cmd = beginWithCredentials(VQVCP_CMD_REPORT_STATE, sequence, 260, credentials);
    // Body of 260 bytes: the state follows the credentials as one little-endian 32-bit word.
    putU32(bodyAt(cmd, 256), uint32_t(state));
    return cmd;
}

Command buildReset(int32_t sequence, const Credentials& credentials) {
    // Reset and clean-desktop carry only the credentials, so the body is exactly 256 bytes.
    return beginWithCredentials(VQVCP_CMD_RESET, sequence, 256, credentials);
}

Command buildCleanDesktop(int32_t sequence, const Credentials& credentials) {
    return beginWithCredentials(VQVCP_CMD_CLEAN_DESKTOP, sequence, 256, credentials);
}

std::optional<Incoming> parseIncoming(const uint8_t* data, uint32_t length) {
    // Received bytes start after the length word, so packet offset N is N - 4 here.
    constexpr uint32_t kHeaderAfterLength = kHeaderSize - 4;
    // At least 38 bytes are needed to reach the end of the body-length word; any shorter buffer is
    // refused.
    if (!data || length < kHeaderAfterLength)
        return std::nullopt;
    // The service's body_length is not examined (some replies carry 0 there): what
    // counts is what was received, the header and, for a reply, its status.
    Incoming in;
    in.type = int32_t(getU32(data + kOffType - 4));
    in.code = int32_t(getU32(data + kOffCode - 4));
    in.sequence = int32_t(getU32(data + kOffSequence - 4));
    if (in.type == kTypeReturnStatus) {
        // A reply needs four bytes past the 38-byte header for its status. A length of 42 reads
        // the status at data+38, while a length of 40 is refused.
        if (length - kHeaderAfterLength < 4)
            return std::nullopt;
        in.status = int32_t(getU32(data + kOffBody - 4));
    }
    return in;
}

const char* commandName(int32_t code) {
    switch (code) {
    case VQVCP_CMD_LOGIN: return "VQVCP_CMD_LOGIN";
    case VQVCP_CMD_LOGOUT: return "VQVCP_CMD_LOGOUT";
    case VQVCP_CMD_START_GAME: return "VQVCP_CMD_START_GAME";
    case VQVCP_CMD_STOP_GAME: return "VQVCP_CMD_STOP_GAME";
    case VQVCP_CMD_MATCH_PIN: return "VQVCP_CMD_MATCH_PIN";
    case VQVCP_CMD_HEARTBEAT: return "VQVCP_CMD_HEARTBEAT";
    case VQVCP_CMD_REPORT_STATE: return "VQVCP_CMD_REPORT_STATE";
    case VQVCP_CMD_RESET: return "VQVCP_CMD_RESET";
    case VQVCP_CMD_CLEAN_DESKTOP: return "VQVCP_CMD_CLEAN_DESKTOP";
    // Unknown codes get fixed text, so a log line never receives a null pointer.
    default: return "Unknow Command";
    }
}

const char* messageName(int32_t code) {
    switch (code) {
    case VQVCP_MSG_READY_RENDER: return "VQVCP_MSG_READY_RENDER";
    case VQVCP_MSG_END_STREAM: return "VQVCP_MSG_END_STREAM";
    case VQVCP_MSG_CONNECT_TIMEOUT: return "VQVCP_MSG_CONNECT_TIMEOUT";
    case VQVCP_MSG_NETWORK_DISCONNECTION: return "VQVCP_MSG_NETWORK_DISCONNECTION";
    case VQVCP_MSG_FINISH_MATCH_PIN: return "VQVCP_MSG_FINISH_MATCH_PIN";
    default: return "Unknow Message";
    }
}

} // namespace qvclient::protocol
