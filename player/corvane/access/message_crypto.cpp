/*
 * Wraps libtomcrypt for the access protocol: SHA-1 and SHA-224 digests, truncated HMAC-SHA224,
 * ChaCha keyed by a 32-bit nonce, a session key derived from the root key, and a CRC key check
 * value. Each hash first passes through Crypt_LibraryReady, which registers the algorithms once.
 */
#include "corvane/access/message_crypto.h"

#include <tomcrypt.h>

#include <cstring>

#include "corvane/core/crc32.h"
#include "vesp.h"

namespace {

// Null data is allowed only with length 0; a static byte then stands in so the library never sees
// null, and the digest must come back exactly size bytes long.
bool hashInto(const char* name, const uint8_t* data, uint32_t length, uint8_t* out, unsigned long size) {
    if (!Crypt_LibraryReady() || (!data && length))
        return false;
    unsigned long outLength = size;
    static const uint8_t kEmpty = 0;
    return hash_memory(find_hash(name), data ? data : &kEmpty, length, out, &outLength) == CRYPT_OK &&
           outLength == size;
}

} // namespace

bool Crypt_LibraryReady() {
    // A function-local static makes the registration once across threads.
    static const bool ready = [] {
        // A failed registration leaves ready false for the life of the process, so every later
        // hash and HMAC call fails.
        ltc_mp = ltm_desc;
        return register_hash(&sha1_desc) != -1 && register_hash(&sha224_desc) != -1 && register_prng(&sprng_desc) != -1;
    }();
    return ready;
}

int Crypt_Sha1(const uint8_t* data, uint32_t length, uint8_t out[CRYPT_SHA1_SIZE]) {
    return hashInto("sha1", data, length, out, CRYPT_SHA1_SIZE) ? 0 : 1;
}

int Crypt_Sha224(const uint8_t* data, uint32_t length, uint8_t out[CRYPT_SHA224_SIZE]) {
    return hashInto("sha224", data, length, out, CRYPT_SHA224_SIZE) ? 0 : 1;
}

int Hmac_Sha224(const uint8_t* key, uint32_t keyLength, const uint8_t* data, uint32_t length, uint8_t* out,
                uint32_t outLength) {
    if (!Crypt_LibraryReady() || !key || !out || outLength == 0 || outLength > CRYPT_SHA224_SIZE || (!data && length))
        return 1;
    static const uint8_t kEmpty = 0;
    uint8_t mac[CRYPT_SHA224_SIZE];
    unsigned long macLength = sizeof mac;
    const int rc = hmac_memory(find_hash("sha224"), key, keyLength, data ? data : &kEmpty, length, mac, &macLength);
    if (rc != CRYPT_OK || macLength != sizeof mac)
        return 1;
    // The full 28-byte HMAC is computed and then cut to outLength; for example, 16 keeps its first
    // 16 bytes.
    std::memcpy(out, mac, outLength);
    return 0;
}

int ChaCha_EncryptBytes(const uint8_t key[CRYPT_SESSION_KEY_SIZE], const uint8_t iv[8], uint8_t* data,
                        uint32_t length) {
    if (!data || length == 0 || length > CRYPT_CHACHA_MAX_LENGTH) {
        Vesp_Print("[Enrypt] ChaCha Encrypt Error, data is too big or zero!\n");
        return 1;
    }
    chacha_state state;
    // ChaCha with 8 rounds, an 8-byte IV and block counter 0; since the keystream is only XORed
    // in, Crypt_ChaChaDecrypt reuses this call unchanged.
    int rc = chacha_setup(&state, key, CRYPT_SESSION_KEY_SIZE, 8);
    if (rc == CRYPT_OK)
        rc = chacha_ivctr64(&state, iv, 8, 0);
    if (rc == CRYPT_OK)
        rc = chacha_crypt(&state, data, length, data);
    chacha_done(&state);
    return rc == CRYPT_OK ? 0 : 1;
}

int Crypt_ChaChaEncrypt(const uint8_t key[CRYPT_SESSION_KEY_SIZE], uint32_t nonce, uint8_t* data, uint32_t length) {
    uint8_t iv[8] = {};
    // The nonce fills the IV's last four bytes big-endian, so nonce 1 gives the IV 00 00 00 00 00
    // 00 00 01.
    Crypt_PutBe32(iv + 4, nonce);
    return ChaCha_EncryptBytes(key, iv, data, length);
}

int Crypt_ChaChaDecrypt(const uint8_t key[CRYPT_SESSION_KEY_SIZE], uint32_t nonce, uint8_t* data, uint32_t length) {
    return Crypt_ChaChaEncrypt(key, nonce, data, length);
}

int Crypt_AccessKey(const uint8_t rootKey[CRYPT_ROOT_KEY_SIZE], uint8_t protocol, uint32_t counter,
                    uint8_t out[CRYPT_SESSION_KEY_SIZE]) {
    // The material is the root key, the protocol byte, then the counter big-endian; its SHA-1
    // digest is cut to the session key size.
    uint8_t material[CRYPT_ROOT_KEY_SIZE + 5];
    std::memcpy(material, rootKey, CRYPT_ROOT_KEY_SIZE);
    material[CRYPT_ROOT_KEY_SIZE] = protocol;
    Crypt_PutBe32(material + CRYPT_ROOT_KEY_SIZE + 1, counter);
    uint8_t digest[CRYPT_SHA1_SIZE];
    const int rc = Crypt_Sha1(material, sizeof material, digest);
    if (rc == 0)
        std::memcpy(out, digest, CRYPT_SESSION_KEY_SIZE);
    zeromem(material, sizeof material);
    zeromem(digest, sizeof digest);
    return rc;
}

uint32_t Crypt_KeyCheckValue(const uint8_t key[CRYPT_SESSION_KEY_SIZE], uint32_t word, const uint8_t* body,
                             uint32_t length) {
    uint8_t be[4];
    Crypt_PutBe32(be, word);
    // A single CRC runs over the key, the word in big-endian order and the body, in that order.
    uint32_t crc = Crypt_Crc32Update(0xFFFFFFFFu, key, CRYPT_SESSION_KEY_SIZE);
    crc = Crypt_Crc32Update(crc, be, sizeof be);
    return Crypt_Crc32Update(crc, body, length);
}
