// One run of the demultiplexer and the parameter-set parsers over arbitrary bytes,
// shared by the libFuzzer target and the corpus test. Returns false when the player
// contradicts itself (a crash or an out-of-bounds read is caught by the sanitizers).
#pragma once

#include <cstddef>
#include <cstdint>

bool mediaFuzzTs(const uint8_t* data, size_t size);
