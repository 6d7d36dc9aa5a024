// The cipher part of a frame: the descriptors that carry the session identifier,
// MAC, key material and counter, in fixed layouts by tag.
#pragma once

#include <cstdint>

#include "corvane/core/field_codec.h"

struct CloudInstance;

enum CorvaneCipherTag : uint8_t {
    CORVANE_CIPHER_SESSION_ID = 1,      // 8 bytes
    CORVANE_CIPHER_MAC = 2,             // Crypt_Crc32 of the plain body, big-endian
    CORVANE_CIPHER_USER_MAC = 3,        // UserIDLen, UserID, MacLen (28), MacPassword
    CORVANE_CIPHER_MAC_SESSION_KEY = 4, // 4 bytes
    CORVANE_CIPHER_KEY_BLOCK = 5,       // KeyID (4) and a 128-byte RSA block
    CORVANE_CIPHER_COUNTER = 6,         // Counter (4) and a 4-byte check value
    CORVANE_CIPHER_MSGID = 7,           // MsgID repeated
};

constexpr uint32_t CORVANE_MAC_PASSWORD_SIZE = 28;
constexpr uint32_t CORVANE_KEY_BLOCK_SIZE = 128;

struct CorvaneUserMac {
    uint8_t userIdLen;
    uint8_t userId[255];
    uint8_t macLen;
    uint8_t macPassword[CORVANE_MAC_PASSWORD_SIZE];
};

struct CorvaneKeyBlock {
    uint8_t keyId[4];
    uint8_t block[CORVANE_KEY_BLOCK_SIZE];
};

struct CorvaneCounterCheck {
    uint32_t counter;
    uint8_t check[4];
};

// Tags 1 to 6. A writer emits the fields whose flag is set; a reader sets the flag of
// each field it found.
struct CorvaneCipherFields {
    uint32_t hasSessionId;
    uint8_t sessionId[8];
    uint32_t hasMac;
    uint8_t mac[4];
    uint32_t hasUserMac;
    CorvaneUserMac userMac;
    uint32_t hasMacSessionKey;
    uint8_t macSessionKey[4];
    uint32_t hasKeyBlock;
    CorvaneKeyBlock keyBlock;
    uint32_t hasCounterCheck;
    CorvaneCounterCheck counterCheck;
};

// Writes the flagged fields in tag order 1 to 6; returns the bytes written (check the
// writer's overflow flag).
uint32_t Common_MakeCipherMsg(CloudInstance* instance, const CorvaneCipherFields* in, CorvaneWriter* out);
// Appends tag 7 {MsgID}.
void Common_Make_CipherMsgIDDescriptor(CloudInstance* instance, uint16_t msgId, CorvaneWriter* out);
// 0, or 1 when a descriptor runs past the cipher part or a field does not fit its place.
int Common_ParseCipherMsg(CloudInstance* instance, CorvaneCipherFields* out, const uint8_t* cipher, uint32_t cipherLen);
// The MAC of cipher tag 2 for a plain body.
void Common_MakeCrcMac(const uint8_t* body, uint32_t length, uint8_t mac[4]);
