#pragma once
#include <cstddef>
#include <cstdint>

// Decodes hostile bytes as a GIF and as picture data; false when a result breaks the
// decoder's promises (frame sizes, bounds, count).
bool cursorFuzzGif(const uint8_t* data, size_t size);
