// Fuzz body of the start URL's reader: the first byte sets the encrypted mode (bit 0),
// the rest is the URL text as the host's start parameters made it. Shared by the
// libFuzzer target and the corpus test; false when the reader's result contradicts
// itself or the text it read.
#pragma once

#include <cstddef>
#include <cstdint>

bool corvaneFuzzStartUrl(const uint8_t* data, size_t size);
