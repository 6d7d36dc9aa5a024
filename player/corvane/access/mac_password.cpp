/*
 * Builds and checks the four-byte CRC MAC of a request body, and fills the tag-3 user record,
 * whose MAC is an HMAC-SHA224 of the body keyed with the SHA-1 digest of the password.
 */
#include "corvane/access/mac_password.h"

#include <cstring>

#include "corvane/access/message_crypto.h"
#include "vesp.h"

int Crypt_MakeMac(const uint8_t* data, uint32_t length, uint8_t out[4]) {
    Common_MakeCrcMac(data, length, out);
    return 0;
}

int Crypt_CheckMac(const uint8_t* data, uint32_t length, const uint8_t received[4]) {
    uint8_t mac[4];
    Crypt_MakeMac(data, length, mac);
    if (std::memcmp(mac, received, 4) == 0)
        return 0;
    Vesp_Print("[Enrypt] Check Mac Error!\n");
    return 1;
}

int Crypt_HmacKey(const char* userId, const char* password, const uint8_t* body, uint32_t bodyLength,
                  CorvaneUserMac* out) {
    if (!userId || !password || !body || !out)
        return 1;
    const size_t idLength = std::strlen(userId);
    // userIdLen is a single byte, so a UserID longer than the userId field is refused before any
    // hashing; an empty UserID passes with length 0.
    if (idLength > sizeof out->userId)
        return 1;
    uint8_t key[CRYPT_SHA1_SIZE];
    int rc = Crypt_Sha1(reinterpret_cast<const uint8_t*>(password), static_cast<uint32_t>(std::strlen(password)), key);
    if (rc == 0)
        rc = Hmac_Sha224(key, sizeof key, body, bodyLength, out->macPassword, CORVANE_MAC_PASSWORD_SIZE);
    // The key stands for the password: it does not outlive the call.
    explicit_bzero(key, sizeof key);
    if (rc != 0)
        return 1;
    // The length fields and UserID are written only after the hash succeeded, so a failed call
    // leaves them untouched.
    out->userIdLen = static_cast<uint8_t>(idLength);
    std::memcpy(out->userId, userId, idLength);
    out->macLen = CORVANE_MAC_PASSWORD_SIZE;
    return 0;
}
