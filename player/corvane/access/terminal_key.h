// RSA-1024 key material of the access exchange's encrypted mode: the terminal's key
// pair kept as a blob of hex texts, the access server's public key from the service
// configuration, and the wrap and unwrap of 16-byte session keys.
#pragma once

#include <cstdint>

#include "corvane/access/message_crypto.h"
#include "corvane/core/cipher_codec.h"

constexpr uint32_t TERMINAL_KEY_BLOB_SIZE = 2048;
constexpr uint32_t CRYPT_RSA_MODULUS_SIZE = 128;
// Offsets of the blob's fields: the key id, then zero-terminated upper-case hex texts
// of e (9 bytes of room) and of N, d, p, q, q^-1 mod p, d mod (p-1), d mod (q-1)
// (257 bytes of room each).
enum TerminalKeyOffset : uint32_t {
    TERMINAL_KEY_ID = 0,
    TERMINAL_KEY_E = 4,
    TERMINAL_KEY_N = 13,
    TERMINAL_KEY_D = 270,
    TERMINAL_KEY_P = 527,
    TERMINAL_KEY_Q = 784,
    TERMINAL_KEY_QP = 1041,
    TERMINAL_KEY_DP = 1298,
    TERMINAL_KEY_DQ = 1555,
};
constexpr uint32_t TERMINAL_KEY_TEXT_ROOM = 257;

// The access server's public key: a 1024-bit modulus with exponent 65537, and the id
// the certificate request names it by.
struct CryptAccessServerKey {
    uint8_t modulus[CRYPT_RSA_MODULUS_SIZE];
    uint8_t keyId[4];
};

// Results of Crypt_LoadAccessServerKey.
enum CryptKeySetting : int {
    CRYPT_KEY_SETTING_OK = 0,
    CRYPT_KEY_SETTING_MISSING = 1,   // NIMBO_ACCESS_PUBLIC_KEY not set
    CRYPT_KEY_SETTING_MALFORMED = 2, // not 256 hex digits, a key id not 8, or not a 1024-bit modulus
};

// The first four bytes of SHA-1 over the exponent 65537 as four bytes (00 01 00 01)
// and the 128-byte modulus. 0 or 1.
int Crypt_KeyIdOf(const uint8_t modulus[CRYPT_RSA_MODULUS_SIZE], uint8_t out[4]);
// Reads NIMBO_ACCESS_PUBLIC_KEY (256 hex digits) and NIMBO_ACCESS_KEY_ID (8 hex digits;
// when unset, derived from the key by Crypt_KeyIdOf).
int Crypt_LoadAccessServerKey(CryptAccessServerKey* out);

// Makes a 1024-bit key pair with public exponent e that passes a private-then-public
// and a public-then-private round trip, and fills the blob. 0, or 1 when the random
// source or SHA-1 could not be had.
int TerminalKey_Build(long e, uint8_t blob[TERMINAL_KEY_BLOB_SIZE]);
// The blob's modulus as bytes; returns how many bytes it gave (128 for a sound blob),
// 0 when the text is not hex or does not fit out.
uint32_t TerminalKey_PublicModulus(const uint8_t blob[TERMINAL_KEY_BLOB_SIZE], uint8_t out[CRYPT_RSA_MODULUS_SIZE]);

// Wraps the session key for the access server: 00 02, 101 random non-zero bytes, 00,
// four zero bytes, the key and the check value big-endian, through the raw public-key
// operation. out gets the key id and the 128-byte result. 0 or 1.
int Crypt_RsaWrapKey(const CryptAccessServerKey* server, const uint8_t sessionKey[CRYPT_SESSION_KEY_SIZE],
                     uint32_t check, CorvaneKeyBlock* out);
// Unwraps a reply's session key with the terminal's private key: the received key id
// must be the terminal's, and the key is the 16 bytes at offset 27 of the result.
// 0 or 1.
int Crypt_RsaUnwrapKey(const uint8_t blob[TERMINAL_KEY_BLOB_SIZE], const CorvaneKeyBlock* received,
                       uint8_t sessionKey[CRYPT_SESSION_KEY_SIZE]);
