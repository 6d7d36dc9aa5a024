// Fuzz body of the session's reading of the streaming library's notify text: the
// input is the JSON text as the porting layer receives it, read into a fresh session
// object. Shared by the libFuzzer target and the corpus test; false when what the host
// heard contradicts the message (a payment decoded wrongly, an error with another
// code, an edge number that is not the text's) or a repeat after a stop changed it.
#pragma once

#include <cstddef>
#include <cstdint>

bool playerFuzzNotify(const uint8_t* data, size_t size);
