#pragma once
// The monitor protocol: packets with a 42-byte header (all integers little-endian,
// packed), magic 0xEB90, version 0x34, carried on the session's length framing.
#include "session/packets.h"
#include "qvclient_windows.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace qvclient::protocol {

constexpr uint32_t kMagic = 0xEB90;
constexpr uint8_t kVersion = 0x34;
constexpr std::size_t kHeaderSize = 42;
constexpr std::size_t kCredentialsSize = 256;

// Offsets on the wire (packet byte 0 is the first byte of the length word).
constexpr std::size_t kOffLength = 0, kOffMagic = 4, kOffVersion = 8, kOffType = 9, kOffCode = 13, kOffSequence = 34,
                      kOffBodyLength = 38, kOffBody = 42;

enum PacketType : int32_t { kTypeCommand = 0, kTypeReturnStatus = 1, kTypeMessage = 2 };

struct Credentials {
    std::string user;
    std::string password;
};

// A built command and the sequence number it carries.
struct Command {
    std::shared_ptr<SendPacket> packet;
    int32_t sequence = 0;
    int32_t code = 0;
};

Command buildLogin(int32_t sequence, const Credentials& credentials, const std::string& userid);
Command buildStartGame(int32_t sequence, const Credentials& credentials, const std::string& gamePath,
                       const std::string& extra);
Command buildStopGame(int32_t sequence, const Credentials& credentials, const std::string& gamePath);
Command buildMatchPin(int32_t sequence, const Credentials& credentials, const std::string& pin);
Command buildHeartbeat(int32_t sequence);
Command buildReportState(int32_t sequence, const Credentials& credentials, int32_t state);
Command buildReset(int32_t sequence, const Credentials& credentials);
Command buildCleanDesktop(int32_t sequence, const Credentials& credentials);

// What the client reads of a received packet (the bytes after the length word).
struct Incoming {
    int32_t type = 0;
    int32_t code = 0;
    int32_t sequence = 0;
    int32_t status = 0; // replies only
};

// Empty when the bytes are shorter than the header, or when a reply has no room for
// its status: such a packet is refused. The header's body length is not examined.
std::optional<Incoming> parseIncoming(const uint8_t* data, uint32_t length);

// Names used in log lines.
const char* commandName(int32_t code);
const char* messageName(int32_t code);

} // namespace qvclient::protocol
