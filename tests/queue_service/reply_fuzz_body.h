// One run of the service reply readers over arbitrary bytes, shared by the
// libFuzzer target and the corpus test. Returns false when a reader contradicts
// itself (a crash or an out-of-bounds read is caught by the sanitizers instead).
#pragma once

#include <cstddef>
#include <cstdint>

bool serviceReplyFuzz(const uint8_t* data, size_t size);
