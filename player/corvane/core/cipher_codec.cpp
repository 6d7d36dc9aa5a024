/*
 * Writes and reads the cipher part of a frame as a run of descriptors, each a one-byte tag and a
 * two-byte Length followed by its fields. Common_MakeCipherMsg emits the flagged fields of a
 * CorvaneCipherFields in tag order 1 to 6 through the writer, logging each one.
 * Common_ParseCipherMsg walks the descriptors back into the same struct, failing as soon as a read
 * runs past the cipher part. Common_MakeCrcMac produces the value that tag 2 carries, and tag 7 is
 * appended on its own.
 */
#include "corvane/core/cipher_codec.h"

#include <cstring>

#include "corvane/core/cloud_log.h"
#include "corvane/core/crc32.h"

// The CRC goes out most significant byte first: a CRC of 0x12345678 gives mac {0x12, 0x34, 0x56,
// 0x78}.
void Common_MakeCrcMac(const uint8_t* body, uint32_t length, uint8_t mac[4]) {
    uint32_t crc = Crypt_Crc32(body, length);
    mac[0] = static_cast<uint8_t>(crc >> 24);
    mac[1] = static_cast<uint8_t>(crc >> 16);
    mac[2] = static_cast<uint8_t>(crc >> 8);
    mac[3] = static_cast<uint8_t>(crc);
}

uint32_t Common_MakeCipherMsg(CloudInstance* instance, const CorvaneCipherFields* in, CorvaneWriter* out) {
    // The start is taken first so that the result counts only this call's bytes; a null input
    // writes nothing and returns 0.
    uint32_t start = out->position;
    if (!in)
        return 0;
    if (in->hasSessionId) {
        Common_WriteDescriptor(instance, out, CORVANE_CIPHER_SESSION_ID, in->sessionId, 8);
        Common_DumpHex(instance, in->sessionId, 8, "SessionID");
    }
    if (in->hasMac) {
        Common_WriteDescriptor(instance, out, CORVANE_CIPHER_MAC, in->mac, 4);
        Common_DumpHex(instance, in->mac, 4, "Mac");
    }
    if (in->hasUserMac) {
        const CorvaneUserMac& u = in->userMac;
        // Length is UserIDLen + 30; past 255 its high byte becomes 1.
        uint32_t mark = Common_BeginDescriptor(out, CORVANE_CIPHER_USER_MAC);
        // The Length covers a one-byte UserIDLen, the ID, a MacLen that is always 28 and the 28
        // password bytes: with userIdLen 10 it is 1 + 10 + 1 + 28 = 40.
        Common_WriteU8(instance, out, "UserIDLen: ", u.userIdLen);
        Common_WriteBytes(instance, out, u.userId, u.userIdLen, "UserID");
        Common_WriteU8(instance, out, "MacLen: ", CORVANE_MAC_PASSWORD_SIZE);
        // The password bytes go out without a label, and the secret dump is given only their size,
        // so the bytes themselves are not logged.
        Common_WriteBytes(instance, out, u.macPassword, CORVANE_MAC_PASSWORD_SIZE, nullptr);
        Common_DumpSecret(instance, CORVANE_MAC_PASSWORD_SIZE, "MacPassword");
        Common_EndDescriptor(out, mark);
    }
    if (in->hasMacSessionKey) {
        Common_WriteDescriptor(instance, out, CORVANE_CIPHER_MAC_SESSION_KEY, in->macSessionKey, 4);
        Common_DumpHex(instance, in->macSessionKey, 4, "MacSessionKey");
    }
    if (in->hasKeyBlock) {
        // KeyID (4) and the key block (128) give this descriptor 132 bytes of fields.
        uint32_t mark = Common_BeginDescriptor(out, CORVANE_CIPHER_KEY_BLOCK);
        Common_WriteBytes(instance, out, in->keyBlock.keyId, 4, "KeyID");
        Common_WriteBytes(instance, out, in->keyBlock.block, CORVANE_KEY_BLOCK_SIZE, "PublicKeyID");
        Common_EndDescriptor(out, mark);
    }
    if (in->hasCounterCheck) {
        uint32_t mark = Common_BeginDescriptor(out, CORVANE_CIPHER_COUNTER);
        Common_WriteU32(instance, out, "Counter: ", in->counterCheck.counter);
        Common_WriteBytes(instance, out, in->counterCheck.check, 4, nullptr);
        Common_EndDescriptor(out, mark);
    }
    // Any write past the buffer turns the whole result into 0, as does a struct with no flag set,
    // so a 0 alone does not tell these two cases apart.
    return out->overflow ? 0 : out->position - start;
}

void Common_Make_CipherMsgIDDescriptor(CloudInstance* instance, uint16_t msgId, CorvaneWriter* out) {
    Common_WriteU8(instance, out, "DescTag: ", CORVANE_CIPHER_MSGID);
    Common_WriteU16(instance, out, "Length: ", 2);
    Common_WriteU16(instance, out, "MsgID: ", msgId);
}

int Common_ParseCipherMsg(CloudInstance* instance, CorvaneCipherFields* out, const uint8_t* cipher,
                          uint32_t cipherLen) {
    // With no output the cipher bytes are not read at all. Flags are only ever set, never cleared,
    // so the caller starts from a zeroed struct.
    if (!out)
        return 1;
    CorvaneReader r = Common_Reader(cipher, cipherLen);
    // Tags 1 to 6 are taken by their fixed layouts (as peers write them), not by their
    // Length; every layout must still lie inside the cipher part.
    while (Common_Remaining(&r) > 0) {
        uint32_t index = r.position;
        // The header is read with no instance, so it is not logged; a header cut short sets
        // overrun and the parse fails.
        uint8_t tag = Common_ReadU8(nullptr, &r, nullptr);
        uint16_t length = Common_ReadU16(nullptr, &r, nullptr);
        if (r.overrun)
            return 1;
        switch (tag) {
        case CORVANE_CIPHER_SESSION_ID:
            if (Common_ReadBytes(instance, &r, 8, out->sessionId, 8, "SessionID"))
                return 1;
            out->hasSessionId = 1;
            break;
        case CORVANE_CIPHER_MAC:
            if (Common_ReadBytes(instance, &r, 4, out->mac, 4, "Mac"))
                return 1;
            out->hasMac = 1;
            break;
        case CORVANE_CIPHER_USER_MAC: {
            CorvaneUserMac& u = out->userMac;
            // UserIDLen comes from the input and may be anything up to 255, which userId can hold;
            // a count past the buffer given to Common_ReadBytes fails the parse.
            u.userIdLen = Common_ReadU8(instance, &r, "UserIDLen: ");
            if (Common_ReadBytes(instance, &r, u.userIdLen, u.userId, sizeof u.userId, "UserID"))
                return 1;
            // MacLen is taken from the input, not fixed at 28, so a value over 28 does not fit
            // macPassword and fails the parse.
            u.macLen = Common_ReadU8(instance, &r, "MacLen: ");
            if (Common_ReadBytes(instance, &r, u.macLen, u.macPassword, sizeof u.macPassword, nullptr))
                return 1;
            Common_DumpSecret(instance, u.macLen, "MacPassword");
            out->hasUserMac = 1;
            break;
        }
        case CORVANE_CIPHER_MAC_SESSION_KEY:
            if (Common_ReadBytes(instance, &r, 4, out->macSessionKey, 4, "MacSessionKey"))
                return 1;
            out->hasMacSessionKey = 1;
            break;
        case CORVANE_CIPHER_KEY_BLOCK:
            if (Common_ReadBytes(instance, &r, 4, out->keyBlock.keyId, 4, "KeyID") ||
                Common_ReadBytes(instance, &r, CORVANE_KEY_BLOCK_SIZE, out->keyBlock.block, CORVANE_KEY_BLOCK_SIZE,
                                 "PublicKeyID"))
                return 1;
            out->hasKeyBlock = 1;
            break;
        case CORVANE_CIPHER_COUNTER:
            out->counterCheck.counter = Common_ReadU32(instance, &r, "Counter: ");
            if (Common_ReadBytes(instance, &r, 4, out->counterCheck.check, 4, nullptr))
                return 1;
            out->hasCounterCheck = 1;
            break;
        // Only unknown tags are skipped by their Length; a Length that runs past the cipher part
        // fails the parse.
        default:
            Cloud_Log(instance, CLOUD_LOG_ERROR,
                      "%s()-->Error! Unknow Descriptor tag = %#x CipherLen = %d index = %d\n", "Common_ParseCipherMsg",
                      tag, static_cast<int>(cipherLen), static_cast<int>(index));
            if (Common_SkipBytes(&r, length))
                return 1;
            break;
        }
    }
    return r.overrun ? 1 : 0;
}
