// One run of the feedback channel's answer reader over an arbitrary frame, shared by
// the libFuzzer target and the corpus test; false when the reader contradicts itself.
#pragma once

#include <cstddef>
#include <cstdint>

bool corvaneFuzzFeedbackAnswer(const uint8_t* data, size_t size);
