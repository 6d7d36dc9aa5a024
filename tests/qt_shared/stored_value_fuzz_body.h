// Fuzz body of the stored-value codec: pref.ini values are written by other programs
// (and by anyone who can edit the file), so decoding them must hold up.
#pragma once

#include <cstddef>
#include <cstdint>

// False when an invariant of the codec does not hold for these bytes.
bool storedValueFuzzText(const uint8_t* data, size_t size);
