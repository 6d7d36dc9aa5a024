// Fuzz body of the package listing check: 7-Zip's listing of a downloaded package
// names whatever the package holds, so the check must not let an entry out of the
// program folder.
#pragma once

#include <cstddef>
#include <cstdint>

// False when the check passed a listing with an entry that lands outside the folder.
bool packageListingFuzzOnce(const uint8_t* data, size_t size);
