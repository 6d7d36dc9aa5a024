// The 32-bit check sum of the message MAC: CRC-32/MPEG-2 (polynomial 0x04C11DB7,
// initial value 0xFFFFFFFF, most significant bit first, no reflection, no final XOR).
#pragma once

#include <cstdint>

uint32_t Crypt_Crc32(const uint8_t* data, uint32_t length);
// The same sum under the name the other modules use.
uint32_t Cloud_Crc32(const uint8_t* data, uint32_t length);
// Continues a sum over further bytes: Crypt_Crc32 of a run in pieces is
// Crypt_Crc32Update(Crypt_Crc32Update(0xFFFFFFFF, a), b).
uint32_t Crypt_Crc32Update(uint32_t crc, const uint8_t* data, uint32_t length);
