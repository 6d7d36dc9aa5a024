// One run of the translation answer reader over an arbitrary datagram, shared by the
// libFuzzer target and the corpus test; false when the reader contradicts itself.
#pragma once

#include <cstddef>
#include <cstdint>

bool corvaneFuzzTranslationAnswer(const uint8_t* data, size_t size);
