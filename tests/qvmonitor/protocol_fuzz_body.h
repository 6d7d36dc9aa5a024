// One run of the monitor client's packet reader over arbitrary bytes, shared by the
// libFuzzer target and the corpus test. The bytes are a received stream: little-endian
// length words each followed by that many bytes, as the session cuts them. Returns
// false when the reader contradicts the bytes it was given (a crash or an
// out-of-bounds read is caught by the sanitizers instead).
#pragma once

#include <cstddef>
#include <cstdint>

bool qvclientFuzzPackets(const uint8_t* data, size_t size);
