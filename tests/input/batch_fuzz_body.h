// The report-batch reader under hostile bytes: what it accepts must be exactly one
// well-formed batch (written again from what was read, the bytes come back), and it
// never reads past its input. False on an inconsistency.
#pragma once

#include <cstddef>
#include <cstdint>

bool inputFuzzBatch(const uint8_t* data, size_t size);
