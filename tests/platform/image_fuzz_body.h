// One run of the program-image reader (what the launcher checks of a downloaded main
// client before installing it) over arbitrary bytes, shared by the libFuzzer target
// and the corpus test. Returns false when the reader contradicts itself (crashes and
// bad reads are the sanitizers' to catch).
#pragma once

#include <cstddef>
#include <cstdint>

bool programImageFuzzOnce(const uint8_t* data, size_t size);
