/*
 * Computes the CRC bit by bit without a table, shifting each byte in at the top; both public sums
 * start from 0xFFFFFFFF, and null data leaves the sum unchanged.
 */
#include "corvane/core/crc32.h"

uint32_t Crypt_Crc32Update(uint32_t crc, const uint8_t* data, uint32_t length) {
    for (uint32_t i = 0; data && i < length; ++i) {
        crc ^= static_cast<uint32_t>(data[i]) << 24;
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 0x80000000u) ? (crc << 1) ^ 0x04C11DB7u : crc << 1;
    }
    return crc;
}

uint32_t Crypt_Crc32(const uint8_t* data, uint32_t length) { return Crypt_Crc32Update(0xFFFFFFFFu, data, length); }

uint32_t Cloud_Crc32(const uint8_t* data, uint32_t length) { return Crypt_Crc32(data, length); }
