// The hashes, the MAC and the stream cipher of the access exchange's encrypted mode:
// SHA-1, SHA-224, HMAC-SHA224, ChaCha with 8 rounds and a 128-bit key, the access
// key derived from the root key, and the check values that bind a key to a body.
#pragma once

#include <cstdint>

constexpr uint32_t CRYPT_SHA1_SIZE = 20;
constexpr uint32_t CRYPT_SHA224_SIZE = 28;
constexpr uint32_t CRYPT_SESSION_KEY_SIZE = 16;
constexpr uint32_t CRYPT_ROOT_KEY_SIZE = 128;
// The cipher takes 1 to this many bytes at a time.
constexpr uint32_t CRYPT_CHACHA_MAX_LENGTH = 0x4200;

// Writes v big-endian into p[0..3].
inline void Crypt_PutBe32(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v >> 24);
    p[1] = static_cast<uint8_t>(v >> 16);
    p[2] = static_cast<uint8_t>(v >> 8);
    p[3] = static_cast<uint8_t>(v);
}

// 0, or 1 when the hash could not be made.
int Crypt_Sha1(const uint8_t* data, uint32_t length, uint8_t out[CRYPT_SHA1_SIZE]);
int Crypt_Sha224(const uint8_t* data, uint32_t length, uint8_t out[CRYPT_SHA224_SIZE]);
// HMAC-SHA224 (64-byte blocks; a longer key is replaced by its SHA-224 digest).
// outLength (1 to 28) bytes of the MAC go to out. 0 or 1.
int Hmac_Sha224(const uint8_t* key, uint32_t keyLength, const uint8_t* data, uint32_t length, uint8_t* out,
                uint32_t outLength);

// ChaCha, 8 rounds, 128-bit key ("expand 16-byte k"), 64-bit IV and a 64-bit block
// counter from 0, as the reference layout has them; data is enciphered in place.
// 0, or 1 for a length of 0 or above CRYPT_CHACHA_MAX_LENGTH (data unchanged).
int ChaCha_EncryptBytes(const uint8_t key[CRYPT_SESSION_KEY_SIZE], const uint8_t iv[8], uint8_t* data, uint32_t length);
// The messages' form: the IV is four zero bytes and the nonce value big-endian.
// Enciphering and deciphering are the same operation.
int Crypt_ChaChaEncrypt(const uint8_t key[CRYPT_SESSION_KEY_SIZE], uint32_t nonce, uint8_t* data, uint32_t length);
int Crypt_ChaChaDecrypt(const uint8_t key[CRYPT_SESSION_KEY_SIZE], uint32_t nonce, uint8_t* data, uint32_t length);

// The first 16 bytes of SHA-1(root key, protocol byte, counter big-endian). 0 or 1.
int Crypt_AccessKey(const uint8_t rootKey[CRYPT_ROOT_KEY_SIZE], uint8_t protocol, uint32_t counter,
                    uint8_t out[CRYPT_SESSION_KEY_SIZE]);
// Crypt_Crc32 over the key, the word big-endian and the plain body: the check value
// that travels with a wrapped session key (word 0) or with the access counter.
uint32_t Crypt_KeyCheckValue(const uint8_t key[CRYPT_SESSION_KEY_SIZE], uint32_t word, const uint8_t* body,
                             uint32_t length);

// Registers what the library's LibTomCrypt calls find by name (SHA-1, SHA-224, the
// "sprng" source) and LibTomMath as its math; once per process. false when that failed.
bool Crypt_LibraryReady();
