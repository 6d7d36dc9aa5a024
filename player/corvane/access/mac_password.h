// The MACs of the access requests in plain mode: the CRC of the body, or, for the
// certificate request after a challenge, the MacPassword keyed with the password.
#pragma once

#include <cstdint>

#include "corvane/core/cipher_codec.h"

// out = Crypt_Crc32(data) in big-endian byte order. 0.
int Crypt_MakeMac(const uint8_t* data, uint32_t length, uint8_t out[4]);
// 0 when received holds the body's MAC, else 1.
int Crypt_CheckMac(const uint8_t* data, uint32_t length, const uint8_t received[4]);
// The tag-3 record: the UserID (at most 255 bytes) and the HMAC-SHA224 of the body
// keyed with the SHA-1 digest of the password. 0, or 1 when the UserID does not fit
// or the hash could not be made.
int Crypt_HmacKey(const char* userId, const char* password, const uint8_t* body, uint32_t bodyLength,
                  CorvaneUserMac* out);
