// One run of the link's frame reader over arbitrary bytes, shared by the libFuzzer
// target and the corpus test. False when the reader contradicts itself.
#pragma once

#include <cstddef>
#include <cstdint>

bool usbhidFuzzFrame(const uint8_t* data, size_t size);
