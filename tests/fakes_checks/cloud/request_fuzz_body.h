// Fuzz body of the stand-in cloud's reading of the client's messages: the stream
// cutting its servers share and the request reader every server starts with.
#pragma once

#include <cstddef>
#include <cstdint>

// False when an invariant of the reader does not hold for these bytes.
bool fakeCloudFuzzRequest(const uint8_t* data, size_t size);
