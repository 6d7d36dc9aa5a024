#pragma once
// What the stand-in stream server is told to do (options in main.cpp).
#include <cstdint>
#include <string>

namespace fakecloud {

struct StreamSpec {
    uint8_t protocol = 0;     // 0: the gateway hands out no A/V resources
    uint16_t agreementId = 0; // with protocol 2
    std::string file;         // the transport stream sent at its own pace
    uint32_t applyReturn = 0; // ReturnCode of the apply answer; non-zero refuses
    // Faults, each once, after the given number of stream frames (-1: never).
    long silenceAt = -1;
    uint32_t silenceMs = 0;
    long closeAt = -1;
    long gapAt = -1;
    uint32_t gapSize = 0;
    long oversizeAt = -1;
    long foreignAt = -1;
    // An empty datagram to the client over UDP, from the server's port or another one.
    long emptyAt = -1;
    bool emptyFromServer = true;
    // A timing frame after every N stream frames (0: none), alternately 0xAC and 0xB1.
    uint32_t timingEvery = 0;
    // On transport 2: grant translation requests (to the server itself), or stay silent.
    bool naptSilent = false;
    // The A/V port the gateway hands out on 127.0.0.1 in place of the server's own (0:
    // the server's): a relay of the test's that forwards to the server.
    uint16_t viaPort = 0;
};

// Takes one stream option (--av, --stream-file, --av-return, --av-silence N,MS,
// --av-close N, --av-gap N,K, --av-oversize N, --av-foreign N, --av-empty N,FROM, --av-timing N,
// --av-napt grant|silent, --av-via PORT); false
// when the option is not one of them. Throws std::invalid_argument on a bad value.
bool parseStreamOption(const std::string& option, const std::string& value, StreamSpec& out);

} // namespace fakecloud
