// One run of the encrypted mode's reply path over arbitrary bytes: the first byte
// names the exchange (1 challenge, 2 certificate, 3 access), the rest is the reply as
// it came off the connection. Shared by the libFuzzer target and the corpus test;
// false when the path contradicts itself.
#pragma once

#include <cstddef>
#include <cstdint>

bool corvaneFuzzEncryptedReply(const uint8_t* data, size_t size);
