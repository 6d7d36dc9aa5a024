/*
 * Routes one fuzz input to a message reader: the first byte, taken modulo kCorvaneMessageReaders,
 * picks an entry of kReaders, and the remaining bytes become the body. Each entry calls one parser
 * with zeroed output structs. It then checks that an accepted result agrees with itself and with
 * the input length. A parser that refuses the body counts as a pass, except for the access
 * replies, which must then also hold no lists. A false return marks a contradiction, and memory
 * errors are left to the sanitizers.
 */
#include "message_fuzz_body.h"

#include <cstring>
#include <vector>

#include "corvane/access/center_codec.h"
#include "corvane/core/field_codec.h"
#include "corvane/edge/edge_codec.h"
#include "corvane/edge/net_test_client.h"
#include "fuzz_instance.h"

namespace {

using Reader = bool (*)(CloudInstance*, const uint8_t*, uint32_t);

// The login record has no inner lengths: the sanitizers are the judge here.
bool edgeLogin(CloudInstance* instance, const uint8_t* body, uint32_t length) {
    CorvaneResponse lead{};
    EdgeLoginRecord out{};
    Edge_ParseLoginResponseMsg(instance, body, length, &lead, &out);
    return true;
}

// Shared check for the three edge readers that fill an EdgeResources and a descriptor count; a
// nonzero parse result is a refusal and passes. Worked bound: a 30-byte body holds at most 10
// descriptors, so a count of 11 fails.
template <int (*Parse)(CloudInstance*, const uint8_t*, uint32_t, CorvaneResponse*, EdgeResources*, uint32_t*)>
bool edgeResources(CloudInstance* instance, const uint8_t* body, uint32_t length) {
    CorvaneResponse lead{};
    EdgeResources out{};
    uint32_t count = 0;
    if (Parse(instance, body, length, &lead, &out, &count) != 0)
        return true;
    // Every descriptor takes at least its three header bytes.
    if (count > length / 3)
        return false;
    // A desktop id flagged as present must carry a NUL terminator somewhere inside its fixed
    // array.
    if (out.hasDesktopId && std::memchr(out.desktopId, '\0', sizeof out.desktopId) == nullptr)
        return false;
    // The reported extension length must fit the fixed sessionEx array it describes.
    return out.sessionExLen <= sizeof out.sessionEx;
}

bool edgeRelease(CloudInstance* instance, const uint8_t* body, uint32_t length) {
    CorvaneResponse lead{};
    // One byte more than the reader may use, which must stay untouched.
    std::vector<char> url(EDGE_REDIRECT_URL_SIZE + 2, '#');
    if (Edge_ParseSessionReleaseIndicateMsg(instance, body, length, &lead, url.data()) != 0)
        return true;
    // Passes only if a terminator lies within the first EDGE_REDIRECT_URL_SIZE + 1 bytes and the
    // final extra byte still holds the '#' fill.
    return url.back() == '#' && std::memchr(url.data(), '\0', EDGE_REDIRECT_URL_SIZE + 1) != nullptr;
}

bool edgeCommand(CloudInstance* instance, const uint8_t* body, uint32_t length) {
    CorvaneResponse lead{};
    std::vector<uint8_t> cmd(EDGE_TERMINAL_CMD_SIZE);
    uint32_t cmdLen = 0;
    if (Edge_ParseTermianlCMDIndicateMsg(instance, body, length, &lead, cmd.data(), &cmdLen) != 0)
        return true;
    // The reported command length must fit both the EDGE_TERMINAL_CMD_SIZE buffer and the body it
    // was read from.
    return cmdLen <= EDGE_TERMINAL_CMD_SIZE && cmdLen <= length;
}

template <int (*Parse)(CloudInstance*, const uint8_t*, uint32_t, CenterResponse*)>
bool centerReply(CloudInstance* instance, const uint8_t* body, uint32_t length) {
    // Static, so every run reuses one buffer of CLOUD_CERT_SIZE bytes, and its contents are not
    // cleared between runs; the parser is told its full size as certCapacity.
    static uint8_t cert[CLOUD_CERT_SIZE];
    CenterResponse out{};
    out.cert = cert;
    out.certCapacity = sizeof cert;
    const int failed = Parse(instance, body, length, &out);
    // A refused body leaves no list behind; an accepted one holds what it counts.
    const bool consistent = failed ? !out.netTestServers && !out.edges
                                   : (out.netTestCount == 0) == (out.netTestServers == nullptr) &&
                                         (out.edgeCount == 0) == (out.edges == nullptr) && out.certLen <= sizeof cert &&
                                         out.rootKeyLen <= CENTER_ROOT_KEY_SIZE;
    // Runs after the check on both outcomes, so the list pointers are inspected before they are
    // released.
    Center_FreeMemory(instance, &out);
    return consistent;
}

bool netTest(CloudInstance* instance, const uint8_t* data, uint32_t length) {
    NtsMessage out{};
    uint32_t frameLength = 0;
    const NtsParse result = Nts_ParsePkt(instance, data, length, &out, &frameLength);
    // Only COMPLETE and MORE carry a frame, and any other result passes. A complete frame must use
    // the whole input, while MORE allows trailing bytes: with length 40 and frameLength 32, only
    // MORE passes.
    if (result == NTS_PARSE_COMPLETE || result == NTS_PARSE_MORE)
        return frameLength > 0 && frameLength <= length && out.ntsCount <= NTS_MAX_SERVERS &&
               (result == NTS_PARSE_MORE || frameLength == length);
    return true;
}

bool frameDump(CloudInstance* instance, const uint8_t* frame, uint32_t length) {
    // Checked only for crashes and bad reads; the dump's output is not inspected.
    Center_DumpFrame(instance, frame, length, "Terminal center msg");
    return true;
}

// The order fixes which first byte reaches which reader. For example, 13 % 11 = 2 selects the
// resource-change reader, and 10, 21 and so on select the frame dump.
constexpr Reader kReaders[kCorvaneMessageReaders] = {
    edgeLogin,
    edgeResources<Edge_ParseStartAppResponseMsg>,
    edgeResources<Edge_ParseResourceChangeIndicateMsg>,
    edgeResources<Edge_ParseResourceSyncResponseMsg>,
    edgeRelease,
    edgeCommand,
    centerReply<Center_ParseChallengeResponseMsg>,
    centerReply<Center_ParseGetCertResponseMsg>,
    centerReply<Center_ParseConnectResponseMsg>,
    netTest,
    frameDump,
};

} // namespace

// Empty inputs and those over 65536 bytes return true unchecked, which keeps the body length
// within uint32_t.
bool corvaneFuzzMessage(const uint8_t* data, size_t size) {
    if (size < 1 || size > 0x10000)
        return true;
    // An exactly sized copy, so any read past the input is an out-of-bounds read.
    std::vector<uint8_t> bytes(data + 1, data + size);
    // A one-byte input gives an empty copy, which is passed as a null body of length 0.
    return kReaders[data[0] % kCorvaneMessageReaders](corvanetest::fuzzDumpingInstance(),
                                                      bytes.empty() ? nullptr : bytes.data(),
                                                      static_cast<uint32_t>(bytes.size()));
}
