// Hex text of byte runs, as the notifications and field dumps carry them.
#pragma once

#include <cstdint>

// Cloud_BinToHex stops after this many bytes; its output needs the text plus a zero.
constexpr uint32_t CLOUD_BIN_TO_HEX_MAX_BYTES = 1947;
constexpr uint32_t CLOUD_BIN_TO_HEX_OUT_SIZE = CLOUD_BIN_TO_HEX_MAX_BYTES * 2 + 1;

// The value of one hex digit of either case, or -1 for any other character.
int Cloud_HexDigit(char c);
// Two lower-case digits per byte; returns the number of characters written.
int Cloud_BinToHex(const uint8_t* data, uint32_t length, char* out);
// Converts ((length - 1) / 2) + 1 digit pairs of text into out, high digit first; a digit
// that is not hex counts as 0 (with a warning), and a pair cut short by the end of the
// text is completed with 0. Returns the number of bytes written (0 for length 0).
int Cloud_HexToBin(const char* text, uint32_t length, uint8_t* out);
