#pragma once
#include <cstddef>
#include <cstdint>

// The monitor client's reading of whole packets after the session's framing: the
// bytes are length-framed packets as the service sends them, handed one by one to a
// client that has one command of every kind outstanding. True when what reached the
// host's callbacks is what the packets say, and nothing else.
bool qvclientFuzzClientReading(const uint8_t* data, size_t size);
