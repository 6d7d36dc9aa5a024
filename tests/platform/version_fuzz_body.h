// Fuzz body of the product-version reader: the updater and the repair tool read it
// from programs that came in a downloaded package.
#pragma once

#include <cstddef>
#include <cstdint>

// False when an invariant of the reader does not hold for these bytes.
bool productVersionFuzzImage(const uint8_t* data, size_t size);
