// Short texts for the library's error codes.
#pragma once

#include <cstdint>

constexpr uint32_t CLOUD_ERR_TEXT_SIZE = 128;

// Writes the text for code into out (CLOUD_ERR_TEXT_SIZE bytes, zeroed first);
// codes without a text give "line:400\n".
void Cloud_GetErr(uint32_t code, char* out);
