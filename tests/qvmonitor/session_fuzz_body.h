// One run of the monitor session's length framing over arbitrary bytes, shared by the
// libFuzzer target and the corpus test. The bytes are what the service sends, written
// into the session's socket in small pieces and then ended; the packets the session
// hands over, and how its reading ends, are checked against the framing read here on
// its own. Returns false on a contradiction (a crash or an out-of-bounds access is
// caught by the sanitizers instead).
#pragma once

#include <cstddef>
#include <cstdint>

bool qvclientFuzzSessionFraming(const uint8_t* data, size_t size);
