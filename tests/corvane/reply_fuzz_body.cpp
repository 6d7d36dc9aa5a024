/*
 * Runs one encrypted reply through the center codec and checks that the results agree with each
 * other. The first input byte picks the exchange, the rest is split into cipher and body parts,
 * the reply is opened, and when it opens the cipher fields are checked against the terminal's key
 * and the body goes to the parser for that exchange. One instance, built once, serves every run.
 */
#include "reply_fuzz_body.h"

#include <cstring>
#include <vector>

#include "corvane/access/access_exchange.h"
#include "corvane/access/center_codec.h"
#include "corvane/access/terminal_key.h"
#include "corvane/core/cipher_codec.h"
#include "corvane/core/cloud_instance.h"
#include "corvane/core/frame_codec.h"

namespace {

// An instance in encrypted mode with a terminal key of its own; field dumps on.
CloudInstance* encryptedInstance() {
    // Built on the first call only; if the terminal key cannot be built, every call gets null and
    // each run returns false.
    static CloudInstance* instance = [] {
        auto* i = new CloudInstance{};
        i->stConfigInfo.reportLevel = 0;
        i->encryptFlag = 1;
        if (TerminalKey_Build(65537, i->access.terminalKey) != 0)
            return static_cast<CloudInstance*>(nullptr);
        return i;
    }();
    return instance;
}

bool knownCode(uint16_t msgId, uint32_t code) {
    // Error codes an opening may end in, row msgId - 1; zeros only pad the shorter rows and are
    // skipped.
    static const uint32_t codes[3][5] = {{0x701127, 0x701128, 0, 0, 0},
                                         {0x701227, 0x701228, 0x701229, 0x701230, 0},
                                         {0x701327, 0x701331, 0x701328, 0x701329, 0x701330}};
    for (uint32_t c : codes[msgId - 1])
        if (c && c == code)
            return true;
    return false;
}

} // namespace

bool corvaneFuzzEncryptedReply(const uint8_t* data, size_t size) {
    // Empty inputs and inputs over 64 KiB are skipped as consistent.
    if (size < 1 || size > 0x10000)
        return true;
    CloudInstance* instance = encryptedInstance();
    if (!instance)
        return false;
    // A first byte of 0x05 gives 5 % 3 + 1 = 3.
    const uint16_t msgId = static_cast<uint16_t>(data[0] % 3 + 1);
    // An exactly sized copy, so any read past the input is an out-of-bounds read.
    std::vector<uint8_t> frame(data + 1, data + size);
    // Static output buffers, reused by every run.
    static uint8_t cipher[0x4200], body[0x4200];
    uint32_t cipherLen = 0, bodyLen = 0, incomplete = 0;
    if (Center_ParsePkt(instance, frame.empty() ? nullptr : frame.data(), static_cast<uint32_t>(frame.size()), cipher,
                        sizeof cipher, &cipherLen, body, sizeof body, &bodyLen, &incomplete) != 0)
        return true;
    uint32_t plain = 0;
    const uint32_t code = Center_OpenEncryptedReply(instance, msgId, cipher, cipherLen, body, bodyLen, &plain);
    if (code != 0)
        return knownCode(msgId, code);
    // An accepted certificate or access reply carried a key block under the terminal's
    // id, or, opened as plain, no key block but a CRC MAC.
    if (msgId != CENTER_MSG_CHALLENGE) {
        CorvaneCipherFields fields{};
        if (Common_ParseCipherMsg(instance, &fields, cipher, cipherLen) != 0)
            return false;
        if (plain ? fields.hasKeyBlock || !fields.hasMac
                  : !fields.hasKeyBlock || std::memcmp(fields.keyBlock.keyId, instance->access.terminalKey, 4) != 0)
            return false;
    } else if (plain) {
        // A challenge reply opened as plain counts as a contradiction.
        return false;
    }
    CenterResponse response{};
    // Any certificate is written into the instance's own buffer of CLOUD_CERT_SIZE bytes.
    response.cert = instance->access.certData;
    response.certCapacity = CLOUD_CERT_SIZE;
    int (*parse)(CloudInstance*, const uint8_t*, uint32_t, CenterResponse*) =
        msgId == CENTER_MSG_CHALLENGE  ? Center_ParseChallengeResponseMsg
        : msgId == CENTER_MSG_GET_CERT ? Center_ParseGetCertResponseMsg
                                       : Center_ParseConnectResponseMsg;
    parse(instance, body, bodyLen, &response);
    Center_FreeMemory(instance, &response);
    // Whatever the parser returns, the certificate length it reports must fit that buffer.
    return response.certLen <= CLOUD_CERT_SIZE;
}
