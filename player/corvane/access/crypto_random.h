// Random bytes for session keys, RSA padding and counters: the system's
// cryptographic source, with a seam through which tests give fixed values.
#pragma once

#include <cstdint>

// Fills out with length bytes; 0, or 1 when no bytes could be had.
typedef int (*CryptRandomSource)(uint8_t* out, uint32_t length);

// 0, or 1 when the source failed (the caller must not go on with the bytes).
int Crypt_Random(uint8_t* out, uint32_t length);
// Replaces the source; null restores the system's. For tests only.
void Crypt_SetRandomSource(CryptRandomSource source);
