#pragma once
// What the fake cloud is told to do, read from its command line (see main.cpp).
#include "cloud_codec.h"
#include "stream_scenario.h"

#include <chrono>
#include <map>
#include <string>
#include <vector>

namespace fakecloud {

// How a server treats one kind of request.
enum class Reply {
    Answer,        // a well-formed answer
    Silent,        // nothing at all
    Drop,          // close the connection
    Reset,         // close it with a reset
    WrongProtocol, // the answer with another protocol byte
    WrongVersion,  // the answer with another version
    NoResponseTag, // the answer whose body starts with tag 1 instead of tag 2
    Split,         // the answer in two writes, 100 ms apart
    OtherPort,     // (network test only) the answer sent from another UDP port
    NoKeyBlock,    // (encrypted mode) a plain answer with a CRC MAC instead of a wrapped key
    WrongKeyId,    // (encrypted mode) the wrapped key under another terminal key id
    Cut,           // the first half of the answer, then an orderly close
    Oversize,      // a header declaring 16 MiB, a little of it, and the connection kept
    LengthLie,     // a whole frame whose response field declares more than the body holds
};

struct ReturnSpec {
    uint32_t code = 0;
    uint32_t style = 0;
};

// One network-test server: where the access server's lists point for a quick round
// trip, and the bandwidth test it offers afterwards.
struct NetTestSpec {
    uint8_t bwMode = 1;
    uint8_t qtMode = 1;
    Reply qrtt = Reply::Answer;
    uint32_t applyCode = 0;
    bool pass = true;
    unsigned reports = 1; // report answers up to and including the finished one
    bool finishes = true; // false: the finished mark never comes
};

struct EdgeSpec {
    std::string area = "area";
    std::string name;
    bool dead = false; // points at a port where nothing listens
    NetTestSpec test;  // used only when its bwMode or qtMode is non-zero
};

struct Push {
    long afterHeartbeats = 0; // 0: right after the start-app answer
    std::string kind;         // kick, change, cmd, drop
};

struct Scenario {
    uint16_t port = 0;

    // access server
    std::string password; // non-empty: the challenge and a MacPassword are required
    bool encrypt = false; // enciphered requests and replies with wrapped session keys
    Bytes challengeCode;
    Bytes cert;
    Bytes rootKey; // sent only when non-empty
    Bytes sessionId;
    uint32_t checkFailCode = 0x33170001;
    std::map<std::string, ReturnSpec> returns; // challenge cert access login startapp
    std::map<std::string, Reply> replies;      // the same names and heartbeat
    std::map<std::string, uint32_t> delaysMs;  // the same names
    std::vector<NetTestSpec> testServers;
    std::vector<EdgeSpec> edges;
    uint8_t edgeMode = 0;
    uint16_t initBandwidth = 0;
    uint16_t bandwidth = 0;

    // network test
    uint32_t reportIntervalMs = 100;
    uint32_t testSeconds = 1;
    uint32_t extraTcp = 0;

    // edge gateway
    uint8_t loginType = 1;
    uint32_t appId = 1;
    uint32_t portalId = 0;
    uint32_t interval = 10;
    long heartbeatReplies = -1;
    uint8_t userStatus = 3;
    Bytes resources; // start-app descriptors after the user status
    std::vector<Push> pushes;
    // When set, the pushes wait for this file: each goes at the first heartbeat from its
    // own on at which the file exists, once a connection.
    std::string pushAfterFile;
    ReturnSpec kick;
    std::string kickUrl;
    ReturnSpec change;
    // The descriptors of each resource change in turn; the last one is sent again for
    // changes beyond them.
    std::vector<Bytes> changes;
    Bytes terminalCmd;

    // A/V stream server
    StreamSpec stream;

    Reply reply(const std::string& message) const;
    ReturnSpec returned(const std::string& message) const;
    std::chrono::milliseconds delay(const std::string& message) const;
};

// Reads the options; on a mistake prints it on standard error and returns false.
bool parseScenario(int argc, char** argv, Scenario& out);

} // namespace fakecloud
