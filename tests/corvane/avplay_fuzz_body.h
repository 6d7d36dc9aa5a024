// One run of the A/V channel's frame reader over arbitrary bytes, shared by the
// libFuzzer target and the corpus test. Returns false when the reader contradicts
// itself (a crash or an out-of-bounds read is caught by the sanitizers instead).
#pragma once

#include <cstddef>
#include <cstdint>

bool corvaneFuzzAvStream(const uint8_t* data, size_t size);
