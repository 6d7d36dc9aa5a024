// One run of the launcher's reading of the public IP-lookup service's answer over
// arbitrary bytes, shared by the libFuzzer target and the corpus test: the body as
// text, the text as noted, the address taken from it. Returns false when the reading
// contradicts itself (crashes and bad reads are the sanitizers' to catch).
#pragma once

#include <cstddef>
#include <cstdint>

bool ipLookupFuzzOnce(const uint8_t* data, size_t size);
