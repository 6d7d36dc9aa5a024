/*
 * Converts between bytes and hex text. Cloud_BinToHex writes lower-case digit pairs and always
 * ends its output with a zero. Cloud_HexToBin reads digit pairs of either case through
 * Cloud_HexDigit and decodes a bad digit as 0.
 */
#include "corvane/core/hex_text.h"

#include "vesp.h"

int Cloud_HexDigit(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

namespace {

uint8_t hexDigit(char c) {
    const int value = Cloud_HexDigit(c);
    if (value >= 0)
        return static_cast<uint8_t>(value);
    // A bad digit is warned about on the console and decoded as 0, so the output length never
    // depends on the text's content.
    Vesp_Print("Corvane1.4:Cloud_HexToBin() wrong char to conv to num!\n");
    return 0;
}

} // namespace

int Cloud_BinToHex(const uint8_t* data, uint32_t length, char* out) {
    static const char kDigits[] = "0123456789abcdef";
    if (!out)
        return 0;
    uint32_t pos = 0;
    // A null data writes only the terminator, and the byte cap bounds the output at
    // CLOUD_BIN_TO_HEX_OUT_SIZE. Example: bytes 0xAB 0x01 give "ab01" and a return of 4.
    for (uint32_t i = 0; data && i < length && i < CLOUD_BIN_TO_HEX_MAX_BYTES; ++i) {
        out[pos++] = kDigits[data[i] >> 4];
        out[pos++] = kDigits[data[i] & 0x0F];
    }
    out[pos] = '\0';
    return static_cast<int>(pos);
}

int Cloud_HexToBin(const char* text, uint32_t length, uint8_t* out) {
    if (!text || !out || length == 0)
        return 0;
    // The pair count rounds up. Example: "a3f" (length 3) gives 2 pairs, decoded as bytes 0xA3 and
    // 0xF0.
    uint32_t pairs = (length - 1) / 2 + 1;
    for (uint32_t i = 0; i < pairs; ++i) {
        uint8_t high = hexDigit(text[2 * i]);
        // An odd length leaves the last pair one digit short: never read past the text.
        uint8_t low = 2 * i + 1 < length ? hexDigit(text[2 * i + 1]) : 0;
        out[i] = static_cast<uint8_t>(high << 4 | low);
    }
    return static_cast<int>(pairs);
}
